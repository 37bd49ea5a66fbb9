/*
 * Runs encrypted bundle imports against test workspaces and checks the reply, the stored rows and,
 * for large files, the peak memory growth. Bundles come from two sources: a real export out of a
 * second workspace, and a separate reference writer that encrypts hand-made payloads, including
 * ones the exporter would not produce. Requests go through import_encrypted_bundle, and error_text
 * turns either outcome into one string to compare. Where an import must change nothing, the
 * workspace is dumped after seeding and again after the call, so the seeding has to come first.
 * Successful writes are checked through SQL columns and by decrypting stored values with the
 * workspace key.
 */
#include "modules/bundles/bundle_import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "modules/bundles/bundle_export.hpp"
#include "modules/bundles/bundle_format.hpp"
#include "modules/bundles/bundle_test_support.hpp"
#include "shared/base64.hpp"
#include "shared/entry_value.hpp"
#include "support/peak_memory.hpp"

namespace mirovan {
namespace {

using bundle_testing::run_reference;
using bundle_testing::SeedFile;
using bundle_testing::Workspace;

// The two counts follow from export_shop_bundle: two files and three snapshot rows. The root here
// is the one written in the bundle, which is also what the summary reports when the project is
// stored under another root.
const char* const kShopSummary =
    R"({"format":"mirovan.encrypted_bundle","bundle_version":1,"projects":[{"name":"Shop","root_path":"/home/dev/shop","env_file_count":2,"snapshot_count":3}]})";

// Binary mode keeps line ends and bytes such as 0xff as given. Opening truncates, so loops can
// reuse one path for each case, and the temporary stream is closed before the function returns, so
// the importer sees the whole text.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Reads to the end of the file without translation, because the tampering cases depend on the
// exact layout of the exported text.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mode stays free text, so tests can also send values that the importer has to refuse.
ImportBundleRequest import_request(const std::string& path, const std::string& passphrase, const std::string& mode) {
  ImportBundleRequest request;
  request.bundle_path = path;
  request.passphrase = passphrase;
  request.mode = mode;
  return request;
}

// Folds both outcomes into one string. The "ok: " prefix keeps a success from matching an expected
// error, and a failed comparison prints the actual reply.
std::string error_text(const Result<BundleImportSummary>& result) {
  return result.ok() ? "ok: " + write_bundle_import_summary(result.value()) : app_error_to_string(result.error());
}

// A bundle exported from another workspace: project "Shop" at /home/dev/shop with .env (A, B) and
// config/.env.staging (URL), and three snapshot records.
std::string export_shop_bundle(const std::string& path, const std::string& passphrase) {
  // This workspace is destroyed on return, so the bundle file and its returned text are what
  // remains. Its ids (src-p, src-f1) differ from those of the target, so an import cannot match
  // rows by id.
  Workspace source;
  source.add_project("src-p", "Shop", "/home/dev/shop",
                     {{"src-f1", ".env", "default", {{"A", "new-a", 1}, {"B", "", 2}}},
                      {"src-f2", "config/.env.staging", "staging", {{"URL", "changeme", 1}}}});
  // Three rows make the snapshot_count of 3 in kShopSummary.
  for (const char* t : {"2026-01-01T00:00:00+00:00", "2026-01-02T00:00:00+00:00", "2026-01-03T00:00:00+00:00"}) {
    source.add_snapshot_row("src-p", "Project rescan", t);
  }
  ExportBundleRequest request;
  request.project_id = "src-p";
  request.export_path = path;
  request.passphrase = passphrase;
  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
  EXPECT_TRUE(export_encrypted_bundle(*source.state, request).ok());
  return read_text(path);
}

// The target's own copy of the project: .env (OLD) and .env.local, which the bundle lacks.
void seed_existing_shop(Workspace& w) {
  // The root equals the bundle's while the id and name differ, so merge and replace find this
  // project by its root, and a rename from "Old shop" to "Shop" becomes visible. Key A exists on
  // both sides with different values, OLD only here.
  w.add_project("old-p", "Old shop", "/home/dev/shop",
                {{"old-f1", ".env", "default", {{"OLD", "gone", 1}, {"A", "old-a", 2}}},
                 {"old-f2", ".env.local", "local", {{"LOCAL", "kept", 1}}}});
}

// The decrypted "key=value" lines of one stored file, in line order.
std::string stored_values(Workspace& w, const std::string& project_id, const std::string& relative_path) {
  // Looks the file up by project and relative path, not by file id, because imports may give files
  // new ids.
  auto stmt = w.db().prepare(
      "SELECT ee.id, ee.key_name FROM env_entries ee JOIN env_files ef ON ef.id = ee.env_file_id "
      "WHERE ef.project_id = ?1 AND ef.relative_path = ?2 ORDER BY ee.line_number");
  EXPECT_TRUE(stmt->bind(project_id, relative_path).ok());
  std::string out;
  while (stmt->step().value()) {
    // A value that cannot be decrypted puts its error text in the output, so the comparison fails
    // and shows the cause instead of stopping here.
    auto value = load_entry_value(w.db(), w.key(), stmt->text(0).value());
    out += stmt->text(1).value() + "=" + (value.ok() ? value.value() : app_error_to_string(value.error())) + "\n";
  }
  return out;
}

// A bundle written by the independent writer around a hand-made payload.
void write_reference_bundle(Workspace& w, const std::string& path, const std::string& passphrase,
                            const std::string& payload) {
  // The payload file is overwritten on each call, so one workspace can write several bundles in
  // turn. A failed ASSERT leaves only this helper; the calling test goes on.
  const std::string payload_path = w.path("payload.json");
  write_text(payload_path, payload);
  ASSERT_EQ(run_reference({"encrypt", path, passphrase, payload_path}).status, 0);
}

std::string one_project_payload(const std::string& root, const std::string& files) {
  return R"({"projects":[{"name":"P","root_path":")" + root + R"(","env_files":[)" + files + R"(],"snapshots":[]}]})";
}

TEST(ImportEncryptedBundle, PreviewAnswersTheSummaryAndWritesNothing) {
  Workspace w;
  seed_existing_shop(w);
  const std::string path = w.path("shop.bundle");
  export_shop_bundle(path, "pw");
  // Taken after seeding and exporting, so a difference later can only come from the import.
  const std::string before = w.dump();
  // The target already holds a project at the bundle's root, and the preview still answers with
  // the plain summary.
  auto summary = import_encrypted_bundle(*w.state, import_request(path, "pw", "preview"));
  EXPECT_EQ(error_text(summary), std::string("ok: ") + kShopSummary);
  EXPECT_EQ(w.dump(), before);
}

// Each mode gets its own workspace and imports the same bundle twice, which shows that a second
// import adds another project and does not collide with the first one's root.
TEST(ImportEncryptedBundle, NewAndDuplicateAddAProjectUnderAnImportedRootEachTime) {
  for (const std::string mode : {"new", "duplicate"}) {
    Workspace w;
    seed_existing_shop(w);
    const std::string path = w.path("shop.bundle");
    export_shop_bundle(path, "pw");
    // The reply names the root from the bundle, /home/dev/shop, although the row is stored under
    // "/home/dev/shop (imported <id>)".
    EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", mode))),
              std::string("ok: ") + kShopSummary);
    EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", mode))),
              std::string("ok: ") + kShopSummary);

