/*
 * Checks the path a secret takes: a passphrase and a base64 salt become a 32-byte key, the key
 * seals a value into a record of base64 texts, and the record opens again only with the same key
 * and associated data. Published answers pin the key derivation and the cipher, so a change that
 * merely agrees with itself still fails. The other tests seal a value, alter one part and expect a
 * particular kind of error, which also fixes the order of the checks. The one-shot functions and
 * the reusable sealer and opener are held to the same rules, and records pass freely between them.
 */
#include "shared/crypto.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>
#include <string>

#include "shared/base64.hpp"

namespace mirovan {
namespace {

// Takes two digits per byte, so "ff" gives the byte 0xFF; a last odd digit is dropped without
// notice, and std::stoi throws on a pair that starts with no hex digit.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned char because a plain char may be signed: 0xDB would then be
  // negative, and c >> 4 would index before the start of the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool is_crypto(const AppError& e) { return e.kind == ErrorKind::Crypto; }
// The kind Message is a general one, so the text is compared too; rewording that message breaks
// every test that tells bad base64 from a failed decryption.
bool is_invalid_base64(const AppError& e) { return e.kind == ErrorKind::Message && e.text == "invalid base64 data"; }

const std::string kKey = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const std::string kProject = "6f1c9a52-3b7e-4d0a-9c61-2f8e4b7d1a90";
const std::string kFile = "b2d4e6f8-1a3c-4e5f-8a7b-9c0d1e2f3a4b";

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  struct Case {
    std::string bytes, text;
  };
  // The inputs leave 0, 1 or 2 bytes over after the groups of three, which gives no padding, "=="
  // or "=". Values holding a zero byte need the explicit length, since a C string would end there.
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foobar", "Zm9vYmFy"},
                        {std::string("\xff\xfe\x00", 3), "//4A"},
                        {std::string("\x00", 1), "AA=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    auto decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.value(), c.bytes);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Steps of 37 give the lengths 0, 37, 74 and so on to 222. As 37 leaves 1 when divided by 3,
  // they pass through all three padding cases, and together they cover the byte values 0 to 221.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    auto back = decode_base64(encode_base64(all.substr(0, len)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), all.substr(0, len));
  }
}

TEST(Base64, DecoderAcceptsOnlyTheCanonicalForm) {
  // One byte sequence may have just one accepted text. In "QR==" the R stands for 010001, of which
  // only the first two bits are used; a lax decoder would return "A" for it, as for "QQ==".
  const char* refused[] = {
      "QR==",      // unused low bits set after one byte
      "QUJ=",      // unused low bits set after two bytes
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zm8",       // padding missing
      "Zm9vY",     // length not a multiple of four
      "====",      // padding only
      "Z===",      // too much padding
      "Zg==Zm9v",  // padding before the end
      "Z=g=",      // padding inside a group
      "Zm9v\n",    // trailing newline
      " Zm9v",     // leading space
      "Zm9v Ym",   // space inside
      "Zm\r\n9v",  // line break inside
      "Zm9-",      // URL-safe alphabet
      "Zm9_",
      "Zm9\xc3",  // non-ASCII byte
  };
  for (const char* text : refused) {
    auto r = decode_base64(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_TRUE(is_invalid_base64(r.error())) << text;
  }
}

// Known answers from Debian's argon2 tool, e.g.
// echo -n "correct horse battery staple" | argon2 saltsalt -id -t 2 -k 19456 -p 1 -l 32 -r
TEST(DeriveMasterKey, MatchesTheArgon2ReferenceTool) {
  struct Case {
    const char* salt_b64;
    const char* key_hex;
  };
  // The derived key depends on the Argon2 variant, passes, memory and lanes as well as on the
  // inputs. Changing any of these settings changes both answers, and records sealed under the
  // former key would no longer open with the same passphrase.
  const Case cases[] = {
      {"c2FsdHNhbHQ=", "dbaf401309751b5f3b0e5465eee58ce1a80f519d60092699692854a8f7c3bbf1"},  // "saltsalt"
      {"MDLvPcS7Lhv6ZTFgE7GzHw==",
       "832e52b959b967b570ee4781f6c7bda7ced019ca266ac781fd2d94d4e853b0cd"},  // "0123456789abcdef"
  };
  for (const auto& c : cases) {
    auto key = derive_master_key("correct horse battery staple", c.salt_b64);
    ASSERT_TRUE(key.ok()) << c.salt_b64;
    EXPECT_EQ(to_hex(key->view()), c.key_hex);
  }
}

TEST(DeriveMasterKey, SaltMustDecodeToAtLeastEightBytes) {
  // Seven bytes in correct base64: the text decodes, so the refusal comes from the length check
  // and is a Crypto error.
  auto seven = derive_master_key("pass", "c2FsdHNhbA==");  // "saltsal"
  ASSERT_FALSE(seven.ok());
  EXPECT_TRUE(is_crypto(seven.error()));

  // These are the same eight bytes as in the accepted case below, but without the "=". The decoder
  // refuses the text before any length is looked at, hence the other error.
  auto unpadded = derive_master_key("pass", "c2FsdHNhbHQ");
  ASSERT_FALSE(unpadded.ok());
  EXPECT_TRUE(is_invalid_base64(unpadded.error()));

  auto eight = derive_master_key("pass", "c2FsdHNhbHQ=");
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(eight->size(), 32u);
}

// No minimum length is set for the passphrase at this level, and the same passphrase and salt must
// give the same key each time, or sealed records could not be read later.
TEST(DeriveMasterKey, EmptyPassphraseDerivesAStableKey) {
  auto a = derive_master_key("", "c2FsdHNhbHQ=");
  auto b = derive_master_key("", "c2FsdHNhbHQ=");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->view(), b->view());
}

TEST(NewSalt, IsSixteenRandomBytes) {
  auto a = new_salt_b64();
  auto b = new_salt_b64();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // Sixteen bytes fill six groups of four base64 characters, the last one padded, which makes 24.
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(decode_base64(a.value()).value().size(), 16u);
  EXPECT_NE(a.value(), b.value());
}

// The AES-256 test case with 12-byte IV and associated data from the GCM submission (McGrew and Viega).
TEST(DecryptRecord, OpensThePublishedGcmTestVector) {
  const std::string key = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string plaintext = from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
      "ba637b39");
  // The fields are algorithm, nonce, ciphertext, tag, associated data and key version. Nonce,
  // ciphertext and tag are base64 text, while the associated data goes in as raw bytes. The
  // 60-byte message ends in a partial block (3 x 16 + 12), so that path is checked as well.
  const EncryptedRecord record{"AES-256-GCM",
                               encode_base64(from_hex("cafebabefacedbaddecaf888")),
                               encode_base64(from_hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                                      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662")),
                               encode_base64(from_hex("76fc6ece0f4e1768cddf8853bb2d551b")),
                               from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
                               1};
  auto opened = decrypt_record(key, record);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->view(), plaintext);
}

