/*
 * Makes room run out in three ways: a resource limit on the process, a SQLite VFS that answers
 * SQLITE_FULL, and a real tmpfs filled to its last bytes. The VFS is a shim: Open puts a File in
 * front of the wrapped layer's own file, and kMethods passes calls on to that file through Real
 * unless the flag full refuses them. The flag, root and vfs are shared by the whole process, so
 * filling one SQLiteFullDisk affects all connections opened through the shim.
 */
#include "core/internal/testsupport/full_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace corvane::testsupport {

// ---- FileSizeLimit ----

FileSizeLimit::FileSizeLimit(size_t bytes) {
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
  handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved_;
  // Only the soft limit drops: a process without privileges could not raise a lowered hard limit
  // again, and the destructor has to restore this one.
  small.rlim_cur = bytes;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0) << std::strerror(errno);
}

FileSizeLimit::~FileSizeLimit() {
  // The limit goes back before the handler; the other way round, a write in between could raise
  // SIGXFSZ with its old action in force.
  setrlimit(RLIMIT_FSIZE, &saved_);
  std::signal(SIGXFSZ, handler_);
}

// ---- SQLiteFullDisk ----

namespace {

// Atomic because a test may flip it while SQLite writes on another thread.
std::atomic<bool> full{false};
// Set by the first SQLiteFullDisk and kept from then on, since connections that are still open go
// on calling through it.
sqlite3_vfs* root = nullptr;  // the layer wrapped

// Our part of an open file, followed by the wrapped layer's.
struct File {
  // Must stay the first member: SQLite only knows sqlite3_file pointers, and Real casts them back
  // to File.
  sqlite3_file base;
  // Points just past this struct, into the same block of szOsFile bytes, so it is not freed on its
  // own.
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
  return Real(f)->pMethods->xRead(Real(f), buf, n, at);
}
int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  // Refuses even a write over bytes the file already has, before anything reaches the wrapped
  // layer.
  if (full.load()) return SQLITE_FULL;
  return Real(f)->pMethods->xWrite(Real(f), buf, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_int64 now = 0;
  // Shrinking takes no room and goes through; growing fails. For a file of 4096 bytes, size 1024
  // passes and 8192 gives SQLITE_FULL. A size that cannot be read counts as growth.
  if (full.load() && (Real(f)->pMethods->xFileSize(Real(f), &now) != SQLITE_OK || size > now)) return SQLITE_FULL;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) {
  // A size hint grows the file ahead of the writes.
  if (full.load() && op == SQLITE_FCNTL_SIZE_HINT) return SQLITE_FULL;
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
// The shared memory of WAL mode does not look at full, so it can still be mapped and extended
// while writes to the files fail.
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), at, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), at, p); }

// The 3 is the version that tells SQLite the shared memory and fetch methods exist. The forwards
// call the wrapped file's methods without a check, so that file has to offer them too.
const sqlite3_io_methods kMethods = {
    3,        Close,  Read,   Write,    Truncate,   Sync,     FileSize,   Lock,  Unlock,
    CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier,
    ShmUnmap, Fetch,  Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* ours = reinterpret_cast<File*>(f);
  ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
  int rc = root->xOpen(root, name, ours->real, flags, out_flags);
  // The wrapped file is closed through us only when it opened.
  ours->base.pMethods = ours->real->pMethods != nullptr ? &kMethods : nullptr;
  return rc;
}
int Delete(sqlite3_vfs*, const char* name, int sync) { return root->xDelete(root, name, sync); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return root->xAccess(root, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return root->xFullPathname(root, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return root->xDlOpen(root, name); }
void DlError(sqlite3_vfs*, int n, char* out) { root->xDlError(root, n, out); }
void (*DlSym(sqlite3_vfs*, void* h, const char* name))(void) { return root->xDlSym(root, h, name); }
void DlClose(sqlite3_vfs*, void* h) { root->xDlClose(root, h); }
int Randomness(sqlite3_vfs*, int n, char* out) { return root->xRandomness(root, n, out); }
int Sleep(sqlite3_vfs*, int us) { return root->xSleep(root, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return root->xCurrentTime(root, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return root->xGetLastError(root, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return root->xCurrentTimeInt64(root, out); }

sqlite3_vfs vfs = {};

}  // namespace

SQLiteFullDisk::SQLiteFullDisk() {
  sqlite3_vfs* current = sqlite3_vfs_find(nullptr);
  // Filled in once. A second object made while the first lives would find vfs itself as the
  // default, and wrapping that would make each call recurse without end.
  if (root == nullptr) {
    root = current;
    // Version 2 goes as far as xCurrentTimeInt64; the system call hooks of version 3 are not
    // offered.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes for each open file: File first, then the wrapped layer's
    // part, where Open places real.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + root->szOsFile;
    vfs.mxPathname = root->mxPathname;
    vfs.zName = "corvane-full-disk";
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  }
  full = false;
  EXPECT_EQ(sqlite3_vfs_register(&vfs, /*makeDflt=*/1), SQLITE_OK);
}

SQLiteFullDisk::~SQLiteFullDisk() {
  // Connections that outlive the object can write again from here on.
  full = false;
  // Stays registered for connections still open; only the default moves.
  sqlite3_vfs_register(root, /*makeDflt=*/1);
}

void SQLiteFullDisk::Fill() { full = true; }
void SQLiteFullDisk::Free() { full = false; }

// ---- TmpfsMount ----

TmpfsMount::TmpfsMount(const std::string& dir, size_t bytes) : dir_(dir) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error_ = "mount tmpfs at " + dir + ": " + std::strerror(errno);
    return;
  }
  // The folder's owner, not root's, as the programs under test expect.
  EXPECT_EQ(chown(dir.c_str(), getuid(), getgid()), 0);
}

TmpfsMount::~TmpfsMount() {
  // After a failed mount there is nothing of ours at dir, and unmounting could take away a mount
  // that was there before.
  if (!ok()) return;
  if (umount2(dir_.c_str(), 0) != 0) umount2(dir_.c_str(), MNT_DETACH);
}

void TmpfsMount::Fill(const std::string& name) {
  fill_ = dir_ + "/" + name;
  // O_APPEND lets a second Fill go on at the end of the file instead of writing over its start,
  // which would take no new room.
  int fd = open(fill_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  static const char block[64 << 10] = {};
  // Smaller writes take up the last partial blocks.
  for (size_t n = sizeof block; n > 0; n /= 2) {
    // Repeats one size until write fails, then the outer loop halves it: 65536, 32768 and so on
    // down to 1 byte.
    while (write(fd, block, n) > 0) {
    }
  }
  close(fd);
}

void TmpfsMount::Free() {
  // The room comes back because Fill has closed its descriptor; a file still open would keep its
  // blocks.
  if (!fill_.empty()) unlink(fill_.c_str());
  fill_.clear();
}

}  // namespace corvane::testsupport
