/*
 * Exports projects as encrypted bundles and checks the reply, the file on disk and the decrypted
 * payload. A test fills a Workspace, mostly through seed_sample, and hands a request to
 * export_encrypted_bundle; run_reference then opens the bundle independently of the exporter. The
 * failure tests compare what stood at the path before and after, and look for leftover temporary
 * files. Two of them install a fault hook for atomic writes, which is shared by the process and
 * has to be cleared before later writes. The last test covers only the decoding of a request.
 */
#include "modules/bundles/bundle_export.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <utility>

#include <gtest/gtest.h>

#include "modules/bundles/bundle_test_support.hpp"
#include "platform/atomic_file.hpp"
#include "shared/base64.hpp"

namespace mirovan {
namespace {

using bundle_testing::run_reference;
using bundle_testing::Workspace;

// A file that cannot be opened gives an empty text, so a match with "earlier" also shows that the
// file is still there.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// All three parameters are strings, so a swapped pair would still compile. The path is copied
// whole, even with a NUL inside.
ExportBundleRequest export_request(const std::string& project_id, const std::string& path,
                                   const std::string& passphrase) {
  ExportBundleRequest request;
  request.project_id = project_id;
  request.export_path = path;
  request.passphrase = passphrase;
  return request;
}

void seed_sample(Workspace& w) {
  w.add_project("p1", "Shop", "/home/dev/shop",
                {{"f2", "apps/web/.env.production", "stale-name", {{"URL", "https://x/\"q\"", 1}}},
                 {"f1", ".env", "default", {{"B", "two", 2}, {"A", "one\\n", 1}}},
                 {"f3", ".env.example", "example", {}}});
  w.add_snapshot_row("p1", "Initial import", "2026-01-01T10:00:00+00:00");
  w.add_snapshot_row("p1", "Value updated", "2026-01-02T10:00:00.5+00:00");
}

TEST(ExportEncryptedBundle, WritesTheEnvelopeByteExactPrivateAndFreshEachTime) {
  Workspace w;
  seed_sample(w);
  const std::string path = w.path("shop.bundle");
  auto reply = export_encrypted_bundle(*w.state, export_request("p1", path, "bundle pass"));
  ASSERT_TRUE(reply.ok()) << app_error_to_string(reply.error());
  EXPECT_EQ(reply.value(), path);
  EXPECT_EQ(write_export_bundle_reply(reply.value()), "\"" + path + "\"");

  const std::string first = read_file(path);
  // The lengths follow from base64: 16 bytes take 22 characters and two signs of padding, 12 bytes
  // take exactly 16 characters. The match spans the whole file, so a changed indent, a reordered
  // member or a newline at the end fails it.
  const std::regex layout(
      "\\{\n"
      "  \"format\": \"mirovan\\.encrypted_bundle\",\n"
      "  \"bundle_version\": 1,\n"
      "  \"algorithm\": \"AES-256-GCM\",\n"
      "  \"kdf\": \"Argon2id\",\n"
      "  \"kdf_salt\": \"([A-Za-z0-9+/]{22}==)\",\n"
      "  \"nonce\": \"([A-Za-z0-9+/]{16})\",\n"
      "  \"ciphertext\": \"([A-Za-z0-9+/=]+)\",\n"
      "  \"tag\": \"([A-Za-z0-9+/]{22}==)\"\n"
      "\\}");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, layout)) << first;
  EXPECT_EQ(decode_base64(match[1].str()).value().size(), 16u);
  EXPECT_EQ(decode_base64(match[2].str()).value().size(), 12u);
  EXPECT_EQ(decode_base64(match[4].str()).value().size(), 16u);

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must give read and write to the owner and
  // nothing to others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Project, passphrase and path are the same as before, so the differences below can only come
  // from a fresh salt and nonce. It also shows that an existing regular file is replaced.
  ASSERT_TRUE(export_encrypted_bundle(*w.state, export_request("p1", path, "bundle pass")).ok());
  const std::string second = read_file(path);
  std::smatch again;
  ASSERT_TRUE(std::regex_match(second, again, layout));
  EXPECT_NE(match[1].str(), again[1].str());
  EXPECT_NE(match[2].str(), again[2].str());
  EXPECT_NE(match[3].str(), again[3].str());
}

