/*
 * Exercises the socket, lock, peer and folder helpers against the real kernel, inside a temporary
 * folder made for each test. Contention and foreign users are played by forked children, which
 * report through pipes and exit codes so that the order of steps does not hang on timing. Error
 * texts are compared in full, because callers see them as they are. Two tests need root and are
 * skipped without it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/address.h"
#include "core/internal/unixsock/dial.h"
#include "core/internal/unixsock/listener.h"
#include "core/internal/unixsock/lock.h"
#include "core/internal/unixsock/peer.h"
#include "core/internal/unixsock/private_dir.h"

namespace corvane::unixsock {
namespace {

using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr uid_t kNobody = 65534;

class UnixsockTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

  testsupport::TempDir tmp_;
  // Reads tmp_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::string dir_ = tmp_.path();
};

sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Cuts a path above 107 bytes without a word, so it suits short test paths only; the zeroed
  // struct supplies the terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// A client connection to path, or an empty Fd.
sys::Fd Client(const std::string& path) {
  auto s = Dial(path);
  return s.ok() ? std::move(*s) : sys::Fd();
}

// ---- private folders

TEST_F(UnixsockTest, EnsurePrivateDirCreatesAndNarrows) {
  // None of the three levels exists yet, and the outermost is checked as well, so missing parents
  // must come out at 0700 too.
  std::string nested = Path("a/b/run");
  ASSERT_TRUE(EnsurePrivateDir(nested).ok());
  EXPECT_EQ(FileMode(nested), 0700u);
  EXPECT_EQ(FileMode(Path("a")), 0700u);

  std::string open = Path("open");
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // chmod is not subject to the umask, so the folder surely starts out wider than wanted.
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  ASSERT_TRUE(EnsurePrivateDir(open).ok());
  EXPECT_EQ(FileMode(open), 0700u);
}

TEST_F(UnixsockTest, EnsurePrivateDirRefusesWhatIsNotAPrivateFolder) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(Path("real").c_str(), Path("link").c_str()), 0);
  WriteFile(Path("file"), "x");

  struct Case {
    std::string path;
    std::string want;
  };
  // A plain file is already refused by MkdirAll, hence the "mkdir" texts; for "file/sub" the error
  // names the parent that stopped it. A link to a folder gets past that step and is caught by the
  // lstat.
  const Case cases[] = {
      {Path("link"), Path("link") + " is a symbolic link"},
      {Path("file"), "mkdir " + Path("file") + ": not a directory"},
      {Path("file/sub"), "mkdir " + Path("file") + ": not a directory"},
  };
  for (const Case& c : cases) {
    errs::Error err = EnsurePrivateDir(c.path);
    EXPECT_EQ(err.message(), c.want);
  }
  EXPECT_EQ(FileMode(Path("real")), 0700u);
}

TEST_F(UnixsockTest, EnsurePrivateDirRefusesAForeignFolder) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  std::string foreign = Path("foreign");
  ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
  ASSERT_EQ(chown(foreign.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(EnsurePrivateDir(foreign).message(), foreign + " is not owned by the current user");
  EXPECT_EQ(FileMode(foreign), 0755u);  // left alone
}

// ---- addresses

TEST(CheckPath, Limits) {
  EXPECT_TRUE(CheckPath("/r/orvikd.sock").ok());
  // The slash and 106 letters make 107 bytes, the longest path that still fits; the next one has
  // 108.
  EXPECT_TRUE(CheckPath("/" + std::string(106, 'a')).ok());
  std::string long_path = "/" + std::string(107, 'a');
  EXPECT_EQ(CheckPath(long_path).message(), "socket path too long: " + long_path + " (108 bytes; at most 107)");
  EXPECT_EQ(CheckPath("").message(), "socket path is empty");
}

// ---- dialling

TEST_F(UnixsockTest, DialReachesAListenerAndNamesWhatFailed) {
  auto l = Listen(Path("s.sock"));
  ASSERT_TRUE(l.ok()) << l.error();
  auto conn = Dial(Path("s.sock"));
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_EQ(fcntl(conn->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // The kernel queues a finished connection, so one thread can dial first and accept afterwards
  // without blocking itself.
  auto accepted = l->Accept();
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  // A byte sent through shows that both descriptors are ends of the same connection.
  ASSERT_EQ(write(conn->get(), "x", 1), 1);
  char c = 0;
  ASSERT_EQ(read(accepted->get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');

  EXPECT_EQ(Dial(Path("none.sock")).error().message(), "dial unix " + Path("none.sock") + ": no such file or directory");
  std::string long_path = "/" + std::string(107, 'a');
  EXPECT_EQ(Dial(long_path).error().message(), "socket path too long: " + long_path + " (108 bytes; at most 107)");
}

// A peer is declared gone only on a refusal or a missing file; a listener
// whose backlog is full must answer at once as alive, not hold the caller.
TEST_F(UnixsockTest, NoListenerTellsGoneFromBusy) {
  auto l = Listen(Path("live.sock"));
  ASSERT_TRUE(l.ok()) << l.error();
  {
    // Bound but not listening, and closed at the end of the block: the file stays behind with
    // nobody to serve it.
    sys::Fd stale(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr = Address(Path("stale.sock"));
    ASSERT_EQ(bind(stale.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  WriteFile(Path("plain"), "x");

  sys::Fd full(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un full_addr = Address(Path("full.sock"));
  ASSERT_EQ(bind(full.get(), reinterpret_cast<const sockaddr*>(&full_addr), sizeof full_addr), 0);
  ASSERT_EQ(listen(full.get(), 0), 0);
  std::vector<sys::Fd> pending;
  // Fills the queue until the kernel answers EAGAIN, so the test need not know how many
  // connections a backlog of 0 admits; 64 merely bounds the loop.
  for (int i = 0; i < 64; i++) {
    sys::Fd c(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (connect(c.get(), reinterpret_cast<const sockaddr*>(&full_addr), sizeof full_addr) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    pending.push_back(std::move(c));
  }

  const struct {
    std::string path;
    bool want;
  } cases[] = {
      {Path("live.sock"), false},
      {Path("full.sock"), false},
      {Path("stale.sock"), true},
      {Path("none.sock"), true},
      {Path("plain"), true},
      {"/" + std::string(107, 'a'), false},  // cannot be tried
  };
  // On a blocking socket the "full.sock" row would hang here instead of failing.
  for (const auto& c : cases) EXPECT_EQ(NoListener(c.path), c.want) << c.path;
}

// ---- lock files

TEST_F(UnixsockTest, LockContendedByTwoProcesses) {
  std::string path = Path("orvikd.lock");
  // The child reports over ready that it holds the lock; the parent ends the child's wait by
  // closing release.
  int ready[2], release[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // While the child kept its own copy of the write end, its read below could not reach end of
    // file.
    close(release[1]);
    auto lock = Lock(path);
    // Distinct exit codes tell the parent which step failed, and _exit skips the destructors that
    // would remove the parent's temporary folder.
    if (!lock.ok() || !WritePID(*lock).ok()) _exit(2);
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(3);
    // Holds the lock until the parent closes its end.
    ssize_t n = read(release[0], &c, 1);
    _exit(n == 0 ? 0 : 4);
  }
  // With this copy closed, a child that dies early makes the read below return 0 instead of
  // blocking.
  close(ready[1]);
  close(release[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "child did not take the lock";
  close(ready[0]);

  auto second = Lock(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), ErrLocked);
  auto pid = ReadPID(path);
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_EQ(*pid, child);
  EXPECT_EQ(ReadFile(path), std::to_string(child) + "\n");
  EXPECT_TRUE(*HoldsLock(child, path));
  // The parent's refused attempt closed its descriptor again, so nothing of it counts as holding.
  EXPECT_FALSE(*HoldsLock(getpid(), path));

  close(release[1]);
  int status = 0;
  // The exit of the child releases the lock, so it must be over before the next attempt.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The dead holder's pid stays, but the lock is free.
  auto third = Lock(path);
  ASSERT_TRUE(third.ok()) << third.error();
  // Lock itself does not touch the content; the old pid stays until WritePID replaces it.
  EXPECT_EQ(*ReadPID(path), child);
  ASSERT_TRUE(WritePID(*third).ok());
  EXPECT_EQ(*ReadPID(path), getpid());
  EXPECT_EQ(FileMode(path), 0600u);
}

TEST_F(UnixsockTest, LockIsPerOpenFileAndEndsWithTheHandle) {
  std::string path = Path("x.lock");
  {
    auto first = Lock(path);
    ASSERT_TRUE(first.ok()) << first.error();
    // A flock belongs to the open file description, and this call opens the file a second time.
    EXPECT_EQ(Lock(path).error(), ErrLocked);  // even from the same process
    ASSERT_TRUE(WritePID(*first).ok());
    ASSERT_TRUE(ClearPID(*first).ok());
    EXPECT_EQ(ReadFile(path), "");
  }
  EXPECT_TRUE(Lock(path).ok());
}

// Only a descriptor with the lock on it counts: the file merely open, a
// lock on another file, a lock released or no file at all do not.
TEST_F(UnixsockTest, HoldsLock) {
  std::string path = Path("orvikd.lock");
  // There is no file yet, so the answer is false rather than an error.
  EXPECT_FALSE(*HoldsLock(getpid(), path));
  // Same inode but no lock on it: the fdinfo check has to say no.
  sys::Fd plain(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*HoldsLock(getpid(), path));
  // Here a lock exists, but on another inode.
  auto other = Lock(Path("other.lock"));
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_FALSE(*HoldsLock(getpid(), path));
  {
    auto lock = Lock(path);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_TRUE(*HoldsLock(getpid(), path));
    // A file put in its place is not the locked one.
    ASSERT_EQ(rename(path.c_str(), Path("moved.lock").c_str()), 0);
    WriteFile(path, "");
    EXPECT_FALSE(*HoldsLock(getpid(), path));
    // rename keeps the inode, so the lock is found under the new name.
    EXPECT_TRUE(*HoldsLock(getpid(), Path("moved.lock")));
  }
  EXPECT_FALSE(*HoldsLock(getpid(), Path("moved.lock")));
  // A process that is gone holds nothing.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Reaping the child removes its /proc entry. The file at path does exist by now, so the answer
  // comes from the missing process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(*HoldsLock(child, path));
}

TEST_F(UnixsockTest, LockErrors) {
  // O_CREAT makes the file but not its parent folder.
  std::string missing_dir = Path("nope/x.lock");
  EXPECT_EQ(Lock(missing_dir).error().message(),
            "unixsock: open lock: open " + missing_dir + ": no such file or directory");
}

// A link in place of the lock file would have the pid written into its
// target.
TEST_F(UnixsockTest, LockRefusesALink) {
  std::string target = Path("notes.txt");
  WriteFile(target, "the user's own text\n");
  std::string path = Path("orvikd.lock");
  // The target is an ordinary writable file, so without O_NOFOLLOW the open and the lock would
  // both succeed.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  auto lock = Lock(path);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().message(), "unixsock: open lock: " + path + " is a symbolic link");
  EXPECT_EQ(ReadFile(target), "the user's own text\n");
}

TEST_F(UnixsockTest, ReadPID) {
  struct Case {
    const char* content;  // nullptr: no file
    pid_t want;           // 0: ErrNoPID
  };
  // The rows cover a missing file, values that are not positive, trailing text, a number too large
  // for long long, white space on both sides and a leading plus.
  const Case cases[] = {
      {nullptr, 0},
      {"", 0},
      {"0\n", 0},
      {"-5\n", 0},
      {"abc\n", 0},
      {"12 34\n", 0},
      {"99999999999999999999\n", 0},
      {"4711\n", 4711},
      {" 4711 \n", 4711},
      {"\t4711\r\n\n", 4711},
      {"+4711", 4711},
      // Only the first 32 bytes count: the number past them is never seen,
      // and what follows 31 spaces and a 7 is cut off.
      {"                                4711\n", 0},
      {"                               74711\n", 7},
  };
  std::string path = Path("pid");
  for (const Case& c : cases) {
    // Clears what the row before wrote, so that a nullptr row really has no file.
    std::filesystem::remove(path);
    if (c.content) WriteFile(path, c.content);
    auto pid = ReadPID(path);
    if (c.want == 0) {
      ASSERT_FALSE(pid.ok()) << (c.content ? c.content : "(missing)");
      EXPECT_EQ(pid.error(), ErrNoPID);
    } else {
      ASSERT_TRUE(pid.ok()) << c.content << ": " << pid.error();
      EXPECT_EQ(*pid, c.want);
    }
  }
  // A folder can be opened for reading, so the failure comes from the read and not from the open.
  EXPECT_EQ(ReadPID(dir_).error().message(), "unixsock: read pid: read " + dir_ + ": is a directory");
}

// ---- listening sockets

// Accepts until a connection carries a byte, which it returns. Probes made
// by Listen connect and leave without a word.
char AcceptMessage(Listener& l) {
  // Four tries bound the loop over silent connections, but Accept still blocks when nothing is
  // queued, so the client must have connected before.
  for (int i = 0; i < 4; i++) {
    auto conn = l.Accept();
    if (!conn.ok()) return 0;
    char c = 0;
    if (read(conn->get(), &c, 1) == 1) return c;
  }
  return 0;
}

TEST_F(UnixsockTest, ListenIsPrivate) {
  ASSERT_TRUE(EnsurePrivateDir(Path("run")).ok());
  std::string path = Path("run/orvikd.sock");
  auto l = Listen(path);
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(l->Addr(), path);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The wider mask also shows that no set-id or sticky bit is set.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(FileMode(Path("run")), 0700u);
}

TEST_F(UnixsockTest, ListenLeavesALiveSocketAlone) {
  std::string path = Path("live.sock");
  auto live = Listen(path);
  ASSERT_TRUE(live.ok()) << live.error();

  // This attempt probes the live listener and leaves a dead connection in its queue, which
  // AcceptMessage has to pass over below.
  auto second = Listen(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "unixsock: a process is already running on " + path);

  sys::Fd client = Client(path);
  ASSERT_TRUE(client) << std::strerror(errno);
  ASSERT_EQ(write(client.get(), "p", 1), 1);
  // The byte arriving at the first listener shows that its socket file was not replaced.
  EXPECT_EQ(AcceptMessage(*live), 'p');
}

TEST_F(UnixsockTest, ListenReplacesAStaleSocket) {
  std::string path = Path("stale.sock");
  {
    // Leaving the block closes the descriptor without unlinking the file, much as a crash would.
    auto gone = Listen(path);
    ASSERT_TRUE(gone.ok()) << gone.error();
  }
  ASSERT_TRUE(std::filesystem::exists(path));  // the file outlives its listener

  auto l = Listen(path);
  ASSERT_TRUE(l.ok()) << l.error();
  sys::Fd client = Client(path);
  ASSERT_TRUE(client) << std::strerror(errno);
  ASSERT_EQ(write(client.get(), "s", 1), 1);
  EXPECT_EQ(AcceptMessage(*l), 's');
}

TEST_F(UnixsockTest, ListenRefusesWhatIsNotASocket) {
  std::string file = Path("file.sock");
  WriteFile(file, "keep");
  EXPECT_EQ(Listen(file).error().message(), "unixsock: " + file + " exists and is not a socket");
  // The refusal comes before the unlink, so the content must be untouched.
  EXPECT_EQ(ReadFile(file), "keep");

  std::string dir = Path("dir.sock");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_EQ(Listen(dir).error().message(), "unixsock: " + dir + " exists and is not a socket");

  // lstat finds nothing in the way here, so the missing folder only shows when bind tries to
  // create the file.
  std::string missing = Path("nope/x.sock");
  EXPECT_EQ(Listen(missing).error().message(),
            "unixsock: listen: listen unix " + missing + ": bind: no such file or directory");
}

TEST_F(UnixsockTest, CloseWakesAcceptAndRefusesNewClients) {
  std::string path = Path("close.sock");
  auto l = Listen(path);
  ASSERT_TRUE(l.ok()) << l.error();

  errs::Error accept_err;
  std::thread loop([&] {
    auto conn = l->Accept();
    accept_err = conn.ok() ? errs::Error() : conn.error();
  });
  // Nothing makes sure that the thread is already in Accept, and nothing needs to: a wake-up sent
  // earlier is still there when it polls.
  l->Close();
  loop.join();
  EXPECT_EQ(accept_err, ErrClosed);
  // The descriptor is still open, so this ErrClosed comes from the lasting wake-up and not from
  // the check for an empty Listener.
  EXPECT_EQ(l->Accept().error(), ErrClosed);
  l->Close();

  // l is still alive, so the refusal is the work of the shutdown and not of a closed descriptor.
  EXPECT_FALSE(Client(path));
  EXPECT_EQ(errno, ECONNREFUSED);
  // So a successor may take the path over at once.
  auto next = Listen(path);
  EXPECT_TRUE(next.ok()) << next.error();
}

// ---- peer checks

TEST_F(UnixsockTest, CheckPeer) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  sys::Fd a(pair[0]), b(pair[1]);
  // Both ends of the pair were made by this process, so the peer has its own user id.
  EXPECT_TRUE(CheckPeer(a.get()).ok());

  int dgram[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, dgram), 0);
  sys::Fd d0(dgram[0]), d1(dgram[1]);
  int pipefd[2];
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  sys::Fd p0(pipefd[0]), p1(pipefd[1]);
  sys::Fd tcp(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  WriteFile(Path("f"), "");
  sys::Fd file(open(Path("f").c_str(), O_RDONLY | O_CLOEXEC));

  // Each descriptor fails another part of the check or the same one differently: the datagram
  // socket by type, the TCP socket by domain, the pipe and the file by not being sockets.
  for (int fd : {d0.get(), p0.get(), tcp.get(), file.get()}) {
    EXPECT_EQ(CheckPeer(fd).message(), "not a unix connection") << fd;
  }
  EXPECT_EQ(CheckPeer(-1).message(), "invalid argument");
  // dup followed by close yields a number that was valid a moment ago, so fstat reports EBADF.
  int closed = dup(a.get());
  close(closed);
  EXPECT_EQ(CheckPeer(closed).message(), "bad file descriptor");
}

TEST_F(UnixsockTest, PeerListenerRejectsAnotherUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user (uid 65534)";
  // Open the way for the other user, wherever TMPDIR points; the peer
  // check is what stops it.
  testsupport::TempDir shared(testsupport::Reach::kEveryone);
  std::string path = shared / "peer.sock";
  auto l = Listen(path);
  ASSERT_TRUE(l.ok()) << l.error();
  // Connecting needs write permission on the socket file, which Listen had narrowed to 0600.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);

  std::string log_path = Path("log");
  sys::Fd log_fd(open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  PeerListener peers(std::move(*l), log::Logger(log_fd.get()));

  int connected[2];
  ASSERT_EQ(pipe2(connected, O_CLOEXEC), 0);
  // Built before the fork, so that the child need not allocate memory.
  sockaddr_un addr = Address(path);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    close(connected[0]);
    // The group goes first: once the user id is no longer root, setgid would be refused.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    char c = 'x';
    if (write(connected[1], &c, 1) != 1) _exit(4);
    // The server must close the connection without a word.
    ssize_t n = read(s, &c, 1);
    _exit(n == 0 ? 0 : 5);
  }
  close(connected[1]);
  char c;
  // The byte is sent after the child's connect, so the foreign connection is queued ahead of the
  // one made next.
  ASSERT_EQ(read(connected[0], &c, 1), 1) << "the other user could not connect";
  close(connected[0]);

  sys::Fd mine = Client(path);
  ASSERT_TRUE(mine) << std::strerror(errno);
  ASSERT_EQ(write(mine.get(), "m", 1), 1);

  // One call has to reject the first connection, close it and go on to the second.
  auto conn = peers.Accept();
  ASSERT_TRUE(conn.ok()) << conn.error();
  ASSERT_EQ(read(conn->get(), &c, 1), 1);
  EXPECT_EQ(c, 'm');

  int status = 0;
  // Exit code 0 means the child read end of file, so its connection was closed without data.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::string log = ReadFile(log_path);
  EXPECT_NE(log.find(R"("level":"WARN","msg":"rejecting connection","err":"peer uid 65534")"), std::string::npos)
      << log;
  // One line in all: the accepted connection is not logged.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace corvane::unixsock