TEST(DecryptRecord, RefusesEveryAlteredRecordInOrder) {
  const std::string aad = entry_aad(kProject, kFile, "API_KEY");
  auto sealed = encrypt_record(kKey, "s3cret-value", aad);
  ASSERT_TRUE(sealed.ok());
  const EncryptedRecord good = sealed.value();
  // Tag and body are kept decoded so that a case can change raw bytes and encode them again. The
  // text then stays valid base64, and the refusal must come from a length check or from
  // authentication.
  const std::string tag = decode_base64(good.tag).value();
  const std::string body = decode_base64(good.ciphertext).value();

  struct Case {
    const char* name;
    // Receives fresh copies of the good record and key and spoils one of them, or two things at
    // once where the order of checks is tested.
    std::function<void(EncryptedRecord&, std::string&)> change;
    bool (*expect)(const AppError&);
  };
  // With an empty tag only the 12 ciphertext bytes of "s3cret-value" remain, fewer than the 16 a
  // tag needs. Those 12 bytes encode to 16 characters without padding, so one added "=" makes the
  // ciphertext text invalid.
  const Case cases[] = {
      {"lower-case algorithm", [](EncryptedRecord& r, std::string&) { r.algorithm = "aes-256-gcm"; }, is_crypto},
      {"key version 2", [](EncryptedRecord& r, std::string&) { r.key_version = 2; }, is_crypto},
      {"key version 0", [](EncryptedRecord& r, std::string&) { r.key_version = 0; }, is_crypto},
      {"31-byte key", [](EncryptedRecord&, std::string& k) { k.pop_back(); }, is_crypto},
      {"33-byte key", [](EncryptedRecord&, std::string& k) { k += 'x'; }, is_crypto},
      {"other key", [](EncryptedRecord&, std::string& k) { k[0] ^= 1; }, is_crypto},
      {"11-byte nonce", [](EncryptedRecord& r, std::string&) { r.nonce = encode_base64(std::string(11, 'n')); },
       is_crypto},
      {"13-byte nonce", [](EncryptedRecord& r, std::string&) { r.nonce = encode_base64(std::string(13, 'n')); },
       is_crypto},
      {"empty nonce", [](EncryptedRecord& r, std::string&) { r.nonce = ""; }, is_crypto},
      {"15-byte tag", [&](EncryptedRecord& r, std::string&) { r.tag = encode_base64(tag.substr(0, 15)); }, is_crypto},
      {"17-byte tag", [&](EncryptedRecord& r, std::string&) { r.tag = encode_base64(tag + "t"); }, is_crypto},
      {"under 16 joined bytes", [&](EncryptedRecord& r, std::string&) { r.tag = ""; }, is_crypto},
      {"flipped ciphertext byte",
       [&](EncryptedRecord& r, std::string&) {
         std::string b = body;
         b[3] ^= 0x01;
         r.ciphertext = encode_base64(b);
       },
       is_crypto},
      {"flipped tag byte",
       [&](EncryptedRecord& r, std::string&) {
         std::string t = tag;
         // The last bit pattern of the tag counts too: a comparison that stopped short of byte 15
         // would let this record through.
         t[15] ^= 0x80;
         r.tag = encode_base64(t);
       },
       is_crypto},
      {"other associated data", [](EncryptedRecord& r, std::string&) { r.aad += "x"; }, is_crypto},
      {"bad nonce text", [](EncryptedRecord& r, std::string&) { r.nonce = "not base64!"; }, is_invalid_base64},
      {"bad ciphertext text", [](EncryptedRecord& r, std::string&) { r.ciphertext += "="; }, is_invalid_base64},
      {"bad tag text", [](EncryptedRecord& r, std::string&) { r.tag.pop_back(); }, is_invalid_base64},
      // Earlier checks win over later ones.
      {"algorithm before base64",
       [](EncryptedRecord& r, std::string&) {
         r.algorithm = "AES-128-GCM";
         // "?" is not base64 and would give the other error if it were decoded first; the Crypto
         // error proves that the algorithm was checked before.
         r.nonce = "?";
       },
       is_crypto},
      {"key length before base64",
       [](EncryptedRecord& r, std::string& k) {
         k.clear();
         r.nonce = "?";
       },
       is_crypto},
      {"nonce length before ciphertext text",
       [](EncryptedRecord& r, std::string&) {
         r.nonce = encode_base64(std::string(11, 'n'));
         r.ciphertext = "?";
       },
       is_crypto},
      {"ciphertext text before short tag",
       [](EncryptedRecord& r, std::string&) {
         // "Zg" lacks its padding. The empty tag alone would give a Crypto error, so the base64
         // error shows that the ciphertext is decoded before the joined length is checked.
         r.ciphertext = "Zg";
         r.tag = "";
       },
       is_invalid_base64},
  };
  for (const auto& c : cases) {
    EncryptedRecord record = good;
    std::string key = kKey;
    c.change(record, key);
    auto opened = decrypt_record(key, record);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_TRUE(c.expect(opened.error())) << c.name << ": " << app_error_to_string(opened.error());
  }
  // The untouched record still opens, so the refusals above were due to the changes and not to a
  // record that was bad from the start.
  auto opened = decrypt_record(kKey, good);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->view(), "s3cret-value");
}