TEST(ExportEncryptedBundle, PayloadOpensWithAnIndependentReaderAndMatchesTheProject) {
  Workspace w;
  seed_sample(w);
  // Taken before the export, to be compared with the database at the end.
  const std::string before = w.dump();
  const std::string path = w.path("shop.bundle");
  // The passphrase goes beyond ASCII, so the exporter and the reader must derive the key from the
  // same bytes.
  ASSERT_TRUE(export_encrypted_bundle(*w.state, export_request("p1", path, "p\u00e4ss w\u00f6rd")).ok());

  auto decrypted = run_reference({"decrypt", path, "p\u00e4ss w\u00f6rd"});
  ASSERT_EQ(decrypted.status, 0);
  // Files by relative path, entries by line number, names computed from the path, snapshots newest first.
  EXPECT_EQ(decrypted.out,
            "{\"projects\":[{\"name\":\"Shop\",\"root_path\":\"/home/dev/shop\",\"env_files\":["
            "{\"relative_path\":\".env\",\"environment_name\":\"default\",\"entries\":["
            "{\"key_name\":\"A\",\"value\":\"one\\\\n\",\"line_number\":1},"
            "{\"key_name\":\"B\",\"value\":\"two\",\"line_number\":2}]},"
            "{\"relative_path\":\".env.example\",\"environment_name\":\"example\",\"entries\":[]},"
            "{\"relative_path\":\"apps/web/.env.production\",\"environment_name\":\"production\",\"entries\":["
            "{\"key_name\":\"URL\",\"value\":\"https://x/\\\"q\\\"\",\"line_number\":1}]}],"
            "\"snapshots\":["
            "{\"reason\":\"Value updated\",\"created_at\":\"2026-01-02T10:00:00.5+00:00\"},"
            "{\"reason\":\"Initial import\",\"created_at\":\"2026-01-01T10:00:00+00:00\"}]}]}");
  // A wrong passphrase must make the reader fail, not print a damaged payload.
  EXPECT_NE(run_reference({"decrypt", path, "other"}).status, 0);
  EXPECT_EQ(w.dump(), before);  // the export only reads
}

// A project without files or snapshots still writes both lists as [], so a reader finds the same
// members as in a full bundle.
TEST(ExportEncryptedBundle, EmptyProjectAndEmptyPassphraseGiveEmptyListsThatOpen) {
  Workspace w;
  w.add_project("p1", "Bare", "/bare", {});
  const std::string path = w.path("bare.bundle");
  ASSERT_TRUE(export_encrypted_bundle(*w.state, export_request("p1", path, "")).ok());
  auto decrypted = run_reference({"decrypt", path, ""});
  ASSERT_EQ(decrypted.status, 0);
  EXPECT_EQ(decrypted.out, R"({"projects":[{"name":"Bare","root_path":"/bare","env_files":[],"snapshots":[]}]})");
}

