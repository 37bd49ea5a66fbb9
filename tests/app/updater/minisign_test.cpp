/*
 * Checks the verification of minisign signatures on update data. A test signs data_ with a
 * generated key pair, encodes the signature in base64 and passes data, key and signature to
 * verify_minisign_base64. To test a refusal it alters one part, often by splitting the signature
 * or key text into lines, changing one and joining them again. The expected error text then shows
 * which check refused it.
 */
#include "app/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "shared/base64.hpp"
#include "support/minisign_tool.hpp"

namespace mirovan {
namespace {

using testing::MinisignKey;

// The two key pairs are made once for the suite and shared by its tests, so a test must alter
// copies of the key text and never the keys themselves. data_ is built anew for each test.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }
  static MinisignKey* key_;
  static MinisignKey* other_key_;
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the E of "ELF" is one.
  const std::string data_ = std::string(
                                "\x7f"
                                "ELF new mirovan build\n") +
                            std::string(5000, 'x');
};
MinisignKey* Minisign::key_ = nullptr;
MinisignKey* Minisign::other_key_ = nullptr;

// Returns the lines without their line breaks: "a\nb\n" gives "a" and "b", with no empty line for
// the end.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Puts a line break after every line, the last included, so text taken apart by split_lines comes
// back unchanged.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST_F(Minisign, VerifiesBothThePrehashedAndTheLegacyForm) {
  // The configured pubkey's form: the whole .pub file in base64. minisign prints the key id
  // without leading zeros, so its length varies with the key.
  Result<std::string> pub = decode_base64(key_->public_key_base64());
  ASSERT_TRUE(pub.ok());
  // RW and 54 more characters are 56 in base64, which is 42 bytes: 2 for the algorithm, 8 for the
  // key id and 32 for the key.
  EXPECT_TRUE(std::regex_match(
      *pub, std::regex("untrusted comment: minisign public key [0-9A-F]{1,16}\nRW[A-Za-z0-9+/]{54}\n")))
      << *pub;
  // The legacy form signs the data itself, the prehashed form a hash of it. The verifier has to
  // tell them apart from the signature alone, as it is not told which one it gets.
  for (bool legacy : {false, true}) {
    const std::string signature = key_->sign(data_, legacy);
    auto parsed = parse_minisign_signature(signature);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "release");
    Status verified = verify_minisign_base64(data_, key_->public_key_base64(), encode_base64(signature));
    EXPECT_TRUE(verified.ok()) << (legacy ? "legacy: " : "prehashed: ") << verified.error().text;
  }
}

TEST_F(Minisign, RefusesDataWithOneAlteredByte) {
  for (bool legacy : {false, true}) {
    const std::string signature = encode_base64(key_->sign(data_, legacy));
    // The first, middle and last byte, so that a verifier reading only part of the data would be
    // caught. The data is 5023 bytes long, which makes these 0, 2511 and 5022.
    for (std::size_t at : {std::size_t{0}, data_.size() / 2, data_.size() - 1}) {
      std::string altered = data_;
      altered[at] = static_cast<char>(altered[at] ^ 0x01);
      Status verified = verify_minisign_base64(altered, key_->public_key_base64(), signature);
      ASSERT_FALSE(verified.ok()) << at;
      EXPECT_EQ(verified.error().text, "the signature does not match the data");
    }
    EXPECT_FALSE(verify_minisign_base64(data_ + "!", key_->public_key_base64(), signature).ok());
  }
}

TEST_F(Minisign, RefusesASignatureFromAnotherKeyPair) {
  const std::string signature = encode_base64(other_key_->sign(data_));
  Status verified = verify_minisign_base64(data_, key_->public_key_base64(), signature);
  ASSERT_FALSE(verified.ok());
  // The error speaks of a different key and not of the data, so the key ids are compared before
  // the signature itself is judged.
  EXPECT_EQ(verified.error().text, "the signature was made with a different key than the updater's public key");
}

