// The project scanner on trees built from the fuzz bytes in a temporary folder: nested folders,
// env files and others, dependency folders, FIFOs and links (to a folder and a file outside the
// project, to the root, to "..", dangling, to themselves). A scan never follows a link or blocks,
// and every file it reports is a regular file reached through real folders below the root, read
// whole, hashed and named as it stands, the list sorted by path.
//
// Input: pairs of bytes (operation, name) with file contents taken from the bytes that follow.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "modules/scanner/scanner.hpp"
#include "shared/hash.hpp"

namespace {

namespace fs = std::filesystem;
using mirovan::fuzz::check;

constexpr const char* kNames[] = {
    ".env", ".env.local", ".env.example", ".env.production", ".env.x.local", "a",      "b",        "node_modules",
    ".git", "dist",       "target",       "vendor",          ".env.d",       ".envrc", "\xC3\xA9", "sub"};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];
constexpr const char* kOutsideKey = "OUTSIDE_SECRET";

// Memory-backed when the system has one: a tree is made and removed for every input.
fs::path scratch_folder() {
  std::error_code ignored;
  if (fs::is_directory("/dev/shm", ignored) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

// A folder of its own for one input, removed after it: the project root and a folder outside it.
struct Workspace {
  fs::path base;
  Workspace() {
    std::string pattern = (scratch_folder() / "mirovan-scan-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    base = pattern;
    fs::create_directories(outside() / "deep");
    std::ofstream(outside() / ".env") << kOutsideKey << "=1\n";
    std::ofstream(outside() / "deep" / ".env") << kOutsideKey << "=2\n";
    fs::create_directory(root());
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  fs::path root() const { return base / "root"; }
  fs::path outside() const { return base / "outside"; }
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void build_tree(const fs::path& root, const fs::path& outside, const std::uint8_t* data, std::size_t size) {
  std::vector<fs::path> folders{root};
  std::size_t i = 0;
  for (int ops = 0; ops < 64 && i + 1 < size; ++ops) {
    const std::uint8_t op = data[i] % 8;
    const char* name = kNames[data[i + 1] % kNameCount];
    i += 2;
    const fs::path at = folders.back() / name;
    std::error_code ignored;
    switch (op) {
      case 0:  // a folder, entered
        if (folders.size() < 8 && fs::create_directory(at, ignored)) folders.push_back(at);
        break;
      case 1:  // back up one folder
        if (folders.size() > 1) folders.pop_back();
        break;
      case 2:
      case 3: {  // a file whose content is the next bytes, up to a 0xFF byte or 64 bytes
        std::string content;
        while (i < size && content.size() < 64 && data[i] != 0xFF) content += static_cast<char>(data[i++]);
        if (i < size) ++i;
        // The outside key marks what must never be read; a file of the project may not hold it.
        if (content.find(kOutsideKey) != std::string::npos) break;
        // Never through a link made before, and never waiting on a FIFO.
        const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) break;
        check(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()), "a file is written");
        ::close(fd);
        break;
      }
      case 4: fs::create_directory_symlink(outside, at, ignored); break;
      case 5: fs::create_symlink(outside / ".env", at, ignored); break;
      case 6: {
        const char* targets[] = {"..", ".", "/", "nowhere", name};
        fs::create_symlink(targets[(i < size ? data[i] : 0) % 5], at, ignored);
        break;
      }
      case 7: mkfifo(at.c_str(), 0600); break;
    }
  }
}

// `files` are the scan's files, or with `not_files` the entries it found named like env files that
// are not regular files.
void check_scan(const fs::path& root, const std::vector<mirovan::ScannedEnvFile>& files, bool not_files = false) {
  for (std::size_t k = 0; k < files.size(); ++k) {
    const mirovan::ScannedEnvFile& file = files[k];
    const std::string& relative = file.relative_path;
    if (k > 0 && !not_files) {
      check(files[k - 1].relative_path < relative, "files are sorted by path, each once", relative);
    }
    check(!relative.empty() && relative.front() != '/', "a path is relative", relative);
    // Every folder on the way is a real folder, the file a regular file: nothing through a link.
    fs::path walked = root;
    std::string_view rest = relative;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string component(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
      check(!component.empty() && component != "." && component != "..", "components are plain names", relative);
      walked /= component;
      struct stat info {};
      check(lstat(walked.c_str(), &info) == 0, "every component exists", relative);
      if (rest.empty()) {
        check(S_ISREG(info.st_mode) != not_files, "a scanned file is a regular file", relative);
      } else {
        check(S_ISDIR(info.st_mode), "a scanned file's folders are real folders", relative);
      }
    }
    if (file.read) {
      check(file.file_hash == mirovan::sha256_hex(read_all(walked)), "the hash is of the file's bytes", relative);
    } else {
      check(file.file_hash.empty() && file.parsed.entries.empty() && file.parsed.issues.size() == 1 &&
                file.parsed.issues.front().issue_type == mirovan::kNotReadIssueType,
            "a file not read holds nothing but the reason", relative);
    }
    check(!not_files || !file.read, "an entry that is not a file is never read", relative);
    check(file.environment_name == mirovan::environment_name_for_path(relative), "the name follows the path", relative);
    for (const auto& entry : file.parsed.entries) {
      check(entry.key != kOutsideKey, "nothing outside the project is read", relative);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Workspace workspace;
  build_tree(workspace.root(), workspace.outside(), data, size);
  auto scanned = mirovan::scan_project_folder(workspace.root().string());
  if (scanned.ok()) {
    check_scan(workspace.root(), scanned.value().files);
    check_scan(workspace.root(), scanned.value().not_files, true);
  }
  return 0;
}
