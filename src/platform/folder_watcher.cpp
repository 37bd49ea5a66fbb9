#include "platform/folder_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mirovan {
namespace {

// Reads (IN_ACCESS, IN_OPEN, IN_CLOSE_NOWRITE) are left out on purpose: a rescan reads every env
// file, and counting its reads as changes would make each rescan trigger the next one.
constexpr uint32_t kChangeEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kFolderMask = kChangeEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The root may be given through a symbolic link; everything below it is never followed.
constexpr uint32_t kRootMask = kChangeEvents | IN_ONLYDIR | IN_EXCL_UNLINK;

// Dependency, build and repository folders: large, and never holding a project's own env files.
constexpr std::array<std::string_view, 7> kPrunedNames = {".git",  "dist",   "build",       ".next",
                                                          ".nuxt", "vendor", "node_modules"};

bool is_pruned(std::string_view name) {
  return std::find(kPrunedNames.begin(), kPrunedNames.end(), name) != kPrunedNames.end();
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string child_of(const std::string& parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string out = parent;
  out += '/';
  out += name;
  return out;
}

bool has_prefix_folder(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string normalized_root(const std::string& root) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(root, ec);
  if (ec) p = root;
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

struct PendingMove {
  uint32_t cookie;
  std::string rel;
};

}  // namespace

struct FolderWatch::Impl {
  std::string root;
  FsChangeHandler handler;
  UniqueFd inotify;
  UniqueFd wake;
  int root_wd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> alive{true};
  // Watched folders by watch descriptor, as paths relative to the root ("" is the root).
  std::unordered_map<int, std::string> folders;
  std::thread thread;

  std::string absolute(const std::string& rel) const {
    if (rel.empty()) return root;
    return root == "/" ? root + rel : root + '/' + rel;
  }

  void report(FsChangeKind kind, const std::string& rel) {
    try {
      handler(kind, absolute(rel));
    } catch (...) {
      // The handler's failure stays on its side of the thread edge.
    }
  }

  bool add_watch(const std::string& rel) {
    int wd = inotify_add_watch(inotify.get(), absolute(rel).c_str(), rel.empty() ? kRootMask : kFolderMask);
    // ENOSPC (watch limit), EACCES, or a folder that vanished or became a link: skip it only.
    if (wd < 0) return false;
    folders[wd] = rel;
    return true;
  }

  // Watches `start` (when `watch_start`) and the folders below it. With `report_entries`, every
  // entry found is reported as created: the folder is new, so whatever it already holds was made
  // before its watch existed.
  void walk(const std::string& start, bool watch_start, bool report_entries) {
    if (watch_start && !add_watch(start)) return;
    std::vector<std::string> pending{start};
    while (!pending.empty() && !stopping.load()) {
      std::string rel = std::move(pending.back());
      pending.pop_back();
      int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW);
      int fd = ::open(absolute(rel).c_str(), flags);
      if (fd < 0) continue;
      DIR* dir = fdopendir(fd);
      if (dir == nullptr) {
        ::close(fd);
        continue;
      }
      while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = child_of(rel, name);
        if (report_entries) report(FsChangeKind::Create, child);
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st;
          is_dir = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir && !is_pruned(name) && add_watch(child)) pending.push_back(std::move(child));
      }
      closedir(dir);
    }
  }

  void forget_folder(const std::string& rel) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (it->first != root_wd && has_prefix_folder(it->second, rel)) {
        inotify_rm_watch(inotify.get(), it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void rename_folder(const std::string& from, const std::string& to) {
    for (auto& [wd, rel] : folders) {
      if (wd != root_wd && has_prefix_folder(rel, from)) rel = to + rel.substr(from.size());
    }
  }

  // After lost notifications: watch whatever folders exist now and drop watches on folders that
  // are gone or were moved away.
  void resync() {
    auto before = std::move(folders);
    folders.clear();
    folders[root_wd] = "";
    walk("", false, false);
    for (const auto& [wd, rel] : before) {
      if (!folders.contains(wd)) inotify_rm_watch(inotify.get(), wd);
    }
  }

  void root_gone() { alive.store(false); }

  void handle(const inotify_event& ev, std::optional<PendingMove>& moved_from) {
    // Once the root is gone or moved, paths below the root path no longer name what is watched.
    if (!alive.load()) return;
    if (ev.mask & IN_Q_OVERFLOW) {
      if (moved_from) forget_folder(std::exchange(moved_from, std::nullopt)->rel);
      report(FsChangeKind::Overflow, "");
      if (alive.load()) resync();
      return;
    }
    if (ev.mask & IN_IGNORED) {
      if (ev.wd == root_wd) root_gone();
      folders.erase(ev.wd);
      return;
    }
    bool pairs_with_pending = (ev.mask & IN_MOVED_TO) && moved_from && moved_from->cookie == ev.cookie;
    if (moved_from && !pairs_with_pending) {
      // The folder left the tree: its watches would report paths that no longer exist.
      forget_folder(std::exchange(moved_from, std::nullopt)->rel);
    }
    auto found = folders.find(ev.wd);
    if (found == folders.end()) return;
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // A subfolder's own removal or move is reported through its parent.
      if (ev.wd == root_wd) {
        root_gone();
        if (!(ev.mask & IN_UNMOUNT)) report(FsChangeKind::Remove, "");
      }
      return;
    }
    if (ev.len == 0) return;
    std::string_view name(ev.name, strnlen(ev.name, ev.len));
    std::string rel = child_of(found->second, name);
    bool is_dir = ev.mask & IN_ISDIR;

    if (ev.mask & IN_MOVED_FROM) {
      report(FsChangeKind::Remove, rel);
      if (is_dir) moved_from = PendingMove{ev.cookie, rel};
    } else if (ev.mask & IN_MOVED_TO) {
      report(FsChangeKind::Create, rel);
      if (is_dir) {
        if (pairs_with_pending) {
          std::string from = std::exchange(moved_from, std::nullopt)->rel;
          if (is_pruned(name))
            forget_folder(from);
          else
            rename_folder(from, rel);
        }
        if (!is_pruned(name)) walk(rel, true, true);
      }
    } else if (ev.mask & IN_CREATE) {
      report(FsChangeKind::Create, rel);
      if (is_dir && !is_pruned(name)) walk(rel, true, true);
    } else if (ev.mask & IN_DELETE) {
      report(FsChangeKind::Remove, rel);
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      report(FsChangeKind::Modify, rel);
    }
  }

  // Reads everything queued now. Returns false when the descriptor failed.
  bool drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    std::optional<PendingMove> moved_from;
    bool healthy = true;
    for (;;) {
      ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        healthy = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
      }
      for (char* p = buffer; p < buffer + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        handle(*ev, moved_from);
        p += sizeof(inotify_event) + ev->len;
      }
    }
    // A move whose destination is not in the queue went out of the tree.
    if (moved_from) forget_folder(moved_from->rel);
    return healthy;
  }

  void run() {
    while (!stopping.load()) {
      pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      if ((fds[0].revents & POLLIN) && !drain()) break;
    }
  }
};