// The id still matches, so this gets past the comparison of ids and has to fail on the signature
// itself.
TEST_F(Minisign, RefusesAKeyWithTheRightIdButOtherKeyBytes) {
  std::vector<std::string> lines = split_lines(key_->public_key_text());
  ASSERT_EQ(lines.size(), 2u);
  std::string raw = decode_base64(lines[1]).value();
  // The algorithm takes bytes 0 and 1, the id 2 to 9 and the key 10 to 41, so byte 20 belongs to
  // the key.
  raw[20] = static_cast<char>(raw[20] ^ 0x40);  // inside the 32 key bytes, after the 8-byte id
  lines[1] = encode_base64(raw);
  Status verified = verify_minisign_base64(data_, encode_base64(join_lines(lines)), encode_base64(key_->sign(data_)));
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().text, "the signature does not match the data");
}

// The lines are the untrusted comment, the signature, the trusted comment and a second signature
// that covers the trusted comment. The data and its own signature are left intact, so only that
// second signature can fail.
TEST_F(Minisign, RefusesAnAlteredTrustedComment) {
  std::vector<std::string> lines = split_lines(key_->sign(data_, false, "timestamp:1 file:mirovan"));
  ASSERT_EQ(lines.size(), 4u);
  lines[2] = "trusted comment: timestamp:2 file:mirovan";
  Status verified = verify_minisign_base64(data_, key_->public_key_base64(), encode_base64(join_lines(lines)));
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().text, "the signature's trusted comment does not verify");
}

TEST_F(Minisign, RefusesASignatureWhoseAlgorithmWasSwitched) {
  // Relabelling a prehashed signature as legacy makes it a signature over other bytes.
  std::vector<std::string> lines = split_lines(key_->sign(data_));
  std::string raw = decode_base64(lines[1]).value();
  // "ED" marks a prehashed signature and "Ed" a legacy one, so changing the second byte is enough
  // to relabel it.
  ASSERT_EQ(raw.substr(0, 2), "ED");
  raw[1] = 'd';
  lines[1] = encode_base64(raw);
  EXPECT_FALSE(verify_minisign_base64(data_, key_->public_key_base64(), encode_base64(join_lines(lines))).ok());
}

TEST_F(Minisign, RefusesMalformedKeysAndSignatures) {
  const std::string good_key = key_->public_key_base64();
  const std::string good_signature = encode_base64(key_->sign(data_));
  const std::vector<std::string> signature_lines = split_lines(key_->sign(data_));
  struct Case {
    std::string key;
    std::string signature;
    const char* error;
  };
  // Each row pairs one broken side with a good one. Text that is not base64 has its own error,
  // while text that decodes but has the wrong lines gets the general one. "AAAA" is valid base64
  // but holds only three bytes, too few for a key or a signature.
  const Case cases[] = {
      {"not base64!", good_signature, "invalid updater public key: not Base64"},
      {good_key, "not base64!", "invalid update signature: not Base64"},
      {encode_base64("just one line\n"), good_signature, "invalid minisign public key"},
      {encode_base64("untrusted comment: k\nAAAA\n"), good_signature, "invalid minisign public key"},
      {good_key, encode_base64(signature_lines[0] + "\n" + signature_lines[1] + "\n"), "invalid minisign signature"},
      {good_key,
       encode_base64(signature_lines[0] + "\n" + signature_lines[1] + "\nno prefix\n" + signature_lines[3] + "\n"),
       "invalid minisign signature"},
      {good_key, encode_base64(signature_lines[0] + "\nAAAA\n" + signature_lines[2] + "\n" + signature_lines[3] + "\n"),
       "invalid minisign signature"},
  };
  for (const Case& c : cases) {
    Status verified = verify_minisign_base64(data_, c.key, c.signature);
    ASSERT_FALSE(verified.ok()) << c.error;
    EXPECT_EQ(verified.error().text, c.error);
  }
}

}  // namespace
}  // namespace mirovan