TEST(ExportEncryptedBundle, FailuresWriteNothingAndKeepAnEarlierBundle) {
  Workspace w;
  seed_sample(w);
  const std::string path = w.path("kept.bundle");
  { std::ofstream(path) << "earlier"; }

  auto unknown = export_encrypted_bundle(*w.state, export_request("nope", path, "x"));
  EXPECT_EQ(app_error_to_string(unknown.error()), "database error: Query returned no rows");
  // The export does not create missing parent folders; the check after it makes sure that not even
  // the first of them appeared.
  auto missing_folder = export_encrypted_bundle(*w.state, export_request("p1", w.path("no/such/b.bundle"), "x"));
  EXPECT_EQ(app_error_to_string(missing_folder.error()), "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(w.path("no")));
  // The explicit length keeps the NUL in the path. Passed on as a C string, the path would end
  // there and name kept.bundle itself, so the export has to refuse it.
  auto nul = export_encrypted_bundle(*w.state, export_request("p1", path + std::string("\0x", 2), "x"));
  EXPECT_EQ(nul.error().kind, ErrorKind::Io);
  // A folder at the path cannot be replaced: the failure leaves it and the earlier bundle alone.
  std::filesystem::create_directory(w.path("folder.bundle"));
  EXPECT_EQ(export_encrypted_bundle(*w.state, export_request("p1", w.path("folder.bundle"), "x")).error().kind,
            ErrorKind::Io);
  EXPECT_TRUE(std::filesystem::is_directory(w.path("folder.bundle")));
  // A write that fails at its last step leaves the earlier bundle whole and no temporary file.
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) { return step == AtomicWriteStep::Rename ? EIO : 0; });
  // The hook returns an errno for the step it is asked about and 0 to let a step go on. Here
  // everything up to the rename succeeds, and the rename then reports EIO, error 5.
  auto failed_write = export_encrypted_bundle(*w.state, export_request("p1", path, "x"));
  // Cleared before any check, so that the hook does not reach later writes.
  set_atomic_write_fault_for_testing(nullptr);
  EXPECT_EQ(app_error_to_string(failed_write.error()), "io error: Input/output error (os error 5)");
  // Covers the failures above as well, since the file is written only once, at the start.
  EXPECT_EQ(read_file(path), "earlier");
  for (const auto& entry : std::filesystem::directory_iterator(w.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".mirovan-write-")) << entry.path();
  }

  // Dropping the key locks the workspace. It comes last because the cases above need the key to
  // get as far as their own errors.
  w.state->key.reset();
  EXPECT_EQ(app_error_to_string(export_encrypted_bundle(*w.state, export_request("p1", path, "x")).error()),
            "workspace is locked");
  EXPECT_EQ(read_file(path), "earlier");
}

// No file of ours is left in the export folder.
void expect_no_temporary_file(const Workspace& w) {
  // Looks only at the top level of the workspace folder, where the tests that call this put their
  // bundles.
  for (const auto& entry : std::filesystem::directory_iterator(w.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".mirovan-write-")) << entry.path();
  }
}

// What stands at a path, never followed: its kind and its inode.
std::pair<mode_t, ino_t> entry_at(const std::string& path) {
  // lstat describes a link itself and not its target. The inode tells the same file from a new one
  // of the same kind; if the call fails, the check is recorded and the pair stays zero.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {info.st_mode & S_IFMT, info.st_ino};
}

// A Unix socket bound at `path`, listening while the test runs.
struct BoundSocket {
  explicit BoundSocket(const std::string& path) : fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, so a temporary folder with a long name is reported here.
    // The copy below is bounded by the same size and takes the closing NUL along when the path
    // fits.
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(fd, 1), 0);
  }
  // Closing the descriptor does not remove the socket's entry from the folder; that stays until it
  // is deleted.
  ~BoundSocket() { ::close(fd); }
  // Owned by this object, which is built in place and not copied, as a copy would close the same
  // descriptor again.
  int fd;
};

// A FIFO, a socket or a link at the export path belongs to some other program: the export
// leaves it, and whatever a link leads to, as it is and writes nothing, not even a temporary file.
TEST(ExportEncryptedBundle, AnythingButARegularFileAtThePathIsLeftAsItIsAndNothingIsWritten) {
  Workspace w;
  seed_sample(w);
  const std::string fifo = w.path("pipe.bundle");
  // Nothing reads this FIFO, so an export that simply opened it for writing would block instead of
  // returning an error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket = w.path("socket.bundle");
  BoundSocket bound(socket);
  const std::string target = w.path("target.bundle");
  { std::ofstream(target) << "earlier"; }
  const std::string link = w.path("link.bundle");
  std::filesystem::create_symlink(target, link);
  const std::string dangling = w.path("dangling.bundle");
  // A check that follows links would find nothing at this path and take it for free, so the link
  // itself has to be noticed.
  std::filesystem::create_symlink(w.path("nowhere.bundle"), dangling);

  for (const std::string& path : {fifo, socket, link, dangling}) {
    const auto before = entry_at(path);
    auto reply = export_encrypted_bundle(*w.state, export_request("p1", path, "x"));
    ASSERT_FALSE(reply.ok()) << path;
    EXPECT_EQ(app_error_to_string(reply.error()), "io error: " + path + " is not a regular file; nothing was written");
    // A rename over the entry would change its kind and inode even if the reply were an error.
    EXPECT_EQ(entry_at(path), before) << path;
  }
  // A write through the link would show up here, and one through the dangling link would create
  // the file checked next.
  EXPECT_EQ(read_file(target), "earlier");
  EXPECT_FALSE(std::filesystem::exists(w.path("nowhere.bundle")));
  expect_no_temporary_file(w);
  // A regular file there is replaced as before.
  ASSERT_TRUE(export_encrypted_bundle(*w.state, export_request("p1", target, "x")).ok());
  EXPECT_TRUE(read_file(target).starts_with("{\n  \"format\": \"mirovan.encrypted_bundle\""));
}