    // Leaves out the seeded project, so the two lines are the two imports. Each holds the root,
    // with its own id in brackets, and then the project id.
    const std::string roots =
        w.column("SELECT root_path || ' ' || id FROM projects WHERE id != 'old-p' ORDER BY root_path");
    // regex_match must cover the whole text, so a third project or an unchanged root fails here.
    // Groups 1 and 3 are the ids inside the roots, groups 2 and 4 the project ids.
    const std::regex two_roots(
        "/home/dev/shop \\(imported ([0-9a-f-]{36})\\) ([0-9a-f-]{36})\n"
        "/home/dev/shop \\(imported ([0-9a-f-]{36})\\) ([0-9a-f-]{36})");
    std::smatch m;
    // Fatal, because the checks below take the project id from the match.
    ASSERT_TRUE(std::regex_match(roots, m, two_roots)) << roots;
    EXPECT_NE(m[1].str(), m[3].str());
    EXPECT_NE(m[1].str(), m[2].str());  // the root's id is drawn for the root alone
    const std::string project_id = m[2].str();

    EXPECT_EQ(w.column("SELECT name FROM projects WHERE id = '" + project_id + "'"), "Shop");
    EXPECT_EQ(stored_values(w, project_id, ".env"), "A=new-a\nB=\n");
    EXPECT_EQ(stored_values(w, project_id, "config/.env.staging"), "URL=changeme\n");
    // Imported files have no counterpart on disk yet: the hash is empty, exists_on_disk is 0 and
    // the modification time is NULL. The empty hash is why nothing stands between the space and
    // the bar in "default |0 NULL".
    EXPECT_EQ(w.column("SELECT environment_name || ' ' || file_hash || '|' || exists_on_disk || ' ' || "
                       "IFNULL(last_modified_at, 'NULL') FROM env_files WHERE project_id = '" +
                       project_id + "' ORDER BY relative_path"),
              "default |0 NULL\nstaging |0 NULL");
    // The three digits are is_secret, is_empty and is_placeholder. A100 is a secret with an
    // ordinary value, B110 has an empty value, and URL101 is marked as a placeholder because its
    // value is "changeme".
    EXPECT_EQ(w.column("SELECT key_name || is_secret || is_empty || is_placeholder FROM env_entries ee JOIN env_files "
                       "ef ON ef.id = ee.env_file_id WHERE ef.project_id = '" +
                       project_id + "' ORDER BY key_name"),
              "A100\nB110\nURL101");
    // One line means one snapshot for the import itself, tied to no single file. The bundle's
    // three "Project rescan" records do not become rows.
    EXPECT_EQ(
        w.column("SELECT reason || ' ' || IFNULL(env_file_id, 'NULL') FROM version_snapshots WHERE project_id = '" +
                 project_id + "'"),
        "Imported encrypted bundle NULL");
    // The project that already had this root keeps its own values, including the old A.
    EXPECT_EQ(stored_values(w, "old-p", ".env"), "OLD=gone\nA=old-a\n");
  }
}

