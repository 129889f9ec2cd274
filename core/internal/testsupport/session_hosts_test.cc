#include "core/internal/testsupport/session_hosts.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/internal/sys/fd.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for a host: a child process of this test listening on path,
// which ends on SIGTERM unless told to ignore it. Waited for with Reap.
class Listener {
 public:
  Listener(const std::string& path, bool ignore_term) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << strerror(errno);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (ignore_term) signal(SIGTERM, SIG_IGN);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) _exit(1);
      (void)!write(ready[1], "k", 1);
      for (;;) pause();
    }
    close(ready[1]);
    sys::Fd read_end(ready[0]);
    char c;
    EXPECT_EQ(read(read_end.get(), &c, 1), 1) << "the listener never listened";
  }
  ~Listener() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Running() const { return !reaped_ && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The signal that ended it, which it must have done already; 0 when it
  // exited.
  int Reap() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, WNOHANG), pid_) << "still running";
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST(EndSessionHostsTest, StopsEveryHostUnderTheFolder) {
  TempDir dir;
  dir.Mkdir("a/run");
  dir.Mkdir("b/.orvik/run");
  Listener one(dir / "a/run/abcdefghijk2.ctl", false);
  Listener two(dir / "b/.orvik/run/bcdefghijk23.ctl", false);
  EXPECT_EQ(EndSessionHosts(dir.path()), 2u);
  EXPECT_EQ(one.Reap(), SIGTERM);
  EXPECT_EQ(two.Reap(), SIGTERM);
  EXPECT_EQ(EndSessionHosts(dir.path()), 0u);
}

TEST(EndSessionHostsTest, LeavesWhatIsNotAHostOfTheFolder) {
  TempDir dir, other;
  dir.Mkdir("run");
  // A daemon's socket, a host of another folder reached through a link,
  // a control socket nobody listens on any more, one of this process.
  Listener daemon(dir / "run/orvikd.sock", false);
  Listener elsewhere(other / "abcdefghijk2.ctl", false);
  fs::create_symlink(other / "abcdefghijk2.ctl", dir / "run/bcdefghijk23.ctl");
  fs::create_directory_symlink(other.path(), dir / "run/linked");
  {
    Listener gone(dir / "run/cdefghijk234.ctl", false);
  }
  ASSERT_TRUE(fs::exists(fs::symlink_status(dir / "run/cdefghijk234.ctl")));
  auto own = unixsock::Listen(dir / "run/defghijk2345.ctl");
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(EndSessionHosts(dir.path()), 0u);
  EXPECT_TRUE(daemon.Running());
  EXPECT_TRUE(elsewhere.Running());
}

TEST(EndSessionHostsTest, HostThatWillNotStopIsKilledAndReported) {
  TempDir dir;
  Listener stubborn(dir / "abcdefghijk2.ctl", true);
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(EndSessionHosts(dir.path(), 200ms), 1u), "still running after 200ms");
  EXPECT_EQ(stubborn.Reap(), SIGKILL);
}

}  // namespace
}  // namespace corvane::testsupport
