/*
 * Opens a real pseudo-terminal to check its size and settings, and runs the program lookup over a
 * small folder tree made for the test. No child is started here. Settings are read back through
 * the terminal side, the one a child would see.
 */
#include "core/internal/pty/pty.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "core/internal/testsupport/temp_dir.h"

namespace corvane::pty {
namespace {

TEST(Pty, OpensWithSizeAndNoSuspendCharacter) {
  auto pty = OpenPty(132, 43);
  ASSERT_TRUE(pty.ok()) << pty.error();
  winsize ws{};
  ASSERT_EQ(ioctl(pty->tty.get(), TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_col, 132);
  EXPECT_EQ(ws.ws_row, 43);
  termios t{};
  ASSERT_EQ(tcgetattr(pty->tty.get(), &t), 0);
  EXPECT_EQ(t.c_cc[VSUSP], _POSIX_VDISABLE);
  // Not this process's controlling terminal.
  EXPECT_NE(tcgetsid(pty->tty.get()), getsid(0));
}

TEST(Pty, ResolveProgram) {
  testsupport::TempDir dir;
  dir.Write("plain.txt", "x");
  std::string tool = dir.Write("bin/tool", "#!/bin/sh\n");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  struct Case {
    std::string program;
    std::string want;  // the path, or the error
    // A name without a slash goes to PATH alone, so "bin" is not found although dir has such a
    // folder, while "./bin" finds it and is refused as a folder. The error for "plain.txt/" shows
    // the name without its slash.
    bool ok;
  } cases[] = {
      {"sh", "/bin/sh", true},
      {"bin/tool", dir / "bin/tool", true},
      {dir / "bin/tool", dir / "bin/tool", true},
      {"no-such-tool-x", "host: start no-such-tool-x: executable file not found in $PATH", false},
      {"./missing", "host: start missing: no such file or directory", false},
      {"plain.txt/", "host: start plain.txt: not a directory", false},
      {"./plain.txt", "host: start plain.txt: permission denied", false},
      {"bin", "host: start bin: executable file not found in $PATH", false},
      {"./bin", "host: start bin: permission denied", false},
      {"", "host: empty command", false},
  };
  for (const Case& c : cases) {
    auto got = ResolveProgram({{c.program}, dir.path(), {}});
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << c.program << ": " << got.error();
      // Where sh is found depends on the machine's PATH, so for it success is enough.
      if (c.program != "sh") {
        EXPECT_EQ(*got, c.want);
      }
    } else {
      ASSERT_FALSE(got.ok()) << c.program;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace corvane::pty