TEST(ImportEncryptedBundle, MergeKeepsFilesTheBundleLacksAndTakesOverFilesInBoth) {
  Workspace w;
  seed_existing_shop(w);
  const std::string path = w.path("shop.bundle");
  export_shop_bundle(path, "pw");
  ASSERT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", "merge"))),
            std::string("ok: ") + kShopSummary);

  // Merge keeps the project's id and both of its early timestamps and takes just the name from the
  // bundle.
  EXPECT_EQ(w.column("SELECT id || ' ' || name || ' ' || created_at || ' ' || imported_at FROM projects"),
            "old-p Shop t0 t0");
  // The scan time moves to the time of the import; the new file's created_at is compared with it
  // below.
  EXPECT_NE(w.column("SELECT last_scanned_at FROM projects"), "t0");
  // The second column is 1 when the row kept a seeded id, as "_" in LIKE matches one character.
  // The shared .env keeps its id and times but loses its hash and its on-disk mark; .env.local
  // stays as it was; the staging file is new and its created_at equals last_scanned_at, so one
  // timestamp serves the whole import. An empty hash shows as two spaces.
  EXPECT_EQ(
      w.column("SELECT relative_path || ' ' || (id LIKE 'old-f_') || ' ' || file_hash || ' ' || exists_on_disk || "
               "' ' || created_at || ' ' || IFNULL(last_modified_at, 'NULL') FROM env_files ORDER BY relative_path"),
      ".env 1  0 t0 t0\n.env.local 1 stored-hash 1 t0 t0\nconfig/.env.staging 0  0 " +
          w.column("SELECT last_scanned_at FROM projects") + " NULL");
  // Entries of a shared file are replaced, not united: OLD is gone although the bundle does not
  // mention it, and A has the bundle's value.
  EXPECT_EQ(stored_values(w, "old-p", ".env"), "A=new-a\nB=\n");
  EXPECT_EQ(stored_values(w, "old-p", ".env.local"), "LOCAL=kept\n");
  EXPECT_EQ(stored_values(w, "old-p", "config/.env.staging"), "URL=changeme\n");
  EXPECT_EQ(w.column("SELECT count(*) FROM version_snapshots WHERE reason = 'Imported encrypted bundle'"), "1");
  EXPECT_EQ(w.column("SELECT count(*) FROM version_snapshots"), "1");  // the bundle's records are only counted
}

TEST(ImportEncryptedBundle, ReplaceLeavesExactlyTheBundlesFilesUnderFreshIds) {
  Workspace w;
  seed_existing_shop(w);
  const std::string path = w.path("shop.bundle");
  export_shop_bundle(path, "pw");
  ASSERT_TRUE(import_encrypted_bundle(*w.state, import_request(path, "pw", "replace")).ok());

  // Replace keeps the project row and its id; it is the files below it that are exchanged.
  EXPECT_EQ(w.column("SELECT id || ' ' || name FROM projects"), "old-p Shop");
  EXPECT_EQ(w.column("SELECT relative_path FROM env_files ORDER BY relative_path"), ".env\nconfig/.env.staging");
  // Even .env, which exists on both sides, gets a new id here, whereas merge keeps old-f1.
  EXPECT_EQ(w.column("SELECT count(*) FROM env_files WHERE id IN ('old-f1', 'old-f2')"), "0");
  EXPECT_EQ(stored_values(w, "old-p", ".env"), "A=new-a\nB=\n");
  EXPECT_EQ(stored_values(w, "old-p", "config/.env.staging"), "URL=changeme\n");
}