TEST(EncryptRecord, RefusesKeysThatAreNot32Bytes) {
  // 16 bytes would be a valid AES-128 key, but records are marked AES-256-GCM, so it is refused
  // like the other lengths.
  for (std::size_t len : {0u, 16u, 31u, 33u}) {
    auto sealed = encrypt_record(std::string(len, 'k'), "value", "aad");
    ASSERT_FALSE(sealed.ok()) << len;
    EXPECT_TRUE(is_crypto(sealed.error()));
  }
}

TEST(EncryptRecord, EmptyValueSealsToEmptyCiphertextAndOpensBack) {
  auto sealed = encrypt_record(kKey, "", "aad");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->algorithm, "AES-256-GCM");
  EXPECT_EQ(sealed->key_version, 1);
  EXPECT_EQ(sealed->aad, "aad");
  // GCM output is as long as its input, so an empty value has no ciphertext, yet the tag still
  // covers the associated data. When it is opened, the joined length is exactly 16, the smallest
  // one accepted.
  EXPECT_EQ(sealed->ciphertext, "");
  // 12 nonce bytes encode to 16 characters and 16 tag bytes to 24.
  EXPECT_EQ(sealed->nonce.size(), 16u);
  EXPECT_EQ(sealed->tag.size(), 24u);
  auto opened = decrypt_record(kKey, sealed.value());
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());
}

