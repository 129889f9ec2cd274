/*
 * Pins the exact output of the paste helpers with tables of input and expected text, plus direct
 * checks of the markers and the wiping. The cases need no terminal or host, since each helper
 * depends on its argument alone.
 */
#include "core/internal/session/supervisor/paste.h"

#include <gtest/gtest.h>

namespace corvane::session::supervisor {
namespace {

TEST(ShellEscapeTest, Table) {
  struct Case {
    std::string path, want;
  };
  // The cases from "a\nb" on, except where only backslashes are wanted, hold a control character
  // or a bad byte and so switch the whole word to $'...'. There a space or '$' stands as it is, as
  // in the case "a b$\t".
  const Case cases[] = {
      {"my file (1).png", R"(my\ file\ \(1\).png)"},
      {"a'b", R"(a\'b)"},
      {"~/x", R"(\~/x)"},
      {"a=b,c", "a=b,c"},
      {"", ""},
      {"/tmp/a&b;c|d<e>f", R"(/tmp/a\&b\;c\|d\<e\>f)"},
      {"$HOME`x`\"y\"", R"(\$HOME\`x\`\"y\")"},
      {"[a]{b}*?!#\\", R"(\[a\]\{b\}\*\?\!\#\\)"},
      {"caf\u00e9 \u00fc", "caf\u00e9\\ \u00fc"},
      {"a\nb", R"($'a\nb')"},
      {"a\xff", R"($'a\xff')"},
      {"a\u0085", R"($'a\xc2\x85')"},
      {"a b$\t", R"($'a b$\t')"},
      {"\r\x1b\\'", R"($'\r\e\\\'')"},
      {"x\x01", R"($'x\x01')"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellEscape(c.path), c.want) << c.path;
}

TEST(SanitizePromptTest, Table) {
  struct Case {
    std::string in, want;
  };
  // The literals are split after \xff and \xfe because a hex escape would take the following b as
  // another digit.
  const Case cases[] = {
      {"line\r\nnext", "line\nnext"},
      {"tab\there\n", "tab\there\n"},
      {"\x1b", ""},
      {"\r", ""},
      {"a\u0085b", "ab"},
      {"a\xff" "b", "a\uFFFDb"},
      {"a\xff\xfe" "b", "a\uFFFD\uFFFDb"},
      {"\x7f\x01x", "x"},
      {"\u00e9\u4e2d", "\u00e9\u4e2d"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizePrompt(c.in), c.want) << c.in;
}

TEST(BracketedTest, MarkersAroundText) {
  EXPECT_EQ(Bracketed("hi"), "\x1b[200~hi\x1b[201~");
  // The longest paste plus two markers of 6 bytes fills the host's limit exactly: 65524 + 12 =
  // 65536.
  EXPECT_EQ(Bracketed(std::string(kMaxPaste, 'x')).size(), 65536u);
}

TEST(WipeTest, ZerosAndEmpties) {
  std::string s = "secret";
  // An empty string alone would not prove the zeroing, so the old bytes are looked at through this
  // pointer.
  const char* data = s.data();
  Wipe(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(std::string(data, 6), std::string(6, '\0'));
}

}  // namespace
}  // namespace corvane::session::supervisor