// With no project at that root, both modes fall back to creating one. The root is stored without
// the "(imported ...)" suffix that new and duplicate add.
TEST(ImportEncryptedBundle, MergeOrReplaceWithoutAMatchingProjectCreatesItAtTheBundlesRoot) {
  for (const std::string mode : {"merge", "replace"}) {
    Workspace w;
    const std::string path = w.path("shop.bundle");
    export_shop_bundle(path, "pw");
    ASSERT_TRUE(import_encrypted_bundle(*w.state, import_request(path, "pw", mode)).ok()) << mode;
    EXPECT_EQ(w.column("SELECT root_path || ' ' || name FROM projects"), "/home/dev/shop Shop");
    EXPECT_EQ(w.column("SELECT count(*) FROM env_files"), "2");
  }
}

// One refusal case: change receives the text of a good bundle and returns what is written to disk,
// passphrase is used for the import, and expected is the full error text.
struct Tamper {
  const char* name;
  std::function<std::string(std::string)> change;
  const char* passphrase;
  const char* expected;
};

// Rewrites one member of the envelope, keeping the file's layout.
std::string with_member(const std::string& text, const std::function<void(BundleEnvelope&)>& edit) {
  // Works only on text that parses as an envelope, since value() is taken unchecked. Cases that
  // break the JSON itself therefore edit the text directly.
  BundleEnvelope envelope = read_bundle_envelope(text).value();
  edit(envelope);
  return write_bundle_envelope(envelope);
}

// Flips one bit of the decoded bytes and encodes them again, so the member stays valid Base64 of
// the same length and the refusal comes from decryption and not from decoding. The member must not
// be empty.
std::string flip_first_byte(const std::string& b64) {
  std::string bytes = decode_base64(b64).value();
  bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
  return encode_base64(bytes);
}

// If the text is not found, the expectation prints it first; replace then throws
// std::out_of_range, because npos lies past the end.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(ImportEncryptedBundle, TamperedOrForeignBundlesAreRefusedWithTheirTextAndChangeNothing) {
  Workspace w;
  seed_existing_shop(w);
  const std::string good_path = w.path("good.bundle");
  const std::string good = export_shop_bundle(good_path, "pw");
  // Repeats the writer's exact layout, two spaces of indent and a closing comma, so that
  // replace_once can find the line and double it.
  const std::string nonce_line = "  \"nonce\": \"" + read_bundle_envelope(good).value().nonce + "\",\n";

  const Tamper cases[] = {
      {"ciphertext byte",
       [](std::string t) {
         return with_member(t, [](BundleEnvelope& e) { e.ciphertext = flip_first_byte(e.ciphertext); });
       },
       "pw", "crypto error"},
      {"tag byte",
       [](std::string t) { return with_member(t, [](BundleEnvelope& e) { e.tag = flip_first_byte(e.tag); }); }, "pw",
       "crypto error"},
      {"nonce byte",
       [](std::string t) { return with_member(t, [](BundleEnvelope& e) { e.nonce = flip_first_byte(e.nonce); }); },
       "pw", "crypto error"},
      {"wrong passphrase", [](std::string t) { return t; }, "pW", "crypto error"},
      {"other format",
       [](std::string t) { return with_member(t, [](BundleEnvelope& e) { e.format = "mirovan.encrypted_bundle2"; }); },
       "pw", "unsupported bundle format"},
      {"version 2", [](std::string t) { return with_member(t, [](BundleEnvelope& e) { e.bundle_version = 2; }); }, "pw",
       "unsupported bundle format"},
      {"unpadded salt", [](std::string t) { return with_member(t, [](BundleEnvelope& e) { e.kdf_salt.resize(22); }); },
       "pw", "invalid base64 data"},
      {"tag with stray bits",
       [](std::string t) {
         // A 16-byte tag takes 22 Base64 characters and two "=". The character at index 21 carries
         // 2 real bits and 4 spare ones that must be zero, which leaves A, Q, g or w. B and C both
         // set spare bits, so a strict decoder refuses them.
         return with_member(t, [](BundleEnvelope& e) { e.tag[21] = e.tag[21] == 'B' ? 'C' : 'B'; });
       },
       "pw", "invalid base64 data"},
      {"7-byte salt",
       [](std::string t) { return with_member(t, [](BundleEnvelope& e) { e.kdf_salt = encode_base64("1234567"); }); },
       "pw", "crypto error"},
      {"lower-case algorithm",
       [](std::string t) { return with_member(t, [](BundleEnvelope& e) { e.algorithm = "aes-256-gcm"; }); }, "pw",
       "crypto error"},
      {"missing member", [](std::string t) { return t.substr(0, t.find(",\n  \"tag\"")) + "\n}"; }, "pw",
       "json error: missing field `tag` at line 9 column 1"},
      {"duplicate member", [&](std::string t) { return replace_once(t, nonce_line, nonce_line + nonce_line); }, "pw",
       "json error: duplicate field `nonce` at line 8 column 9"},
      {"trailing text", [](std::string t) { return t + "\n}"; }, "pw",
       "json error: trailing characters at line 11 column 1"},
      {"not UTF-8", [](std::string t) { return replace_once(t, "Argon2id", "Argon2id\xff"); }, "pw",
       "io error: stream did not contain valid UTF-8"},
      {"not JSON", [](std::string) { return std::string("PK\x03\x04"); }, "pw",
       "json error: expected value at line 1 column 1"},
  };
  const std::string before = w.dump();
  for (const Tamper& c : cases) {
    const std::string path = w.path("tampered.bundle");
    write_text(path, c.change(good));
    // Uses replace on a workspace with a matching project, the mode that would remove existing
    // files if a refusal came too late.
    EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, c.passphrase, "replace"))), c.expected)
        << c.name;
    EXPECT_EQ(w.dump(), before) << c.name;
  }
  // The same file untouched imports, so each refusal above came from its one change.
  EXPECT_TRUE(import_encrypted_bundle(*w.state, import_request(good_path, "pw", "preview")).ok());
}