FolderWatch::FolderWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FolderWatch::~FolderWatch() {
  impl_->stopping.store(true);
  uint64_t one = 1;
  while (::write(impl_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool FolderWatch::root_alive() const { return impl_->alive.load(); }

Result<std::unique_ptr<FolderWatch>> start_folder_watch(const std::string& root, FsChangeHandler handler) {
  auto impl = std::make_unique<FolderWatch::Impl>();
  impl->root = normalized_root(root);
  impl->handler = std::move(handler);
  impl->inotify = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (impl->inotify.get() < 0) return AppError::io_errno(errno);
  impl->wake = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (impl->wake.get() < 0) return AppError::io_errno(errno);
  impl->root_wd = inotify_add_watch(impl->inotify.get(), impl->root.c_str(), kRootMask);
  if (impl->root_wd < 0) return AppError::io_errno(errno);
  impl->folders[impl->root_wd] = "";
  // Every folder is watched before this returns, so a change right after the start is seen
  // wherever it lies in the tree; a folder made meanwhile is reported when the thread reads its
  // parent's creation event.
  impl->walk("", false, false);
  try {
    FolderWatch::Impl* self = impl.get();
    impl->thread = std::thread([self] { self->run(); });
  } catch (const std::system_error& e) {
    return AppError::io_errno(e.code().value());
  }
  return std::make_unique<FolderWatch>(std::move(impl));
}

}  // namespace mirovan
