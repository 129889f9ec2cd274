/*
 * Runs the descriptor, error, folder, file and user lookup helpers against the real system: pipes,
 * temporary folders and /etc/passwd, with no mocks. Some tests change state that belongs to the
 * whole process (umask, working folder, signal handling, file size limit), collect the result, and
 * put the state back before they check it, so that a failed check does not carry over into later
 * tests. Tests on MkdirAllTest, and on FileTest which extends it, work in a temporary folder of
 * their own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/file.h"
#include "core/internal/sys/io.h"
#include "core/internal/sys/mkdir.h"
#include "core/internal/sys/socket.h"
#include "core/internal/sys/user_db.h"
#include "core/internal/sys/wakeup.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/full_disk.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::sys {
namespace {

// Asks for the descriptor flags, which changes nothing and fails on a closed number. A number that
// has been reused counts as open, so check before anything else is opened.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceAndHandsOn) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd a(raw);
    Fd b(std::move(a));
    // The moved-from Fd must hold nothing, or both destructors would close raw.
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    Fd c;
    c = std::move(b);
    EXPECT_TRUE(IsOpen(raw));
  }
  // By the end of the block only c owned raw, and its destructor closed it.
  EXPECT_FALSE(IsOpen(raw));

  raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    Fd d(raw);
    EXPECT_EQ(d.release(), raw);
  }
  // After release the destructor of d leaves raw alone, so the test has to close it itself.
  EXPECT_TRUE(IsOpen(raw));
  close(raw);
  EXPECT_FALSE(Fd(-5).valid());
}

TEST(Errno, TextSentinelsAndDetail) {
  struct Case {
    int errnum;
    std::string text;
    // Null where the errno has no sentinel, as for ENOTDIR.
    const errs::Error* sentinel;
  };
  // Several numbers may share a sentinel: EACCES and EPERM both give ErrPermission, ENOSPC and
  // EDQUOT both ErrNoSpace. EAGAIN and EWOULDBLOCK are one number on Linux.
  const Case cases[] = {
      {ENOENT, "open /x: no such file or directory", &ErrNotExist},
      {EEXIST, "open /x: file exists", &ErrExist},
      {EACCES, "open /x: permission denied", &ErrPermission},
      {EPERM, "open /x: operation not permitted", &ErrPermission},
      {EAGAIN, "open /x: resource temporarily unavailable", &ErrWouldBlock},
      {EWOULDBLOCK, "open /x: resource temporarily unavailable", &ErrWouldBlock},
      {EPIPE, "open /x: broken pipe", &ErrBrokenPipe},
      {ECONNRESET, "open /x: connection reset by peer", &ErrConnReset},
      {ENOSPC, "open /x: no space left on device", &ErrNoSpace},
      {EDQUOT, "open /x: disk quota exceeded", &ErrNoSpace},
      {ENOTDIR, "open /x: not a directory", nullptr},
  };
  // ErrTooLarge belongs to no row; it is listed to show that no errno here matches it.
  const errs::Error* sentinels[] = {&ErrNotExist,   &ErrExist,     &ErrPermission, &ErrWouldBlock,
                                    &ErrBrokenPipe, &ErrConnReset, &ErrNoSpace,    &ErrTooLarge};
  for (const Case& c : cases) {
    errs::Error err = Errno("open /x", c.errnum);
    EXPECT_EQ(err.message(), c.text);
    for (const errs::Error* s : sentinels) {
      // Compares addresses, so a row expects a match with its own sentinel and with none of the
      // other seven; a null sentinel expects no match at all.
      EXPECT_EQ(errs::Is(err, *s), s == c.sentinel) << c.text << " / " << *s;
    }
    // The errno survives wrapping and joining.
    EXPECT_EQ(ErrnoOf(err), c.errnum) << c.text;
    errs::Error wrapped = errs::Errorf("send: {}", errs::Wrap(err, "conn"));
    EXPECT_EQ(ErrnoOf(wrapped), c.errnum) << c.text;
    // Without a sentinel the target is an empty Error, which a real error must not match.
    EXPECT_EQ(errs::Is(wrapped, c.sentinel ? *c.sentinel : errs::Error()), c.sentinel != nullptr) << c.text;
  }
  // An empty prefix leaves the reason alone, with no leading colon. The functions in io.cc pass ""
  // and depend on this.
  EXPECT_EQ(Errno("", EINVAL).message(), "invalid argument");
  // Zero stands for "no errno", both for success and for an error that came from no system call.
  EXPECT_EQ(ErrnoOf(errs::Error()), 0);
  EXPECT_EQ(ErrnoOf(errs::New("no system call")), 0);
}

// A pipe whose ends close with the test.
struct Pipe {
  Pipe() {
    int fds[2];
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    r.reset(fds[0]);
    w.reset(fds[1]);
  }
  // r is the read end and w the write end. Tests reset one early to cause end of file or a broken
  // pipe at the other.
  Fd r, w;
};

TEST(IO, WriteAllAndReadFullAcrossShortTransfers) {
  Pipe p;
  // The smallest pipe buffer makes every write and read partial.
  fcntl(p.w.get(), F_SETPIPE_SZ, 4096);
  // 1 MiB is far more than the pipe holds, so WriteAll blocks until the reader drains it; hence
  // the second thread.
  std::string data(1 << 20, '\0');
  // i * 7 repeats every 256 bytes and i / 4096 shifts it by one per page: byte 0 is 0, byte 4096
  // is 1. A page lost, repeated or out of place therefore shows up in the comparison.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 4096);

  errs::Error write_err;
  std::thread writer([&] {
    write_err = WriteAll(p.w.get(), data);
    // Closing the write end is what gives the reader its end of file; without it ReadFull would
    // wait forever for the 10 extra bytes.
    p.w.reset();
  });
  std::string got(data.size() + 10, '\0');
  auto n = ReadFull(p.r.get(), got.data(), got.size());
  // Joined before write_err is read, and before any ASSERT can return: destroying a thread that is
  // still joinable ends the process.
  writer.join();
  ASSERT_TRUE(write_err.ok()) << write_err;
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, data.size());  // short only because the file ended
  got.resize(*n);
  EXPECT_TRUE(got == data);

  // Reading again at end of file is still a success, with a count of zero.
  auto end = ReadFull(p.r.get(), got.data(), 1);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 0u);
}

TEST(IO, NonBlockingWouldBlockAndBrokenPipe) {
  Pipe p;
  ASSERT_TRUE(SetNonBlocking(p.r.get(), true).ok());
  ASSERT_TRUE(SetNonBlocking(p.w.get(), true).ok());
  EXPECT_NE(fcntl(p.w.get(), F_GETFL) & O_NONBLOCK, 0);

  char c;
  // The write end is open, so an empty pipe means "nothing yet" and not end of file.
  auto empty = ReadSome(p.r.get(), &c, 1);
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(errs::Is(empty.error(), ErrWouldBlock)) << empty.error();
  EXPECT_EQ(ErrnoOf(empty.error()), EAGAIN);

  // Fill the pipe: WriteSome takes what fits, then would block.
  std::string chunk(65536, 'x');
  errs::Error full;
  // Stops at the first refusal. The bound of 64 rounds, 4 MiB in all, keeps the test finite should
  // the pipe never fill.
  for (int i = 0; i < 64 && full.ok(); i++) {
    auto n = WriteSome(p.w.get(), chunk);
    if (!n.ok()) full = n.error();
  }
  EXPECT_TRUE(errs::Is(full, ErrWouldBlock)) << full;
  // WriteAll does not wait on a non-blocking descriptor; it passes the refusal on.
  EXPECT_TRUE(errs::Is(WriteAll(p.w.get(), chunk), ErrWouldBlock));

  // By default SIGPIPE would kill the test program; ignored, it lets write(2) return EPIPE
  // instead.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  p.r.reset();
  errs::Error broken = WriteAll(p.w.get(), "x");
  std::signal(SIGPIPE, old);
  EXPECT_TRUE(errs::Is(broken, ErrBrokenPipe)) << broken;
  EXPECT_EQ(broken.message(), "broken pipe");

  ASSERT_TRUE(SetNonBlocking(p.w.get(), false).ok());
  EXPECT_EQ(fcntl(p.w.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(IO, CloseOnExec) {
  int fds[2];
  // pipe and not pipe2 with O_CLOEXEC, since the flag must start out clear for the first check.
  ASSERT_EQ(pipe(fds), 0);
  Fd r(fds[0]), w(fds[1]);
  EXPECT_EQ(fcntl(r.get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(SetCloseOnExec(r.get(), true).ok());
  EXPECT_NE(fcntl(r.get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(SetCloseOnExec(r.get(), false).ok());
  EXPECT_EQ(fcntl(r.get(), F_GETFD) & FD_CLOEXEC, 0);
  // Fails while the flags are being fetched, before any attempt to set them.
  errs::Error bad = SetNonBlocking(-1, true);
  EXPECT_EQ(bad.message(), "fcntl: bad file descriptor");
  EXPECT_EQ(ErrnoOf(bad), EBADF);
}

TEST(Wakeup, WakeThenClear) {
  auto w = Wakeup::Make();
  ASSERT_TRUE(w.ok()) << w.error();
  // A timeout of 0 makes poll report the present state without waiting.
  auto readable = [&] {
    pollfd pfd{w->fd(), POLLIN, 0};
    return poll(&pfd, 1, 0) == 1;
  };
  EXPECT_FALSE(readable());
  // Two wakes take the eventfd counter to 2, and the single read in Clear brings it back to 0, so
  // one Clear is enough.
  w->Wake();
  w->Wake();
  EXPECT_TRUE(readable());
  w->Clear();
  EXPECT_FALSE(readable());
  w->Clear();  // already clear: no effect, no block
  std::thread other([&] { w->Wake(); });
  pollfd pfd{w->fd(), POLLIN, 0};
  // Ten seconds is only an upper bound. The order of the threads does not matter: a wake that
  // comes before the poll stays in the counter.
  EXPECT_EQ(poll(&pfd, 1, 10000), 1);
  other.join();
}

class MkdirAllTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  // Must stay below tmp_: members are initialised in the order of declaration.
  std::string dir_ = tmp_.path();
};

TEST_F(MkdirAllTest, CreatesMissingParentsWithMode) {
  // The trailing slash must not count as a component: the parent of "/a/b/c/" has to come out as
  // "/a/b", not "/a/b/c".
  std::string leaf = dir_ + "/a/b/c/";
  ASSERT_TRUE(MkdirAll(leaf, 0700).ok());
  for (const char* rel : {"/a", "/a/b", "/a/b/c"}) {
    struct stat st;
    ASSERT_EQ(stat((dir_ + rel).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // mkdir applies the umask. 0700 has no group or other bits for a usual umask to take away, so
    // an exact comparison works.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << rel;
  }
  EXPECT_TRUE(MkdirAll(leaf, 0700).ok());  // again: nothing to do
}

TEST_F(MkdirAllTest, ExistingFileIsNotADirectory) {
  testsupport::WriteFile(dir_ + "/f", "x");
  errs::Error err = MkdirAll(dir_ + "/f", 0700);
  EXPECT_EQ(err.message(), "mkdir " + dir_ + "/f: not a directory");
  // The recursion reaches the parent first and fails there, so the text names f and not f/sub.
  err = MkdirAll(dir_ + "/f/sub", 0700);
  EXPECT_EQ(err.message(), "mkdir " + dir_ + "/f: not a directory");
}

class FileTest : public MkdirAllTest {
 protected:
  // These helpers use the standard library, not the functions under test, so that a mistake in one
  // cannot hide in the other. A missing file reads as empty.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static unsigned Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // A set, because folder iteration has no fixed order. Comparing all the names reveals a
  // temporary file left behind.
  static std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(FileTest, ReadFileWithLimit) {
  std::string path = dir_ + "/f";
  Write(path, std::string(100, 'a'));
  struct Case {
    size_t limit;
    bool ok;
  };
  // The file has 100 bytes, so 100 is the smallest limit that accepts it and 99 the largest that
  // refuses.
  for (const Case& c : {Case{SIZE_MAX, true}, Case{101, true}, Case{100, true}, Case{99, false}, Case{0, false}}) {
    auto got = ReadFile(path, c.limit);
    ASSERT_EQ(got.ok(), c.ok) << c.limit;
    if (c.ok) {
      EXPECT_EQ(*got, std::string(100, 'a'));
    } else {
      EXPECT_TRUE(errs::Is(got.error(), ErrTooLarge));
      EXPECT_EQ(got.error().message(), "read " + path + ": larger than " + std::to_string(c.limit) + " bytes");
    }
  }
  Write(path, "");
  // An empty file fits even a limit of zero.
  auto empty = ReadFile(path, 0);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");

  auto missing = ReadFile(dir_ + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(errs::Is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/missing: no such file or directory");
  // Linux lets a folder be opened for reading and refuses only the read, hence "read" in the text
  // where the missing file has "open".
  auto folder = ReadFile(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "read " + dir_ + ": is a directory");
  EXPECT_EQ(ErrnoOf(folder.error()), EISDIR);
}

TEST_F(FileTest, WriteFileAtomicReplacesWholeWithMode) {
  std::string path = dir_ + "/f";
  ASSERT_TRUE(WriteFileAtomic(path, "first, longer content", 0644).ok());
  EXPECT_EQ(Mode(path), 0644u);
  // The mode is the one given, whatever the umask and the old file's.
  mode_t old_mask = umask(077);
  // Under this umask a mode merely passed to open(2) would come out as 0600, not 0640.
  errs::Error err = WriteFileAtomic(path, "second", 0640);
  umask(old_mask);
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_EQ(Read(path), "second");
  EXPECT_EQ(Mode(path), 0640u);
  EXPECT_EQ(Names(dir_), std::set<std::string>{"f"});  // no temporary file left

  errs::Error missing = WriteFileAtomic(dir_ + "/no/such/folder/f", "x", 0600);
  EXPECT_EQ(missing.message(), "create temp for " + dir_ + "/no/such/folder/f: no such file or directory");
  EXPECT_TRUE(errs::Is(missing, ErrNotExist));

  // The rename fails onto a folder; the temporary file goes away.
  std::filesystem::create_directories(dir_ + "/d/sub");
  errs::Error onto_dir = WriteFileAtomic(dir_ + "/d/sub", "x", 0600);
  // The temporary file sits in the target's own folder, as rename(2) cannot cross file systems.
  // Only the two ends of the text are compared, leaving the rest of its name open.
  EXPECT_TRUE(onto_dir.message().starts_with("rename " + dir_ + "/d/.tmp-sub-")) << onto_dir;
  EXPECT_TRUE(onto_dir.message().ends_with(" " + dir_ + "/d/sub: is a directory")) << onto_dir;
  EXPECT_EQ(Names(dir_ + "/d"), std::set<std::string>{"sub"});

  // A path without a folder is relative to the working folder.
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_);
  errs::Error relative = WriteFileAtomic("rel", "r", 0600);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(relative.ok()) << relative;
  EXPECT_EQ(Read(dir_ + "/rel"), "r");
}

TEST_F(FileTest, FailedWriteKeepsTheOldFile) {
  std::string path = dir_ + "/f";
  ASSERT_TRUE(WriteFileAtomic(path, "old", 0600).ok());
  // A file size limit makes the write fail part way, as a full disk would.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default; ignored, the write
  // fails with EFBIG.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so an unprivileged process can raise it again.
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  errs::Error err = WriteFileAtomic(path, std::string(100, 'n'), 0600);
  // The limit covers every file the process writes, even test output sent to a file, so it is
  // lifted before the checks.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(err.message(), "write " + path + ": file too large");
  EXPECT_EQ(ErrnoOf(err), EFBIG);
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Names(dir_), std::set<std::string>{"f"});
}

TEST_F(FileTest, WriteWholeLeavesNoTornRecord) {
  // A file size limit refuses a write part way, as a full disk does; the
  // descriptor appends (a log) or writes at its offset.
  for (int flags : {O_APPEND, 0}) {
    SCOPED_TRACE(flags);
    // The flags in the name give each round a fresh file.
    std::string path = dir_ + "/log" + std::to_string(flags);
    Fd f(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600));
    ASSERT_TRUE(f);
    ASSERT_TRUE(WriteWhole(f.get(), "{\"a\":1}\n").ok());

    errs::Error torn, fits;
    std::string after_refusal;
    {
      testsupport::FileSizeLimit limit(24);
      // The first record takes 8 bytes and this one needs 29, so only 16 fit below 24. The second
      // try is refused, and WriteWhole cuts the file from 24 back to 8.
      torn = WriteWhole(f.get(), "{\"b\":\"" + std::string(20, 'b') + "\"}\n");
      after_refusal = Read(path);
      // 8 more bytes end at 16, within the limit. Without O_APPEND this also shows that the offset
      // went back to 8: left at 24, the write would be refused.
      fits = WriteWhole(f.get(), "{\"c\":3}\n");
    }

    EXPECT_EQ(ErrnoOf(torn), EFBIG) << torn;
    EXPECT_EQ(after_refusal, "{\"a\":1}\n");
    ASSERT_TRUE(fits.ok()) << fits;
    EXPECT_EQ(Read(path), "{\"a\":1}\n{\"c\":3}\n");
  }
}

TEST(UserDb, FindPasswdEntry) {
  // "short" has too few fields and the uid of "num" is not a plain number, so both are skipped.
  // "again" repeats the uid of "ann" to test which line wins.
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "# not an entry\n"
      "short:x:1000:1000\n"
      "ann:x:1000:1000:Ann,,,:/home/ann:/usr/bin/zsh\n"
      "again:x:1000:1000::/home/again:/bin/sh\n"
      "num:x:10x:10::/home/num:/bin/sh\n"
      "noshell:x:1001:1001::/home/noshell:\n"
      "last:x:1002:1002::/home/last:/bin/fish";
  struct Case {
    uid_t uid;
    // nullopt means that no entry is expected, while "" is an entry whose field is empty, as for
    // uid 1001.
    std::optional<std::string> home, shell;
  } cases[] = {
      {0, "/root", "/bin/bash"},
      {1000, "/home/ann", "/usr/bin/zsh"},  // the first well-formed line wins
      {1001, "/home/noshell", ""},
      {1002, "/home/last", "/bin/fish"},  // no newline at the end
      {10, std::nullopt, std::nullopt},
      {4242, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = FindPasswdEntry(passwd, c.uid);
    // Fatal, because the lines below dereference c.home and c.shell on the strength of it.
    ASSERT_EQ(got.has_value(), c.home.has_value()) << c.uid;
    if (!got) continue;
    EXPECT_EQ(got->home, *c.home) << c.uid;
    EXPECT_EQ(got->shell, *c.shell) << c.uid;
  }
}

// The static programs read /etc/passwd where the others ask NSS: for a user
// the files hold, both give the same entry.
TEST(UserDb, FilesAgreeWithNss) {
  auto text = ReadFile("/etc/passwd");
  ASSERT_TRUE(text.ok()) << text.error();
  auto files = FindPasswdEntry(*text, getuid());
  // A user may come from another NSS source or, as in many containers, have no entry; there is
  // then nothing to compare.
  if (!files) GTEST_SKIP() << "uid " << getuid() << " is not in /etc/passwd";
  auto nss = LookUpUser(getuid());
  ASSERT_TRUE(nss.ok()) << nss.error();
  ASSERT_TRUE(nss->has_value());
  EXPECT_EQ((*nss)->home, files->home);
  EXPECT_EQ((*nss)->shell, files->shell);
}

}  // namespace
}  // namespace corvane::sys