TEST(ImportEncryptedBundle, ABundleFromTheIndependentWriterImports) {
  Workspace w;
  const std::string path = w.path("ref.bundle");
  // Array-form and extra members are records too; any "kdf" text is read and not checked.
  write_reference_bundle(w, path, "r\u00e9f",
                         R"({"projects":[{"name":"Ref","root_path":"/srv/ref","comment":"x","env_files":[)"
                         R"({"relative_path":".env.local","environment_name":"local","entries":[)"
                         R"({"key_name":"TOKEN","value":"t\u00f6k\"en","line_number":4},["EMPTY","",-3]]}],)"
                         R"("snapshots":[["Initial import","2026-01-01T00:00:00+00:00"]]}]})");
  // The passphrase holds a non-ASCII letter, so both writers must feed the same bytes to the key
  // derivation. The counts include the records given in array form.
  EXPECT_EQ(
      error_text(import_encrypted_bundle(*w.state, import_request(path, "r\u00e9f", "new"))),
      R"(ok: {"format":"mirovan.encrypted_bundle","bundle_version":1,"projects":[{"name":"Ref","root_path":"/srv/ref","env_file_count":1,"snapshot_count":1}]})");
  const std::string project_id = w.column("SELECT id FROM projects");
  EXPECT_EQ(stored_values(w, project_id, ".env.local"), "EMPTY=\nTOKEN=t\u00f6k\"en\n");
}

TEST(ImportEncryptedBundle, APayloadThatIsNotABundlePayloadIsAJsonError) {
  Workspace w;
  // These payloads are encrypted correctly, so the errors come from reading the decrypted text,
  // and positions count within the payload, not the bundle file. In the first, the closing brace
  // is column 15 and the stray x column 17; in the second, the repeated name ends at column 25.
  const struct {
    const char* payload;
    const char* expected;
  } cases[] = {
      {R"({"projects":[]} x)", "json error: trailing characters at line 1 column 17"},
      {R"({"projects":[],"projects":[]})", "json error: duplicate field `projects` at line 1 column 25"},
      {R"({"projects":[{"name":"P","root_path":"/p","env_files":[]}]})",
       "json error: missing field `snapshots` at line 1 column 57"},
      {R"({"projects":[{"name":"P","root_path":"/p","env_files":[{"relative_path":".env","environment_name":"d","entries":[{"key_name":"K","value":"v","line_number":1.0}]}],"snapshots":[]}]})",
       "json error: invalid type: floating point `1.0`, expected i64 at line 1 column 158"},
      {"[]", "json error: invalid length 0, expected struct BundlePayload with 1 element at line 1 column 2"},
  };
  const std::string before = w.dump();
  for (const auto& c : cases) {
    const std::string path = w.path("payload.bundle");
    write_reference_bundle(w, path, "pw", c.payload);
    EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", "new"))), c.expected)
        << c.payload;
  }
  EXPECT_EQ(w.dump(), before);
}

TEST(ImportEncryptedBundle, AKeyListedTwiceInReplaceModeLeavesTheOldProjectIntact) {
  Workspace w;
  seed_existing_shop(w);
  const std::string path = w.path("twice.bundle");
  // Both entries use the array form of key, value and line number, and both name K in the same
  // file.
  write_reference_bundle(
      w, path, "pw",
      one_project_payload("/home/dev/shop", R"({"relative_path":".env","environment_name":"default",)"
                                            R"("entries":[["K","1",1],["K","2",2]]})"));
  const std::string before = w.dump();
  // The text comes from the database's own constraint, so the import has already begun to write
  // when it fails. The equal dump shows that those writes were rolled back.
  EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", "replace"))),
            "database error: UNIQUE constraint failed: env_entries.env_file_id, env_entries.key_name");
  EXPECT_EQ(w.dump(), before);
  // The bundle lacks this file, so a completed replace would have removed it.
  EXPECT_EQ(stored_values(w, "old-p", ".env.local"), "LOCAL=kept\n");
}