// The file at the path is judged by what the rename displaced, not by a look before it: a FIFO or
// a socket put in place of the earlier bundle after that look, just before the rename, is put back
// and stays.
TEST(ExportEncryptedBundle, AFifoOrSocketSwappedInBeforeTheRenameIsPutBack) {
  Workspace w;
  seed_sample(w);
  const std::string path = w.path("swapped.bundle");
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "socket");
    // In the second round the FIFO of the first still stands here, and opening it to write
    // "earlier" would block.
    std::filesystem::remove(path);
    { std::ofstream(path) << "earlier"; }
    // Lives outside the hook so that the socket stays bound until the checks of this round are
    // done.
    std::optional<BoundSocket> bound;
    std::pair<mode_t, ino_t> swapped_in;
    // The hook holds references to locals of this round, so it must be cleared before the round
    // ends. It returns 0 at each step: no error is injected, only the file at the path changes,
    // and the real rename then meets it.
    set_atomic_write_fault_for_testing([&](AtomicWriteStep step) {
      if (step != AtomicWriteStep::Rename) return 0;
      std::filesystem::remove(path);
      if (fifo) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else {
        bound.emplace(path);
      }
      // Recorded at the moment of the swap, so the comparison below shows that this very file came
      // back and not a new one of its kind.
      swapped_in = entry_at(path);
      return 0;
    });
    auto reply = export_encrypted_bundle(*w.state, export_request("p1", path, "x"));
    set_atomic_write_fault_for_testing(nullptr);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(app_error_to_string(reply.error()), "io error: " + path + " is not a regular file; nothing was written");
    // Also proves that the hook ran, as the pair would otherwise still be zero.
    EXPECT_EQ(swapped_in.first, fifo ? S_IFIFO : S_IFSOCK);
    EXPECT_EQ(entry_at(path), swapped_in);
    expect_no_temporary_file(w);
  }
}

// In an object the members may come in any order and an unknown one is ignored; in an array the
// position decides: project_id, export_path, passphrase.
TEST(ExportBundleRequest, IsReadFromAnObjectOrAnArrayWithItsOwnTexts) {
  auto object = read_json_text(R"({"passphrase":"pw","export_path":"/b","project_id":"p","extra":1})",
                               read_export_bundle_request);
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object->project_id, "p");
  EXPECT_EQ(object->export_path, "/b");
  EXPECT_EQ(object->passphrase, "pw");
  auto array = read_json_text(R"(["p","/b","pw"])", read_export_bundle_request);
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->passphrase, "pw");
  // A missing field is noticed only when the object ends, so the error points at the closing
  // brace, the 37th character of this text.
  EXPECT_EQ(read_json_text(R"({"project_id":"p","export_path":"/b"})", read_export_bundle_request).error().text,
            "missing field `passphrase` at line 1 column 37");
  EXPECT_EQ(read_json_text("5", read_export_bundle_request).error().text,
            "invalid type: integer `5`, expected struct ExportBundleRequest at line 1 column 1");
}

}  // namespace
}  // namespace mirovan
