// One file below a project root, reached without following any link below the root: the root
// is opened by its path (a root that is itself a link is followed, as the scan does), then each
// folder on the way with openat(O_NOFOLLOW | O_DIRECTORY). Every read, write and removal then
// goes through the open folder, so a folder swapped for a link, before or during a command,
// cannot lead a byte outside the project.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/regular_file.hpp"
#include "platform/unique_fd.hpp"
#include "shared/result.hpp"

namespace mirovan {

enum class MissingFolders {
  Absent,  // a missing folder on the way means the file is absent
  Create,  // missing folders are made (0777 less the umask) and opened the same way
};

class ProjectFile {
 public:
  // `relative_path` is "/"-separated; empty components are skipped; "." and ".." are refused with
  // "target env file path must stay inside the project". A link on the way (the file's own name
  // excepted) is refused with "{path} is a symbolic link; refusing to write outside the project".
  // A root that cannot be opened, or a missing folder, leaves the file unreachable under
  // MissingFolders::Absent; any other failure is Io.
  static Result<ProjectFile> open(std::string_view root_path, std::string_view relative_path,
                                  MissingFolders missing = MissingFolders::Absent);

  ProjectFile(ProjectFile&&) noexcept = default;
  ProjectFile& operator=(ProjectFile&&) noexcept = default;
  ~ProjectFile() = default;

  // The path below the root as given, for messages.
  const std::string& relative_path() const { return relative_path_; }
  // False when the root or a folder on the way does not exist.
  bool reachable() const { return reachable_; }

  // The file's bytes, or none when it does not exist (nor a folder on the way). A link at the
  // file is refused with the link message; a folder is Io EISDIR; a FIFO or device is Io.
  Result<std::optional<RegularFileContent>> read(std::size_t max_bytes = kNoSizeLimit) const;
  // Anything at the file's name, a dangling link included.
  Result<bool> taken() const;
  // Writes the file atomically inside its folder; an unreachable file fails with Io ENOENT. When
  // a folder on the way (the root included) no longer stands where it was reached, the write is
  // undone once it is in place and fails with "{path} was moved out of the project while it was
  // written; the write was undone".
  Status write(std::string_view bytes, AtomicWriteOptions options = {}) const;
  // Keeps the file standing at the name under a second name in its folder until the returned
  // keeper goes (atomic_file.hpp); none when nothing stands there. The keeper must not outlive
  // this object.
  Result<std::optional<KeptFile>> keep() const;
  // Removes whatever is at the file's name; false when that failed (nothing at it counts as done).
  bool remove() const;
  // Removes the folders that open() created, innermost first, where each is still the one made
  // and empty; failures are ignored.
  void remove_created_folders();

 private:
  ProjectFile() = default;
  int folder_fd() const { return folders_.back().get(); }
  // Each open folder is still the entry it was reached through, from the root's path down.
  Status check_still_inside() const;

  std::string root_path_;
  std::string relative_path_;
  std::string name_;                // the file's own name in its folder
  std::vector<UniqueFd> folders_;   // the root, then each folder on the way
  std::vector<std::string> names_;  // each folder's name below the root (folders_[i + 1])
  struct Made {
    std::size_t index;  // into names_
    dev_t device;
    ino_t inode;
  };
  std::vector<Made> created_;
  bool reachable_ = true;
};

// The refusal of a link met on the way to a file below a project root.
AppError symbolic_link_error(std::string_view relative_path);

}  // namespace mirovan