TEST(ImportEncryptedBundle, UnsafeRootsAndPathsAreRefusedBeforeAnyWriteButPreviewAnswers) {
  Workspace w;
  seed_existing_shop(w);
  const std::string env = R"({"relative_path":".env","environment_name":"default","entries":[]})";
  struct Case {
    std::string payload;
    std::string expected;
  };
  const Case cases[] = {
      {one_project_payload("", env), "bundle project root path must be absolute"},
      {one_project_payload("home/dev/shop", env), "bundle project root path must be absolute"},
      {one_project_payload("/home/dev\\u0000/shop", env), "bundle project root path must be absolute"},
      {one_project_payload("/home/dev/shop", R"({"relative_path":"a/../../.env","environment_name":"x","entries":[]})"),
       "target env file path must stay inside the project"},
      {one_project_payload("/home/dev/shop", R"({"relative_path":"/etc/.env","environment_name":"x","entries":[]})"),
       "target env file path must be relative to the project"},
      {one_project_payload("/home/dev/shop", R"({"relative_path":"notes.txt","environment_name":"x","entries":[]})"),
       "target file must be named .env, .env.example, or .env.<mode>"},
  };
  const std::string before = w.dump();
  for (const Case& c : cases) {
    const std::string path = w.path("unsafe.bundle");
    write_reference_bundle(w, path, "pw", c.payload);
    // The seeded project sits at /home/dev/shop, so for the last three cases replace has a
    // matching project that must survive.
    EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", "replace"))), c.expected)
        << c.payload;
    EXPECT_EQ(w.dump(), before) << c.payload;
  }
  // Every writing mode refuses; the preview only reads, so it answers.
  const std::string path = w.path("unsafe.bundle");
  // Index 3 is the path that climbs out of the project. The file is written anew because the loop
  // left the last case's bundle at this path.
  write_reference_bundle(w, path, "pw", cases[3].payload);
  for (const std::string mode : {"new", "duplicate", "merge"}) {
    EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", mode))), cases[3].expected);
  }
  EXPECT_TRUE(import_encrypted_bundle(*w.state, import_request(path, "pw", "preview")).ok());
  EXPECT_EQ(w.dump(), before);
}

// Rows of a bundle become lines when a file is written from them ("Create from example" with
// placeholders, "Add missing keys"): a key our parser would not read back as itself would turn
// into a live line, or into another key.
TEST(ImportEncryptedBundle, KeysTheParserWouldNotReadBackAreRefusedByNameAndNothingIsImported) {
  Workspace w;
  seed_existing_shop(w);
  struct Case {
    std::string key_json;
    std::string expected;
  };
  const Case cases[] = {
      {R"("DB_URL=postgres://x\nZ")", "Invalid env key: DB_URL***"},
      {R"("NODE_OPTIONS=--require /tmp/x.js #")", "Invalid env key: NODE_OPTIONS***"},
      {R"("K=B")", "Invalid env key: K***"},
      {R"("# C")", "Invalid env key: ***"},
      {R"("")", "Invalid env key: "},
      {R"(" PADDED")", "Invalid env key: ***"},
  };
  const std::string before = w.dump();
  for (const Case& c : cases) {
    // A valid entry comes first, so the test also shows that one bad key stops the import of the
    // good ones around it.
    const std::string files = R"({"relative_path":".env","environment_name":"default","entries":[)"
                              R"({"key_name":"GOOD","value":"1","line_number":1},)"
                              R"({"key_name":)" +
                              c.key_json + R"(,"value":"CHANGE_ME","line_number":2}]})";
    const std::string path = w.path("crafted.bundle");
    write_reference_bundle(w, path, "pw", one_project_payload("/home/dev/shop", files));
    for (const std::string mode : {"new", "merge", "replace"}) {
      EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", mode))), c.expected)
          << c.key_json << " " << mode;
    }
    // Compared once after the three modes; a row left behind by one of them would still be in the
    // dump.
    EXPECT_EQ(w.dump(), before) << c.key_json;
  }
}

TEST(ImportEncryptedBundle, ModeIsCheckedBeforeTheFileAndTheLockBeforeEverything) {
  Workspace w;
  // The bundle does not exist, so getting the mode text instead of a file error shows which check
  // runs first. "Preview" and " new" show that modes are matched exactly, with no case folding or
  // trimming.
  for (const std::string mode : {"Preview", " new", "", "update"}) {
    EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(w.path("absent"), "pw", mode))),
              "import mode must be preview, new, duplicate, merge, or replace")
        << mode;
  }
  EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(w.path("absent"), "pw", "preview"))),
            "io error: No such file or directory (os error 2)");
  // The explicit length 2 keeps the NUL in the string; built from a plain literal it would end
  // before the NUL and the path would be just "a".
  EXPECT_EQ(
      error_text(import_encrypted_bundle(*w.state, import_request(w.path("a") + std::string("\0b", 2), "pw", "new"))),
      "io error: file name contained an unexpected NUL byte");
  // A FIFO is refused at once instead of blocking the import.
  ASSERT_EQ(mkfifo(w.path("fifo").c_str(), 0600), 0);
  // rfind with position 0 is a "starts with" test. The part after the prefix is left open.
  EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(w.path("fifo"), "pw", "preview")))
                .rfind("io error: ", 0),
            0u);
  // Dropping the key locks the workspace. This comes last, since the calls above need the key; the
  // same absent path that gave "os error 2" now gives the lock error.
  w.state->key.reset();
  EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(w.path("absent"), "pw", "preview"))),
            "workspace is locked");
}

