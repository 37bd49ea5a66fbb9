// The one file writer of every rewrite and export: the bytes go to a temporary file in the
// target's folder (its name never contains ".env", so neither a scan nor the watcher takes a
// leftover for an env file), created readable by this user alone, fsynced and renamed into
// place; bits that open the file to others are set only once it stands at its name, on the
// descriptor still open; then the folder is fsynced. A crash or a full disk leaves the old file
// or the new one, never a truncated one, and no copy of the new bytes readable by others; the
// temporary file is removed on every failure. While a write is under way its process holds a
// lock on its temporary file, so one left by a killed process is told apart and removed by the
// next scan or write in its folder.
//
// Everything happens relative to an open folder: inside a project that folder was reached
// without following any link (platform/project_tree.hpp), so the write cannot leave it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"
#include "shared/result.hpp"

namespace mirovan {

enum class AtomicWriteMode {
  // Replace the file, keeping its permission bits, or create it when it does not exist.
  ReplaceOrCreate,
  // Create a new file; an existing file (or link) at the path fails with EEXIST and is left alone.
  CreateNew,
  // As ReplaceOrCreate, but only ever in place of a regular file: anything else standing at the
  // path (a link, whatever it leads to, a folder, a FIFO, a socket, a device) is left as it is,
  // nothing is written and the write fails with an Io error naming the path. The verdict is on
  // what the rename displaced, so a swap made after the check cannot slip through.
  ReplaceFileOrCreate,
};

struct AtomicWriteOptions {
  AtomicWriteMode mode = AtomicWriteMode::ReplaceOrCreate;
  // Permission bits of a newly created file, before the process umask.
  mode_t new_file_mode = 0666;
  // Set to true once the new bytes are in place at the path, even when the folder sync that
  // follows fails: a caller that puts the disk back must then do so.
  bool* placed = nullptr;
  // Nonzero: the file gets exactly these permission bits, whatever it had and whatever the umask.
  mode_t exact_mode = 0;
  // Called right after the rename: an error undoes the write (the replaced file's bytes and bits
  // are put back, or the new file removed) and is the write's error.
  std::function<Status()> check_placed = {};
};

// Writes `name` inside the open folder `folder_fd`. Every failure is Io with the system's message.
Status write_file_atomically_at(int folder_fd, const std::string& name, std::string_view bytes,
                                AtomicWriteOptions options = {});
// The same for a path outside any project (an export or an install the user chose), whose
// folder is opened by its path.
Status write_file_atomically(const std::string& path, std::string_view bytes, AtomicWriteOptions options = {});

// The file standing at a name of an open folder, kept under a second name beside it until the
// write over it is known to stay: a hard link, so nothing is copied and no space is taken, and
// the write is taken back by one rename. The second name is a write leftover's and is locked
// while it is held, like a temporary file: no scan lists it, and one left by a killed process
// is removed by the next scan or write in its folder. The folder must outlive the keeper.
class KeptFile {
 public:
  // None when nothing stands at `name`. A link, a folder or anything but a regular file fails
  // with Io "not a regular file"; a file system without hard links with Io EPERM (or its own
  // errno), so the caller can tell it from a full folder.
  static Result<std::optional<KeptFile>> keep(int folder_fd, const std::string& name);

  KeptFile(KeptFile&& other) noexcept;
  KeptFile& operator=(KeptFile&&) = delete;
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  // Drops the second name unless the file was put back.
  ~KeptFile();

  // Whether the kept file is the one a read saw (RegularFileContent's device and inode).
  bool is(std::uint64_t device, std::uint64_t inode) const;
  // Renames the kept file back to its name, over whatever stands there now; then nothing is kept.
  Status put_back();

 private:
  KeptFile() = default;
  int folder_fd_ = -1;
  std::string name_;
  std::string second_name_;  // empty once put back or dropped
  UniqueFd lock_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// True for exactly the names the writer gives its temporary files and the second names of kept
// files.
bool is_write_leftover_name(std::string_view name);
// Removes `name` from the open folder when it is one of our leftovers, a regular file of this
// user, whose writer is gone: no process holds its lock (on a file system without locks, it is
// untouched for a minute or more).
void remove_stale_write_leftover(int folder_fd, const char* name);

// Test seam: the steps of one write (and of keeping and putting back a file), and a hook that
// may fail any of them with an errno value (0 lets the step run). Not thread-safe; for tests only.
enum class AtomicWriteStep { CreateTemp, Write, SyncFile, Close, Rename, SetMode, SyncFolder, Chown, Keep, PutBack };
using AtomicWriteFault = std::function<int(AtomicWriteStep)>;
void set_atomic_write_fault_for_testing(AtomicWriteFault fault);

}  // namespace mirovan
