/*
 * Puts a layer between SQLite and its default VFS that forwards calls unchanged, except that
 * writes to WAL files return a chosen error code while one is set. Opening a file records whether
 * it is a WAL and attaches the shim's method table, through which later calls reach the real file.
 * FailingWalWrites installs the layer and sets the code for its lifetime. A connection must be
 * opened after the installation for its writes to be affected.
 */
#include "support/failing_wal.hpp"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace mirovan::testing {
namespace {

// Zero means that writes go through. It is atomic because the thread that writes need not be the
// one that sets the code.
std::atomic<int> failing_code{0};
// Set before the shim is registered, so the forwarders below can rely on it; they ignore the VFS
// pointer they are given.
sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs shim_vfs;
sqlite3_io_methods shim_methods;

// The shim's file: the real VFS's file follows it in the same allocation.
struct ShimFile {
  // This must stay the first member: SQLite holds a pointer to it, and the shim's functions cast
  // that pointer back to ShimFile.
  sqlite3_file base;
  sqlite3_file* real;
  bool wal;
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }

// The real method gets the real file and not f, as it expects its own structure behind the
// pointer. The forwarders below follow the same pattern.
int shim_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int shim_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real_of(f)->pMethods->xRead(real_of(f), out, n, at);
}
int shim_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
  // The code is loaded once so that the value tested is the value returned. The return comes
  // before the real write, so none of the data reaches the WAL; other files are written as usual.
  const int code = failing_code.load();
  if (code != 0 && reinterpret_cast<ShimFile*>(f)->wal) return code;
  return real_of(f)->pMethods->xWrite(real_of(f), data, n, at);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int shim_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int shim_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int shim_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int shim_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int shim_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int shim_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int shim_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int shim_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int shim_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
int shim_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), at, n, out);
}
int shim_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), at, p);
}

// SQLite allocates szOsFile bytes for the file, and the real file starts right after the ShimFile.
// With 8-byte pointers a ShimFile takes 24 bytes (two pointers and a padded bool), so the real
// file begins at byte 24.
int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  // SQLite passes this flag when it opens a write-ahead log, so the name need not be examined.
  shim->wal = (flags & SQLITE_OPEN_WAL) != 0;
  const int rc = real_vfs->xOpen(real_vfs, name, shim->real, flags, out_flags);
  // Without methods the file is not closed again, as SQLite asks of a failed open.
  shim->base.pMethods = rc == SQLITE_OK && shim->real->pMethods != nullptr ? &shim_methods : nullptr;
  return rc;
}

int shim_delete(sqlite3_vfs*, const char* name, int sync_dir) { return real_vfs->xDelete(real_vfs, name, sync_dir); }
int shim_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real_vfs->xAccess(real_vfs, name, flags, out);
}
int shim_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return real_vfs->xFullPathname(real_vfs, name, n, out);
}
void* shim_dl_open(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void shim_dl_error(sqlite3_vfs*, int n, char* out) { real_vfs->xDlError(real_vfs, n, out); }
// This is a function that returns a pointer to a function, the form SQLite requires of xDlSym.
void (*shim_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return real_vfs->xDlSym(real_vfs, handle, symbol);
}
void shim_dl_close(sqlite3_vfs*, void* handle) { real_vfs->xDlClose(real_vfs, handle); }
int shim_randomness(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int shim_sleep(sqlite3_vfs*, int micros) { return real_vfs->xSleep(real_vfs, micros); }
int shim_current_time(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int shim_last_error(sqlite3_vfs*, int n, char* out) { return real_vfs->xGetLastError(real_vfs, n, out); }
int shim_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return real_vfs->xCurrentTimeInt64(real_vfs, out); }

}  // namespace

void install_failing_wal_vfs() {
  static std::once_flag once;
  // Running this twice would break forwarding: the default VFS would by then be the shim, real_vfs
  // would point to it, and each forwarder would call itself without end.
  std::call_once(once, [] {
    real_vfs = sqlite3_vfs_find(nullptr);
    // The entries are matched by position to sqlite3_io_methods. The leading 3 is the structure's
    // version, which tells SQLite that the shared-memory and fetch methods are present.
    shim_methods = {3,
                    shim_close,
                    shim_read,
                    shim_write,
                    shim_truncate,
                    shim_sync,
                    shim_file_size,
                    shim_lock,
                    shim_unlock,
                    shim_check_reserved,
                    shim_file_control,
                    shim_sector_size,
                    shim_device,
                    shim_shm_map,
                    shim_shm_lock,
                    shim_shm_barrier,
                    shim_shm_unmap,
                    shim_fetch,
                    shim_unfetch};
    // The copy carries over what is not replaced below, such as the longest path name allowed.
    shim_vfs = *real_vfs;
    // Version 2 covers xCurrentTimeInt64 but not the system-call members of version 3, which are
    // not forwarded here.
    shim_vfs.iVersion = 2;
    // Room for both structures: with a 24-byte ShimFile and a real size of 120, SQLite would
    // allocate 144 bytes.
    shim_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + real_vfs->szOsFile;
    // The copied link belongs to the real VFS's place in SQLite's list; registration sets the
    // shim's own.
    shim_vfs.pNext = nullptr;
    shim_vfs.zName = "mirovan-failing-wal";
    shim_vfs.pAppData = nullptr;
    shim_vfs.xOpen = shim_open;
    shim_vfs.xDelete = shim_delete;
    shim_vfs.xAccess = shim_access;
    shim_vfs.xFullPathname = shim_full_pathname;
    shim_vfs.xDlOpen = shim_dl_open;
    shim_vfs.xDlError = shim_dl_error;
    shim_vfs.xDlSym = shim_dl_sym;
    shim_vfs.xDlClose = shim_dl_close;
    shim_vfs.xRandomness = shim_randomness;
    shim_vfs.xSleep = shim_sleep;
    shim_vfs.xCurrentTime = shim_current_time;
    shim_vfs.xGetLastError = shim_last_error;
    shim_vfs.xCurrentTimeInt64 = shim_current_time_int64;
    // The 1 makes the shim the default, so connections opened later without naming a VFS use it.
    // Those already open keep the VFS they had.
    sqlite3_vfs_register(&shim_vfs, 1);
  });
}

FailingWalWrites::FailingWalWrites(int sqlite_code) {
  // Installing comes first, but the code is shared by the whole process: it affects each WAL
  // opened through the shim, including those opened before this object existed.
  install_failing_wal_vfs();
  failing_code = sqlite_code;
}

// The code returns to 0 and not to an earlier value, so when two such objects overlap, the first
// to end lets writes through again. The shim itself stays registered.
FailingWalWrites::~FailingWalWrites() { failing_code = 0; }

}  // namespace mirovan::testing