TEST(ImportEncryptedBundle, AnEmptyProjectListAnswersAnEmptySummaryAndWritesNothing) {
  Workspace w;
  const std::string path = w.path("empty.bundle");
  // The passphrase is empty on both sides, so this also shows that an empty one is accepted.
  write_reference_bundle(w, path, "", R"({"projects":[]})");
  const std::string before = w.dump();
  EXPECT_EQ(error_text(import_encrypted_bundle(*w.state, import_request(path, "", "replace"))),
            R"(ok: {"format":"mirovan.encrypted_bundle","bundle_version":1,"projects":[]})");
  EXPECT_EQ(w.dump(), before);
}

TEST(EncryptedBundle, ValuesSurviveARoundTripUnchanged) {
  // The values carry characters that mean something in env files or JSON: "=", "#", quotes,
  // backslashes, line breaks. The index matters: the empty value becomes K0 and "changeme" becomes
  // K7, which the flag checks at the end rely on.
  const std::vector<std::string> values = {"",
                                           "a=b",
                                           "x # y",
                                           "\"double\" 'single'",
                                           "back\\slash\\",
                                           "tab\there\nnewline",
                                           "non-ASCII: \u00e9 \u65e5\u672c \U0001F389",
                                           "changeme"};
  Workspace source;
  SeedFile file{"f1", ".env", "default", {}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Line numbers run from 1 in the order of the list, so stored_values returns the entries in
    // that same order.
    file.entries.push_back({"K" + std::to_string(i), values[i], static_cast<std::int64_t>(i + 1)});
  }
  source.add_project("p1", "Values", "/v", {file});
  const std::string path = source.path("values.bundle");
  ExportBundleRequest request;
  request.project_id = "p1";
  request.export_path = path;
  request.passphrase = "round trip";
  ASSERT_TRUE(export_encrypted_bundle(*source.state, request).ok());

  Workspace target;
  // The target is empty, so merge creates the project, and the id query below yields exactly one
  // id.
  ASSERT_TRUE(import_encrypted_bundle(*target.state, import_request(path, "round trip", "merge")).ok());
  std::string expected;
  for (std::size_t i = 0; i < values.size(); ++i) expected += "K" + std::to_string(i) + "=" + values[i] + "\n";
  EXPECT_EQ(stored_values(target, target.column("SELECT id FROM projects"), ".env"), expected);
  // Flags are worked out for the plain value: just the empty string counts as empty, and just
  // "changeme" as a placeholder.
  EXPECT_EQ(target.column("SELECT key_name FROM env_entries WHERE is_empty = 1"), "K0");
  EXPECT_EQ(target.column("SELECT key_name FROM env_entries WHERE is_placeholder = 1"), "K7");
}

TEST(ImportBundleRequest, IsReadWithItsOwnDescription) {
  // Members come in another order than the struct's, and the empty passphrase is accepted by the
  // reader.
  auto request = read_json_text(R"({"mode":"merge","bundle_path":"/b","passphrase":""})", read_import_bundle_request);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->mode, "merge");
  // An array is an allowed form too, but it needs three elements. The column is that of the
  // closing bracket, the 11th character.
  EXPECT_EQ(read_json_text("[\"/b\",\"pw\"]", read_import_bundle_request).error().text,
            "invalid length 2, expected struct ImportBundleRequest with 3 elements at line 1 column 11");
  EXPECT_EQ(read_json_text("true", read_import_bundle_request).error().text,
            "invalid type: boolean `true`, expected struct ImportBundleRequest at line 1 column 4");
}

}  // namespace
}  // namespace mirovan

