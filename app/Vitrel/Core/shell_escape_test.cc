/*
 * Tests the quoting twice: against exact expected strings, and by having bash evaluate the result
 * and print it back. The second catches a form that looks right but that the shell reads
 * differently.
 */
#include "app/Vitrel/Core/shell_escape.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace corvane::vitrel {
namespace {

TEST(ShellEscape, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"it's", "it\\'s"},
      {"a$b", "a\\$b"},
      {"/tmp/a b", "/tmp/a\\ b"},
      {"caf\xc3\xa9=1", "caf\xc3\xa9=1"},
      {" \\'\"`$&;|<>()[]{}*?!#~", "\\ \\\\\\'\\\"\\`\\$\\&\\;\\|\\<\\>\\(\\)\\[\\]\\{\\}\\*\\?\\!\\#\\~"},
      {"a\nb", "$'a\\nb'"},
      {"a\x01", "$'a\\x01'"},
      {"a b\tc", "$'a b\\tc'"},
      {"\x1b[0m'\\\r", "$'\\e[0m\\'\\\\\\r'"},
      {"\x7f", "$'\\x7f'"},
      {"\xc2\x85", "$'\\xc2\\x85'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellEscape(c.in), c.out) << c.in;
}

// The point of the quoting: a real shell reads each text back unchanged.
TEST(ShellEscape, BashReadsItBack) {
  const std::string texts[] = {"/tmp/a b", "it's $HOME `x` *?", "line\nbreak\tand \x1b esc",
                               "ctrl\x01\x7f\xc2\x85", "~user #no", "caf\xc3\xa9 \\ \"q\""};
  for (const std::string& text : texts) {
    // The %s format prints its argument untouched. Were the text split at a space, printf would
    // reuse the format for each word and the space would be lost from the output.
    std::string script = "printf %s " + ShellEscape(text);
    std::string cmd = "bash -c '";
    // popen passes the command through sh first, so the script sits in single quotes; each quote
    // inside closes them, adds an escaped one and reopens them.
    for (char c : script) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string got;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_EQ(got, text);
  }
}

}  // namespace
}  // namespace corvane::vitrel
