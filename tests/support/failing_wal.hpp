// A full disk under the workspace database, as SQLite meets it: while a FailingWalWrites lives,
// every write to a write-ahead log fails with the given code (SQLITE_FULL, SQLITE_IOERR_WRITE),
// so the next COMMIT fails where a real full disk fails it. The shim is a VFS over the default
// one, made the default itself the first time; a database must be opened after that to go
// through it (install_failing_wal_vfs() before opening). Writes pass through untouched while no
// FailingWalWrites lives.
#pragma once

namespace mirovan::testing {

void install_failing_wal_vfs();

class FailingWalWrites {
 public:
  explicit FailingWalWrites(int sqlite_code);
  ~FailingWalWrites();
  FailingWalWrites(const FailingWalWrites&) = delete;
  FailingWalWrites& operator=(const FailingWalWrites&) = delete;
};

}  // namespace mirovan::testing
