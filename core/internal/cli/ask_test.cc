/*
 * Checks the question and its line reader on real descriptors: pipes, a pseudo-terminal and a
 * directory that cannot be read. The pipe tests also look at what is left unread, since input
 * after the answer must stay available to a later reader.
 */
#include "core/internal/cli/ask.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>

#include "core/internal/sys/fd.h"

namespace corvane::cli {
namespace {

struct Pipe {
  sys::Fd read, write;
};

// Uses EXPECT because the ASSERT macros return without a value, which a function returning Pipe
// cannot do.
Pipe MakePipe() {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  return {sys::Fd(fds[0]), sys::Fd(fds[1])};
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void WriteAll(int fd, std::string_view s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

std::string ReadRest(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(AskYes, AnswersFromAPipe) {
  struct Case {
    std::string input;
    bool yes;
    std::string prompt_output;  // all that is written to standard error
    std::string left;           // what stays unread
  };
  // In the first row ReadLine takes "  Yes \n", which normalizes to "yes", and "next line\n"
  // remains for ReadRest.
  const Case cases[] = {
      {"  Yes \nnext line\n", true, "Apply? [y/N] ", "next line\n"},
      {"y\n", true, "Apply? [y/N] ", ""},
      {"y", true, "Apply? [y/N] ", ""},  // no line feed before the end
      {"YES\r\n", true, "Apply? [y/N] ", ""},
      {"yep\n", false, "Apply? [y/N] ", ""},
      {"\nmore\n", false, "Apply? [y/N] ", "more\n"},
      {"n\n", false, "Apply? [y/N] ", ""},
      {"", false, "Apply? [y/N] \n", ""},  // the input ended: the next output starts a line
      {"no", false, "Apply? [y/N] \n", ""},
  };
  for (const Case& c : cases) {
    Pipe p = MakePipe();
    WriteAll(p.write.get(), c.input);
    // Closing the write end gives the reader an end of input. While it stayed open, the rows
    // without a line feed would block in ReadLine, and ReadRest would block in every row.
    p.write.reset();
    std::ostringstream err;
    errs::Error got = AskYes(p.read.get(), err, "Apply?");
    if (c.yes) {
      EXPECT_TRUE(got.ok()) << c.input << ": " << got;
    } else {
      EXPECT_TRUE(errs::Is(got, ErrAborted)) << c.input << ": " << got;
      EXPECT_EQ(got.message(), "aborted");
    }
    EXPECT_EQ(err.str(), c.prompt_output) << c.input;
    EXPECT_EQ(ReadRest(p.read.get()), c.left) << c.input;
  }
}

TEST(AskYes, AnswerTypedOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  sys::Fd m(master), s(slave);
  WriteAll(m.get(), "yes\r");  // the terminal turns the return key into a line feed
  std::ostringstream err;
  errs::Error got = AskYes(s.get(), err, "Remove workspace a (/tmp/a)?");
  EXPECT_TRUE(got.ok()) << got;
  EXPECT_EQ(err.str(), "Remove workspace a (/tmp/a)? [y/N] ");

  // A second question on the same terminal shows that the first one consumed its whole line and
  // nothing more.
  WriteAll(m.get(), "nope\r");
  std::ostringstream err2;
  EXPECT_TRUE(errs::Is(AskYes(s.get(), err2, "Apply?"), ErrAborted));
  EXPECT_EQ(err2.str(), "Apply? [y/N] ");  // a line was typed: no extra line feed
}

TEST(AskYes, ReadErrorIsNotADecline) {
  // A directory opens for reading, but read on it fails, which gives a genuine read error on a
  // valid descriptor.
  sys::Fd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  std::ostringstream err;
  errs::Error got = AskYes(dir.get(), err, "Apply?");
  EXPECT_FALSE(got.ok());
  EXPECT_FALSE(errs::Is(got, ErrAborted));
  EXPECT_TRUE(got.message().starts_with("read answer: ")) << got;
}

TEST(ReadLine, StopsAfterTheLineFeed) {
  Pipe p = MakePipe();
  WriteAll(p.write.get(), "one\ntwo");
  p.write.reset();
  auto first = ReadLine(p.read.get());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->text, "one\n");
  EXPECT_FALSE(first->ended);
  // Gets "two" only because the first call did not read ahead.
  auto second = ReadLine(p.read.get());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->text, "two");
  EXPECT_TRUE(second->ended);
}

}  // namespace
}  // namespace corvane::cli
