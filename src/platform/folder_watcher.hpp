// Recursive folder watcher: reports created, modified and removed paths below a root folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shared/result.hpp"

namespace mirovan {

enum class FsChangeKind {
  Create,
  Modify,
  Remove,
  // Notifications were lost (the kernel queue overflowed): anything below the root may have
  // changed. The path is the root.
  Overflow,
};

// Called on the watcher's own thread, one change at a time, with an absolute path.
// Whatever it throws is dropped.
using FsChangeHandler = std::function<void(FsChangeKind kind, const std::string& path)>;

// A running watch. Releasing it stops the notifications and joins the watcher's thread; the
// handler is not called after the destructor returns.
class FolderWatch {
 public:
  struct Impl;
  explicit FolderWatch(std::unique_ptr<Impl> impl);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // False once the root folder itself was removed, moved away or unmounted: no further changes
  // below the root path will be reported.
  bool root_alive() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts watching `root` and every folder below it, except folders named like dependency and
// build trees (".git", "node_modules", ...) and folders reached through symbolic links; all of
// them are watched when it returns. Fails when the root itself cannot be watched; a subfolder that
// cannot be watched is skipped.
Result<std::unique_ptr<FolderWatch>> start_folder_watch(const std::string& root, FsChangeHandler handler);

}  // namespace mirovan