TEST(EncryptRecord, EachSealDrawsItsOwnNonce) {
  auto a = encrypt_record(kKey, "same value", "same aad");
  auto b = encrypt_record(kKey, "same value", "same aad");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // GCM loses its protection when one key meets the same nonce twice, so equal inputs must still
  // draw different nonces. Different ciphertexts follow from that, and they also hide that the two
  // values are equal.
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_EQ(decode_base64(a->ciphertext).value().size(), 10u);
  EXPECT_EQ(decrypt_record(kKey, a.value()).value().view(), "same value");
  EXPECT_EQ(decrypt_record(kKey, b.value()).value().view(), "same value");
}

TEST(RecordSealer, EverySealOfOneKeyOpensAloneUnderItsOwnNonceAndAad) {
  // Past a batch of drawn nonces, with values of every length up to a few blocks.
  RecordSealer sealer(kKey);
  std::set<std::string> nonces;
  std::vector<std::pair<std::string, EncryptedRecord>> sealed;
  for (int i = 0; i < 200; ++i) {
    // The lengths run from 0 to 49, which is from no block at all to three full blocks of 16 and
    // one byte more.
    const std::string value(static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26));
    const std::string aad = "aad-" + std::to_string(i);
    auto record = sealer.seal(value, aad);
    ASSERT_TRUE(record.ok()) << i;
    EXPECT_EQ(record->aad, aad);
    // A set drops duplicates, so its size is 200 at the end only if no nonce came twice, also
    // across batches.
    nonces.insert(record->nonce);
    sealed.emplace_back(value, std::move(record.value()));
  }
  EXPECT_EQ(nonces.size(), 200u);
  for (const auto& [value, record] : sealed) {
    auto opened = decrypt_record(kKey, record);
    ASSERT_TRUE(opened.ok()) << record.aad;
    EXPECT_EQ(opened->view(), value);
    // Only the associated data differs in this copy. Its refusal shows that the sealer really
    // bound the text it was given and did not just store it in the record.
    EncryptedRecord moved = record;
    moved.aad = "other";
    EXPECT_FALSE(decrypt_record(kKey, moved).ok()) << record.aad;
  }
}

TEST(RecordSealer, AKeyThatIsNot32BytesRefusesEverySeal) {
  for (std::size_t len : {0u, 31u, 33u}) {
    RecordSealer sealer(std::string(len, 'k'));
    // The constructor has no result to return, so a bad key shows up at the first seal. The second
    // round makes sure the sealer stays refusing after one failure.
    for (int i = 0; i < 2; ++i) {
      auto sealed = sealer.seal("value", "aad");
      ASSERT_FALSE(sealed.ok()) << len;
      EXPECT_TRUE(is_crypto(sealed.error()));
    }
  }
}

TEST(RecordOpener, OneOpenerOpensEveryRecordOfItsKeyAndARefusedOneLeavesTheNextReadable) {
  // Records from another key, with another AAD or a changed tag fail between good ones, as a
  // snapshot's run over a file's values would meet them.
  RecordSealer sealer(kKey);
  const std::string other_key(32, 'o');
  RecordOpener opener(kKey);
  for (int i = 0; i < 100; ++i) {
    const std::string key_name = "KEY_" + std::to_string(i);
    const std::string value(static_cast<std::size_t>(i % 40), static_cast<char>('a' + i % 26));
    RecordSealer stranger(other_key);
    // Every seventh record from 3 on (3, 10, 17) is sealed under the other key, which has a valid
    // length, so sealing works and only opening it with kKey fails.
    EncryptedRecord record = (i % 7 == 3 ? stranger : sealer).seal(value, entry_aad(kProject, kFile, key_name)).value();
    // The false tag has the right length, so it passes the length check and fails in
    // authentication. At 31 both faults meet, since 31 % 7 is 3 and 31 % 5 is 1.
    if (i % 5 == 1) record.tag = encode_base64(std::string(16, 'x'));
    const bool readable = i % 7 != 3 && i % 5 != 1;
    // No associated data is passed here: the opener builds it from the project, file and key name,
    // so the record opens only in the place it was sealed for.
    auto opened = opener.open_entry_value(kProject, kFile, key_name, record.nonce, record.ciphertext, record.tag);
    ASSERT_EQ(opened.ok(), readable) << i;
    if (readable) {
      EXPECT_EQ(opened.value(), value) << i;
    }
    // The longer key name gives other associated data, so this call fails for readable records
    // too. It stands between two attempts on the same record to show that a failure leaves nothing
    // behind in the opener.
    EXPECT_FALSE(
        opener.open_entry_value(kProject, kFile, key_name + "x", record.nonce, record.ciphertext, record.tag).ok())
        << i;
    record.aad = entry_aad(kProject, kFile, key_name);
    // This call takes the associated data from the record itself and must agree with
    // open_entry_value on which records are readable.
    EXPECT_EQ(opener.open(record).ok(), readable) << i;
  }
  // As with the sealer, a key of the wrong length is accepted by the constructor and reported as a
  // Crypto error when a record is opened.
  RecordOpener short_key(std::string(31, 'k'));
  EncryptedRecord record = sealer.seal("v", "aad").value();
  EXPECT_TRUE(is_crypto(short_key.open(record).error()));
}

