// Full disks for tests, three ways.
//
// FileSizeLimit: files of this process stop growing at a size, as on a
// full disk: the write that would pass it is cut short there and the next
// fails with EFBIG. Process-wide, so only for tests that write no other
// files meanwhile.
//
//   { testsupport::FileSizeLimit limit(24); EXPECT_EQ(ErrnoOf(Write(...)), EFBIG); }
//
// SQLiteFullDisk: SQLite's file layer for connections opened while it
// lives, whose writes fail with SQLITE_FULL while filled, as the unix
// layer reports ENOSPC; reads go on.
//
//   testsupport::SQLiteFullDisk disk;  // before the store opens
//   disk.Fill(); ... disk.Free();
//
// TmpfsMount: a small tmpfs of its own at a folder, for a real full disk
// under programs run as processes. Mounting needs privileges that a test
// may lack: ok() says whether it is there and why not.
#ifndef CORVANE_TESTSUPPORT_FULL_DISK_H_
#define CORVANE_TESTSUPPORT_FULL_DISK_H_

#include <sys/resource.h>

#include <cstddef>
#include <string>

namespace corvane::testsupport {

class FileSizeLimit {
 public:
  // Also ignores SIGXFSZ, which would end the process.
  explicit FileSizeLimit(size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = nullptr;
};

class SQLiteFullDisk {
 public:
  // Becomes SQLite's default file layer; the one before comes back at the
  // end. Connections opened meanwhile keep using it; filled, they fail.
  SQLiteFullDisk();
  ~SQLiteFullDisk();
  SQLiteFullDisk(const SQLiteFullDisk&) = delete;
  SQLiteFullDisk& operator=(const SQLiteFullDisk&) = delete;

  void Fill();
  void Free();
};

class TmpfsMount {
 public:
  // Mounts a tmpfs of bytes at dir, which must exist.
  TmpfsMount(const std::string& dir, size_t bytes);
  // Unmounts, detaching it should something still use it.
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool ok() const { return error_.empty(); }
  // Why it is not mounted ("mount tmpfs at <dir>: operation not permitted").
  const std::string& error() const { return error_; }

  // Fills it up with a file named name; Free removes that file.
  void Fill(const std::string& name = ".fill");
  void Free();

 private:
  std::string dir_;
  std::string fill_;
  std::string error_;
};

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_FULL_DISK_H_