namespace mirovan {
namespace {

using testing::kMiB;
using testing::peak_growth;

TEST(ImportEncryptedBundle, AFileOverTheSizeLimitIsRefusedBeforeItIsRead) {
  Workspace w;
  const std::string path = w.path("huge.bundle");
  // Sparse: the size is there without the bytes.
  write_text(path, "{");
  // One byte over the limit, the smallest size that must be refused.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxBundleBytes + 1)), 0);
  const std::string before = w.dump();
  std::string reply;
  const std::size_t growth = peak_growth(
      [&] { reply = error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", "preview"))); });
  EXPECT_EQ(reply, "io error: bundle file is larger than 256 MiB; refusing to read it");
  // Reading the file would cost more than 256 MiB, so growth below 16 MiB shows that the size was
  // checked first.
  EXPECT_LT(growth, 16 * kMiB);
  EXPECT_EQ(w.dump(), before);
}

TEST(ImportEncryptedBundle, ALargeJunkMemberCostsASmallMultipleOfTheFile) {
  Workspace w;
  const std::string good = export_shop_bundle(w.path("good.bundle"), "pw");
  // Twenty million ignored values after the last member: some 40 MB of file.
  constexpr std::size_t kValues = 20'000'000;
  // Cuts off the closing brace so that another member can follow the last one; the brace is put
  // back after the array.
  std::string bundle = good.substr(0, good.rfind('}'));
  // Room for the final text, so the appends do not reallocate: the opening takes 14 bytes, the
  // other values 2 each, the end 3, which makes 2 * kValues + 15.
  bundle.reserve(bundle.size() + 2 * kValues + 16);
  bundle += ",\n  \"junk\": [0";
  for (std::size_t k = 1; k < kValues; ++k) bundle += ",0";
  bundle += "]\n}";
  const std::string path = w.path("junk.bundle");
  write_text(path, bundle);

  struct Case {
    const char* passphrase;
    const char* expected;
  };
  // The wrong passphrase stops at decryption, the right one goes on to the payload. The summary is
  // the usual one, so the unknown member is skipped and not refused.
  const Case cases[] = {{"wrong", "crypto error"}, {"pw", kShopSummary}};
  for (const Case& c : cases) {
    std::string reply;
    // The result lives and dies inside the measured call, so its memory counts towards the growth.
    // There is no "ok: " prefix here, so the summary is compared as it stands.
    const std::size_t growth = peak_growth([&] {
      auto result = import_encrypted_bundle(*w.state, import_request(path, c.passphrase, "preview"));
      reply = result.ok() ? write_bundle_import_summary(result.value()) : app_error_to_string(result.error());
    });
    EXPECT_EQ(reply, c.expected);
    // The file's text and what the payload keeps, beside the key derivation's own memory.
    EXPECT_LT(growth, 3 * bundle.size() + 48 * kMiB) << c.passphrase;
  }
}

TEST(ImportEncryptedBundle, ALargeCiphertextOfTheWrongFormIsRefusedWithoutDecodingIt) {
  Workspace w;
  const std::string good = export_shop_bundle(w.path("good.bundle"), "pw");
  struct Case {
    const char* name;
    std::function<void(BundleEnvelope&)> edit;
    const char* expected;
  };
  // The length 40 MiB is a multiple of four, so a run of 'A' is valid Base64 and the refusal in
  // the last three cases must come from the algorithm, nonce or format. '!' is outside the Base64
  // alphabet, so the first case fails on the ciphertext itself.
  const Case cases[] = {
      {"not Base64", [](BundleEnvelope& e) { e.ciphertext.assign(40 * kMiB, '!'); }, "invalid base64 data"},
      {"other algorithm",
       [](BundleEnvelope& e) {
         e.ciphertext.assign(40 * kMiB, 'A');
         e.algorithm = "AES-128-GCM";
       },
       "crypto error"},
      {"short nonce",
       [](BundleEnvelope& e) {
         e.ciphertext.assign(40 * kMiB, 'A');
         e.nonce = encode_base64("short");
       },
       "crypto error"},
      {"other format",
       [](BundleEnvelope& e) {
         e.ciphertext.assign(40 * kMiB, 'A');
         e.format = "zip";
       },
       "unsupported bundle format"},
  };
  for (const Case& c : cases) {
    const std::string path = w.path("bad.bundle");
    // Starts from the small good bundle each time, so edits do not add up and the file is little
    // more than the 40 MiB member.
    const std::string text = with_member(good, c.edit);
    write_text(path, text);
    std::string reply;
    const std::size_t growth = peak_growth(
        [&] { reply = error_text(import_encrypted_bundle(*w.state, import_request(path, "pw", "preview"))); });
    EXPECT_EQ(reply, c.expected) << c.name;
    // The file and the one copy of the member, and neither decoded bytes nor a derived key.
    EXPECT_LT(growth, 3 * text.size() + 16 * kMiB) << c.name;
  }
}

}  // namespace
}  // namespace mirovan
