/*
 * Walks from a project root to one file's folder a component at a time, keeping the folders on the
 * way open, and works on the file relative to the last of them. open() comes first and fills the
 * parallel lists of descriptors and names that the other methods share. read(), taken(), keep()
 * and remove() need just the last descriptor, while write() by default also rechecks the whole
 * chain through check_still_inside().
 */
#include "platform/project_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirovan {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Examines the entry itself, not its target; a failed lookup counts as no link. The call may
// overwrite errno, so callers save it first.
bool is_link(int at, const std::string& name) {
  struct stat info {};
  return ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Puts a slash only between parts: "" and "a" give "a", then "a" and "b" give "a/b".
std::string joined(std::string_view so_far, std::string_view name) {
  std::string out(so_far);
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

}  // namespace

AppError symbolic_link_error(std::string_view relative_path) {
  return AppError::message(std::string(relative_path) + " is a symbolic link; refusing to write outside the project");
}

Result<ProjectFile> ProjectFile::open(std::string_view root_path, std::string_view relative_path,
                                      MissingFolders missing) {
  // c_str() would end at an embedded NUL, and the system would then open a shorter name than the
  // one checked here.
  if (root_path.find('\0') != std::string_view::npos || relative_path.find('\0') != std::string_view::npos) {
    return AppError::io_message("file name contained an unexpected NUL byte");
  }
  std::vector<std::string> components;
  // For example, "a//b/c.env" splits into "a", "b" and "c.env"; the empty piece between the two
  // slashes is dropped.
  for (std::string_view rest = relative_path; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (component.empty()) continue;
    if (component == "." || component == "..") {
      return AppError::message("target env file path must stay inside the project");
    }
    components.emplace_back(component);
  }
  // A name with a trailing slash can only be a folder.
  if (components.empty() || relative_path.ends_with('/')) return AppError::io_errno(EISDIR);

  ProjectFile file;
  file.root_path_ = std::string(root_path);
  file.relative_path_ = std::string(relative_path);
  // The last component is the file and those left are folders to walk. This relies on the empty
  // check above, since back() needs an element.
  file.name_ = std::move(components.back());
  components.pop_back();

  UniqueFd root(::open(std::string(root_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    if (missing == MissingFolders::Absent && (errno == ENOENT || errno == ENOTDIR)) {
      // folders_ is still empty here, so folder_fd() must not be called without testing reachable_
      // first.
      file.reachable_ = false;
      return file;
    }
    return AppError::io_errno(errno);
  }
  file.folders_.push_back(std::move(root));

  // A failure part-way leaves no folder that this call made.
  auto fail = [&file](AppError error) {
    file.remove_created_folders();
    return error;
  };
  std::string so_far;
  for (std::string& name : components) {
    so_far = joined(so_far, name);
    const int at = file.folders_.back().get();
    bool made = false;
    int fd = ::openat(at, name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && missing == MissingFolders::Create) {
      if (::mkdirat(at, name.c_str(), 0777) == 0) {
        // EEXIST means that someone else made the folder since the failed openat. It is used, but
        // not recorded as made, so a cleanup leaves it alone.
        made = true;
      } else if (errno != EEXIST) {
        return fail(AppError::io_errno(errno));
      }
      // The same flags apply again, so a link put at the name after mkdirat is still refused.
      fd = ::openat(at, name.c_str(), kFolderFlags);
    }
    if (fd < 0) {
      const int err = errno;
      // With these flags a link can show up as ENOTDIR, which a plain file in the way gives too;
      // is_link() tells the two apart.
      if ((err == ELOOP || err == ENOTDIR) && is_link(at, name)) return fail(symbolic_link_error(so_far));
      if (missing == MissingFolders::Absent && (err == ENOENT || err == ENOTDIR)) {
        // folders_ now ends at the deepest folder that did open, which is not the file's own
        // folder, so the flag must block its use.
        file.reachable_ = false;
        return file;
      }
      return fail(AppError::io_errno(err));
    }
    file.folders_.emplace_back(fd);
    // Keeps the lists in step: names_[i] is the entry in folders_[i] that was opened as folders_[i
    // + 1]. For "a/b/c.env", folders_ holds the root, a and b, and names_ holds "a" and "b".
    file.names_.push_back(std::move(name));
    if (made) {
      struct stat info {};
      // The identity is taken from the open descriptor, because the name could already stand for
      // another folder.
      if (::fstat(fd, &info) == 0) file.created_.push_back({file.names_.size() - 1, info.st_dev, info.st_ino});
    }
  }
  return file;
}

Result<std::optional<RegularFileContent>> ProjectFile::read(std::size_t max_bytes) const {
  if (!reachable_) return std::optional<RegularFileContent>{};
  int fd;
  do {
    fd = ::openat(folder_fd(), name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<RegularFileContent>{};
    if (err == ELOOP && is_link(folder_fd(), name_)) return symbolic_link_error(relative_path_);
    return AppError::io_errno(err);
  }
  // read_open_regular_file() leaves the descriptor open, so this owner closes it on each return
  // below.
  UniqueFd owner(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return AppError::io_errno(errno);
  if (S_ISDIR(info.st_mode)) return AppError::io_errno(EISDIR);  // as a plain read of a folder fails
  MV_TRY_ASSIGN(RegularFileContent content, read_open_regular_file(fd, max_bytes));
  return std::optional<RegularFileContent>(std::move(content));
}

Result<bool> ProjectFile::taken() const {
  if (!reachable_) return false;
  struct stat info {};
  if (::fstatat(folder_fd(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return AppError::io_errno(errno);
}

// A check_placed supplied by the caller is kept, and check_still_inside() is then not installed.
Status ProjectFile::write(std::string_view bytes, AtomicWriteOptions options) const {
  if (!reachable_) return AppError::io_errno(ENOENT);
  // Someone who may write in the project can move a folder out of it between the open and the
  // rename: the bytes would then land wherever the folder went.
  if (!options.check_placed) options.check_placed = [this] { return check_still_inside(); };
  return write_file_atomically_at(folder_fd(), name_, bytes, std::move(options));
}

// Compares device and inode of what each name stands for now with the descriptor held since
// open(). The root is looked up with stat, which follows a link just as open() did.
Status ProjectFile::check_still_inside() const {
  auto same = [](const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; };
  struct stat held {};
  struct stat found {};
  bool inside = ::stat(root_path_.c_str(), &found) == 0 && ::fstat(folders_[0].get(), &held) == 0 && same(found, held);
  for (std::size_t i = 0; inside && i < names_.size(); ++i) {
    // For "a/b/c.env", step 0 compares "a" in the root with folders_[1], and step 1 compares "b"
    // in a with folders_[2].
    inside = ::fstatat(folders_[i].get(), names_[i].c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
             ::fstat(folders_[i + 1].get(), &held) == 0 && same(found, held);
  }
  if (inside) return {};
  return AppError::message(relative_path_ + " was moved out of the project while it was written; the write was undone");
}

Result<std::optional<KeptFile>> ProjectFile::keep() const {
  if (!reachable_) return std::optional<KeptFile>();
  return KeptFile::keep(folder_fd(), name_);
}

bool ProjectFile::remove() const {
  if (!reachable_) return true;
  // Without AT_REMOVEDIR a link is removed rather than its target, and a folder at the name makes
  // the call fail.
  return ::unlinkat(folder_fd(), name_.c_str(), 0) == 0 || errno == ENOENT;
}

void ProjectFile::remove_created_folders() {
  // created_ runs from outer to inner, so it is walked backwards: a parent can only be removed
  // once its child is gone.
  for (auto made = created_.rbegin(); made != created_.rend(); ++made) {
    const int parent = folders_[made->index].get();
    const std::string& name = names_[made->index];
    // Only the folder this call made: the name may meanwhile stand for another one.
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode) || info.st_dev != made->device || info.st_ino != made->inode) continue;
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }
  // Makes a second call do nothing.
  created_.clear();
}

}  // namespace mirovan