// The joined text is part of what each tag covers. Changing its format, even just the separator,
// would make every record sealed with the old one unreadable.
TEST(EntryAad, JoinsProjectFileAndKeyWithColons) {
  EXPECT_EQ(entry_aad("p", "f", "KEY"), "p:f:KEY");
  // Two ids of 36 characters with a colon after each make 74, and "DB_URL" adds 6.
  EXPECT_EQ(entry_aad(kProject, kFile, "DB_URL").size(), 74u + 6u);
  // Empty parts keep their colons, so the number of separators does not depend on the content.
  EXPECT_EQ(entry_aad("", "", ""), "::");
}

TEST(DecryptEntryValue, OpensOnlyForTheSameProjectFileAndKeyName) {
  auto sealed = encrypt_record(kKey, "p@ss #1 \xC3\xA9", entry_aad(kProject, kFile, "DB_PASSWORD"));
  ASSERT_TRUE(sealed.ok());
  const auto& r = sealed.value();
  auto opened = decrypt_entry_value(kKey, kProject, kFile, "DB_PASSWORD", r.nonce, r.ciphertext, r.tag);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value(), "p@ss #1 \xC3\xA9");

  struct Place {
    const char* name;
    std::string project, file, key_name;
  };
  // Each place differs from the sealed one in the joined text. For the moved boundary it ends in
  // ":DB:PASSWORD" where the sealed text ends in ":DB_PASSWORD".
  const Place places[] = {
      {"other key name", kProject, kFile, "DB_PASSWORD2"},
      {"other file", kProject, kProject, "DB_PASSWORD"},
      {"other project", kFile, kFile, "DB_PASSWORD"},
      {"project and file swapped", kFile, kProject, "DB_PASSWORD"},
      // The separator keeps parts from sliding into each other.
      {"boundary moved", kProject, kFile + ":DB", "PASSWORD"},
  };
  for (const auto& p : places) {
    auto wrong = decrypt_entry_value(kKey, p.project, p.file, p.key_name, r.nonce, r.ciphertext, r.tag);
    ASSERT_FALSE(wrong.ok()) << p.name;
    EXPECT_TRUE(is_crypto(wrong.error())) << p.name;
  }
  std::string other_key = kKey;
  // One flipped bit in the last key byte is enough; the altered records above flip one in the
  // first byte.
  other_key[31] ^= 0x40;
  auto wrong_key = decrypt_entry_value(other_key, kProject, kFile, "DB_PASSWORD", r.nonce, r.ciphertext, r.tag);
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_TRUE(is_crypto(wrong_key.error()));
}

TEST(DecryptEntryValue, RefusesAPlaintextThatIsNotUtf8) {
  // Sealing takes any bytes, so this record is authentic and decrypts correctly. The refusal comes
  // from the check on the plaintext afterwards, as 0xFF cannot occur in UTF-8, and it carries the
  // same error kind as a failed tag.
  auto sealed = encrypt_record(kKey, "\xFF\xFE", entry_aad(kProject, kFile, "BIN"));
  ASSERT_TRUE(sealed.ok());
  const auto& r = sealed.value();
  auto opened = decrypt_entry_value(kKey, kProject, kFile, "BIN", r.nonce, r.ciphertext, r.tag);
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(is_crypto(opened.error()));
}

TEST(DecryptEntryValue, AcceptsASecretBytesKey) {
  auto key = derive_master_key("workspace passphrase", "MDLvPcS7Lhv6ZTFgE7GzHw==");
  ASSERT_TRUE(key.ok());
  // The derived key is 32 bytes long, just what sealing asks for, so its view goes in directly.
  // This joins the derivation to sealing and opening in one run.
  auto sealed = encrypt_record(key->view(), "v", entry_aad("p", "f", "K"));
  ASSERT_TRUE(sealed.ok());
  auto opened = decrypt_entry_value(key->view(), "p", "f", "K", sealed->nonce, sealed->ciphertext, sealed->tag);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value(), "v");
}

}  // namespace
}  // namespace mirovan
