// Real programs recorded with script(1): a terminal fed a recording and a
// fresh terminal fed its replay must hold the same state, cell by cell,
// and stay the same when both are fed the rest of the recording.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/proc/child.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vt {
namespace {

// Also the size stty gives the recorded programs, so they lay out their output for the grid it is
// later fed to. Many cases below count on 80 by 24 with literal columns and rows: 79 dashes and
// one more character fill a row, and a line feed on row 24 scrolls.
constexpr uint16_t kCols = 80;
constexpr uint16_t kRows = 24;

// A file that can't be opened reads as an empty string. For a recording that ends in the size
// check in SetUpTestSuite, since StripScriptLog returns empty for it too.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// What the programs wrote, without the lines script adds before and after.
std::string StripScriptLog(const std::string& log) {
  // The first newline ends script's opening line. The closing line is searched for from the end,
  // so a program that printed the same words earlier would not cut its own recording short. The
  // newline just before the closing line is left out, and a log without either mark gives an empty
  // string.
  size_t begin = log.find('\n');
  size_t end = log.rfind("\nScript done on");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
  return log.substr(begin + 1, end - begin - 1);
}

// Holds the recordings, made once and shared through statics because running the programs is the
// slow part. Only the TEST_F tests at the end use them. The synthetic tests are plain TESTs that
// borrow nothing but the static Fresh, so they run without script, vim or gcc.
class ReplayTest : public testing::Test {
 public:
  // Writes the input files into a temporary directory, runs each program under script there and
  // keeps its stripped output in recordings_ by name. The ASSERTs return from this function at the
  // first program that fails, leaving the map without the rest.
  static void SetUpTestSuite() {
    tmp_ = new testsupport::TempDir;
    dir_ = new std::string(tmp_->path());
    recordings_ = new std::map<std::string, std::string>;
    const std::string& d = *dir_;

    WriteFile(d + "/f.c",
              "#include <stdio.h>\n\n/* wide 日本語, combining e\xcc\x81, box ─┼─ */\n"
              "int main(void) {\n  for (int i = 0; i < 3; i++) printf(\"%d\\n\", i);\n  return 0;\n}\n");
    std::string lines;
    for (int i = 1; i <= 120; ++i) {
      lines += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\x1b[m of text ─ 漢字 " +
               std::string(static_cast<size_t>(i % 50), 'x') + "\n";
    }
    WriteFile(d + "/long.txt", lines);
    // Broken on purpose: build.sh compiles it at steps 10, 20, 30 and 40 so that gcc's coloured
    // errors land in the recording. The script does not use set -e, so the loop goes on after each
    // failure.
    WriteFile(d + "/bad.c", "int main(void) { return undefined_name + ; }\n");
    // Prints far more than the 24 rows: 40 progress lines, four sets of compiler errors and up to
    // 60 lines of ls. That is what fills the scrollback RecordingsReachBothScreens checks for.
    WriteFile(d + "/build.sh",
              "for i in $(seq 1 40); do\n"
              "  printf '\\033[1;32m[%3d%%]\\033[0m Building C object \\033[36msrc/unit%d.c.o\\033[0m\\n' "
              "$((i * 100 / 40)) $i\n"
              "  [ $((i % 10)) -eq 0 ] && gcc -fdiagnostics-color=always -c bad.c -o /dev/null\n"
              "done\n"
              "ls --color=always -la /usr/bin | head -60\n"
              "printf '\\033[41m\\033[K\\033[m\\033[38;2;10;200;30;48;5;236mtrue colour\\033[0m done\\n'\n"
              "exit 0\n");
    // Visits the alternate screen twice and ends on it the second time, with modes, a scroll
    // region, line drawing and a pen still set, so the end of the recording has much to carry
    // over. RecordingsReachBothScreens asserts several of these values, so a change here has to be
    // matched there.
    WriteFile(d + "/screens.sh",
              "printf 'before \\033[1mbold\\033[m\\033[>9u\\n'\n"
              "printf '\\033]4;1;rgb:11/22/33\\033\\\\\\033]11;#102030\\007\\033]2;screens\\007'\n"
              "tput smcup; printf '\\033[4 q\\033[?2004h\\033[?1002h\\033[?1006h\\033[?1004h\\033[>1u'\n"
              "printf '\\033[2;20r\\033[5;1H\\033[44mblue\\033[K\\n\\033(0lqqk\\033(B x\\016q\\017\\n'\n"
              "tput rmcup; printf 'back on the primary screen\\n'\n"
              "printf '\\033[?1049h\\033[?1h\\033=\\033[3;10r\\033[?6h\\033[2;2Hin region\\033[>3u\\033(0'\n"
              "printf '\\033[7;31mred reverse\\033[5;4m'\n");
    // Each command has to end without a key being pressed: vim quits by its last -c, less leaves
    // at the end of the file through -E, and top draws once. One that waited for input would run
    // into the 30 second limit, which each program gets afresh.
    std::map<std::string, std::string> commands = {
        {"vim", "vim -u NONE -i NONE -N -n -c 'syntax on' -c 'set number cursorline' -c 'vsplit' "
                "-c 'redraw!' -c 'qa!' f.c"},
        {"less", "less -R -E +G long.txt"},
        {"top", "top -n 1 -d 0.1"},
        {"build", "sh build.sh"},
        {"screens", "sh screens.sh"},
    };
    for (const auto& [name, command] : commands) {
      proc::Command cmd;
      std::string log = d + "/" + name + ".log";
      cmd.args = {"script", "-q", "-E", "never", "--log-out", log,
                  "-c", "stty rows " + std::to_string(kRows) + " cols " + std::to_string(kCols) + "; " + command};
      cmd.dir = d;
      // A fixed environment in place of the caller's: TERM decides which sequences the programs
      // send, the UTF-8 locale lets them write wide characters, and HOME in the temporary
      // directory keeps personal settings out of the output.
      cmd.env = std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8", "HOME=" + d,
                                         "PATH=/usr/bin:/bin", "LESSHISTFILE=-"};
      auto [call, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(30));
      proc::Outcome out = proc::Run(call, cmd);
      ASSERT_TRUE(out.error.ok()) << name << ": " << out.error << out.err;
      (*recordings_)[name] = StripScriptLog(ReadFile(log));
      // An empty or near-empty recording would let the comparisons below pass without testing
      // much, so a program that only printed an error, or a log StripScriptLog could not cut,
      // fails here.
      ASSERT_GT((*recordings_)[name].size(), 200u) << name;
    }
  }

  static void TearDownTestSuite() {
    delete tmp_;
    delete dir_;
    delete recordings_;
  }

  // Sets nothing but the size, so two terminals of one size from here can differ only through what
  // they are fed. ExpectReplayHolds and the plain TESTs call it too, which is why it is static and
  // public.
  static Terminal Fresh(uint16_t cols = kCols, uint16_t rows = kRows) {
    Options opts;
    opts.cols = cols;
    opts.rows = rows;
    auto t = Terminal::New(opts);
    EXPECT_TRUE(t.ok());
    return std::move(*t);
  }

  static testsupport::TempDir* tmp_;
  static std::string* dir_;
  static std::map<std::string, std::string>* recordings_;
};

testsupport::TempDir* ReplayTest::tmp_ = nullptr;
std::string* ReplayTest::dir_ = nullptr;
std::map<std::string, std::string>* ReplayTest::recordings_ = nullptr;

// The first difference between two rows, or empty.
// The columns a row shows: a row of double size in scrollback from a wider
// screen keeps cells past them.
std::string RowDiff(RowView a, RowView b, int cols) {
  // Compared first because the line size decides how many columns the loop below looks at. Once
  // they are known to be equal, a's can stand for both rows.
  if (a.line_size != b.line_size) {
    return "line size " + std::to_string(static_cast<int>(a.line_size)) + "/" +
           std::to_string(static_cast<int>(b.line_size));
  }
  // A row may hold fewer cells than it shows, and a missing cell counts as a default one. So a row
  // kept as three cells equals one kept as 80 whose other 77 are default cells.
  for (int c = 0; c < ShownColumns(a.line_size, cols); ++c) {
    // Pens by what they are: each terminal numbers its own.
    Cell ca = c < static_cast<int>(a.cells.size()) ? a.cells[c] : Cell{};
    Cell cb = c < static_cast<int>(b.cells.size()) ? b.cells[c] : Cell{};
    const Pen& pa = a.PenOf(ca);
    const Pen& pb = b.PenOf(cb);
    if (ca.ch != cb.ch || !(pa == pb) || ca.wide() != cb.wide() || ca.combining() != cb.combining()) {
      // Each pair reads a/b. Pens are compared whole above, but only the kind and r of their
      // colours are printed: two pens that differ in g or b alone are reported with equal numbers.
      return "column " + std::to_string(c) + ": ch " + std::to_string(ca.ch) + "/" + std::to_string(cb.ch) +
             " attrs " + std::to_string(pa.attrs) + "/" + std::to_string(pb.attrs) + " flags " +
             std::to_string(ca.bits >> 30) + "/" + std::to_string(cb.bits >> 30) + " fg " +
             std::to_string(pa.fg.kind) + ":" + std::to_string(pa.fg.r) + "/" +
             std::to_string(pb.fg.kind) + ":" + std::to_string(pb.fg.r) + " bg " +
             std::to_string(pa.bg.kind) + ":" + std::to_string(pa.bg.r) + "/" +
             std::to_string(pb.bg.kind) + ":" + std::to_string(pb.bg.r);
    }
    // The combining flags already match here, so asking one cell is enough before comparing the
    // marks themselves.
    if (ca.combining() && a.MarksAt(c) != b.MarksAt(c)) return "column " + std::to_string(c) + ": marks";
  }
  return {};
}

// Text for failure messages only; the comparison itself uses operator== on Modes. The two kitty
// stacks are split by a slash: 9 on the primary and 1, 3 on the alternate screen read "kitty 9 / 1
// 3".
std::string Describe(const Modes& m) {
  std::string out = "dec " + std::to_string(m.dec_bits) + " insert " + std::to_string(m.insert) + " newline " +
                    std::to_string(m.newline) + " alt " + std::to_string(m.alt_screen) + " region " +
                    std::to_string(m.scroll_top) + "-" + std::to_string(m.scroll_bottom) + " margins " +
                    std::to_string(m.margin_left) + "-" + std::to_string(m.margin_right) + " charsets " +
                    std::string(m.charsets.data(), 4) + " shift " + std::to_string(m.shift) + " cursor " +
                    std::to_string(m.cursor_shape) + " kitty";
  for (int f : m.kitty_primary) out += " " + std::to_string(f);
  out += " /";
  for (int f : m.kitty_alternate) out += " " + std::to_string(f);
  return out;
}

// The row counts are asserted first so that View(r) is in range for both. An ASSERT returns only
// from the function it stands in, so after a difference the caller goes on unless it checks for a
// fatal failure itself.
void ExpectSameScreen(const Screen& a, const Screen& b, const std::string& what) {
  ASSERT_EQ(a.rows(), b.rows()) << what;
  for (int r = 0; r < a.rows(); ++r) {
    std::string diff = RowDiff(a.View(r), b.View(r), a.cols());
    ASSERT_EQ(diff, "") << what << " row " << r;
  }
}

// history: the scrollback too, which a replay draws at the width of its
// screen (rows kept from a wider one come back cut).
void ExpectSameState(const Terminal& a, const Terminal& b, const std::string& what, bool history = true) {
  // The primary screen is compared even while the alternate one is shown, since it comes back into
  // view when the program leaves.
  ExpectSameScreen(a.Primary(), b.Primary(), what + ", primary screen");
  // Both must have an alternate screen or neither, which is what lets the next line dereference
  // b's after testing only a's.
  ASSERT_EQ(a.Alternate() == nullptr, b.Alternate() == nullptr) << what;
  if (a.Alternate() != nullptr) ExpectSameScreen(*a.Alternate(), *b.Alternate(), what + ", alternate screen");
  if (history) {
    ASSERT_EQ(a.History().size(), b.History().size()) << what;
    for (size_t i = 0; i < a.History().size(); ++i) {
      ASSERT_EQ(RowDiff(a.History().at(i), b.History().at(i), a.Primary().cols()), "")
          << what << ", scrollback row " << i;
    }
  }
  // These are EXPECTs so that one run reports each of them that differs. The saved cursor and the
  // wait to wrap are not compared here: they show only in what later output does, which is why
  // callers write more to both terminals and compare again.
  EXPECT_EQ(a.CursorRow(), b.CursorRow()) << what;
  EXPECT_EQ(a.CursorCol(), b.CursorCol()) << what;
  EXPECT_TRUE(a.CurrentPen() == b.CurrentPen()) << what;
  EXPECT_TRUE(a.TrackedModes() == b.TrackedModes())
      << what << "\n" << Describe(a.TrackedModes()) << "\n" << Describe(b.TrackedModes());
  EXPECT_TRUE(a.Colors() == b.Colors()) << what;
}

// A terminal fed output and a fresh one fed its replay hold the same
// state, and still do once both are fed then.
void ExpectReplayHolds(const std::string& output, const std::string& then, const std::string& what,
                       uint16_t cols = kCols, uint16_t rows = kRows) {
  Terminal a = ReplayTest::Fresh(cols, rows);
  a.Write(output);
  auto replay = a.Snapshot();
  ASSERT_TRUE(replay.ok()) << what;
  Terminal b = ReplayTest::Fresh(cols, rows);
  b.Write(*replay);
  ExpectSameState(a, b, what);
  // The replay has to carry hidden state for this second round to match. With 79 dashes and a red
  // ">" the row is full and the cursor waits to wrap, so a following Z belongs at the start of row
  // 2. A replay that restored only the cursor's position would put the Z over the ">". The first
  // terminal goes on after its Snapshot, so taking one must not disturb it either.
  a.Write(then);
  b.Write(then);
  ExpectSameState(a, b, what + ", then " + testing::PrintToString(then));
}

// Output that reaches the corners of the state a replay must carry.
TEST(ReplayCornersTest, SyntheticOutputReplaysCellByCell) {
  // Name, then output. Literals are split where a hex digit follows an escape, as in "\x1b" "7": a
  // C++ hex escape takes in as many hex digits as follow, so "\x1b7" would be read as a single
  // character that does not fit. Keep the split when adding cases.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wide and combining", "a漢字b e\xcc\x81\xcc\x82 x\r\n\xf0\x9f\x98\x80!"},
      {"wide character overwritten in half", "漢字\x1b[1;2Hx\x1b[1;3Hy"},
      {"coloured erase", "\x1b[44mab\x1b[K\x1b[2;5H\x1b[41m\x1b[3X\x1b[m\x1b[3;1H\x1b[42m\x1b[J"},
      {"every attribute", "\x1b[1;3;4;5;7;9;11mA\x1b[0;21mB\x1b[4:3mC\x1b[m\x1b[38;5;200;48;2;1;2;3mD\x1b[97;100mE"},
      {"attributes libvterm lacks",
       "\x1b[2mfaint\x1b[22;8mhidden\x1b[28;53mover\x1b[55;4:3;58:2::200:10:10mcurly\x1b[58:5:9mix\x1b[59mno"
       "\x1b[2;8;53;58;5;1m"},
      {"every attribute in RGB, more parameters than one sequence holds",
       "\x1b[1;2;3;4;5;7;8;9;11;53;38;2;1;2;3;48;2;4;5;6;58:2::7:8:9mX\x1b[0;1;3;4;5;7;9;11;38;2;1;2;3;48;2;4;5;6mY"},
      {"cursor style saved with the cursor", "\x1b[4 q\x1b[?25l\x1b[?12h\x1b" "7\x1b[2 q\x1b[?25h\x1b[?12l"},
      {"pending wrap", std::string(79, '-') + "\x1b[31m>"},
      {"pending wrap with a wide character", std::string(78, '-') + "漢"},
      {"origin mode in a region", "\x1b[5;15r\x1b[?6h\x1b[3;7Hx"},
      {"scroll region scrolled", "\x1b[3;6r\x1b[6;1H1\n2\n3\n4\n5\n6\x1b[r"},
      {"insert and newline modes", "abc\x1b[4h\x1b[20h\x1b[1;1H"},
      {"line drawing shifted", "\x1b)0\x0eqqq\x0f-\x0e"},
      {"G2 locking shift", "\x1b*0\x1bnx"},
      {"cursor off the screen after C1 text", "ab\r\xc2\x83"},
      {"cursor off the screen after C1 text, with a pen", "ab\x1b[31m\r\xc2\x83\xc2\x84"},
      {"unfinished UTF-8", "ab\xe6\xbc"},
      {"unfinished string", "\x1b]2;half a tit"},
      {"unfinished control sequence", "\x1b[38;5"},
      {"alternate screen by 1047", "main\x1b[?1047halt"},
      {"alternate screen by 47", "main\x1b[?47halt"},
      {"reset on the alternate screen", "main\x1b[?1049h\x1b[>5ualt\x1b" "c after"},
      {"hidden cursor, keypad, mouse, paste", "\x1b[?25l\x1b=\x1b[?1000;1006;2004h\x1b[?7l"},
      {"modes set together, origin mode second", "\x1b[4;10r\x1b[?1;6h\x1b[2;3Hx\x1b[?1:25;7l"},
      {"saved cursor", "\x1b[5;5H\x1b[31m\x1b" "7\x1b[m\x1b[10;10Hx"},
      {"saved cursor on the alternate screen", "\x1b[3;3H\x1b[?1049h\x1b[7;7H\x1b[32m\x1b" "7\x1b[m\x1b[1;1H"},
      {"tab stops", "\x1b[3g\x1b[1;5H\x1bH\x1b[1;30H\x1bH\x1b[1;9H\x1bH\x1b[g\r\tx\tz"},
      {"tabs and backspace", "a\tb\tc\x08\x08d"},
      {"erased lines pushed to scrollback",
       "\x1b[41m" + std::string(30, '\n') + "\x1b[mtext\x1b[2J\x1b[H"},
      {"insert and delete lines and characters", "1\r\n2\r\n3\r\n4\x1b[2;1H\x1b[2L\x1b[1M\x1b[1;1Habcdef\x1b[1;2H\x1b[2P\x1b[2@"},
  };
  // Starts with a plain Z to meet whatever the output left open: a wait to wrap, half a character,
  // or a control sequence that Z then finishes. Later it sends continuation bytes with no lead
  // byte, restores the saved cursor and writes at it, then leaves the alternate screen and does so
  // again, so a wrong saved cursor shows up as a letter in the wrong cell.
  const std::string more = "Z\x1b[2;3Hq\xbc\x97 more\x1b[m\x07\x1b" "8R\x1b[?1049l\x1b" "8S";
  for (const auto& [name, output] : cases) {
    ExpectReplayHolds(output, more, name);
    // An ASSERT inside ExpectReplayHolds ends only that function, so the loop has to stop itself,
    // or one broken case would be followed by the failures of all later ones.
    if (HasFatalFailure()) return;
  }
}

// Screens a few columns wide, where a character can fill a row from its
// first column, or not fit at all; some reached by a resize from 20x6.
TEST(ReplayCornersTest, NarrowScreensReplayCellByCell) {
  struct Case {
    const char* name;
    uint16_t cols, rows;
    std::string before_resize;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"full rows down to the bottom", 1, 3, "", "a\r\nb\r\nc\r\nd\r\ne"},
      {"wide characters down to the bottom", 2, 3, "", "漢\r\n字\r\n漢\r\n字\r\nx"},
      {"double-width rows down to the bottom", 2, 2, "", "\x1b#6x\r\n\x1b#6y\r\n\x1b#6z\r\nw"},
      {"wide characters on double-width rows", 4, 2, "", "\x1b#6漢\r\n\x1b#6字\r\n\x1b#6a"},
      {"one row", 1, 1, "", "a"},
      {"one row of a wide character", 2, 1, "", "漢"},
      {"two-column characters on a screen one column wide", 1, 3, "", "a漢字b漢"},
      {"two-column character on a screen one column wide, then a pen", 1, 3, "", "ab漢\x1b[31m"},
      {"cursor saved below a row of double size", 6, 1, "\x1b#3ab\x1b[3;9H\x1b" "7\x1b[1;3H", "y"},
      {"origin mode with a left margin past the screen", 2, 4, "", "\x1b[?6h\x1b[?69h\x1b[8s\xf8i"},
      {"cursor saved past the edge, restored on leaving the alternate screen", 3, 2, "\x1b[1;30H\x1b[?1049h",
       "\x1b[?1049l"},
      {"cursor left past a row of double size by a resize, then a mark", 8, 3, "(\x1b#3bot",
       "\xe2\x80\x8b"},
  };
  for (const Case& c : cases) {
    // Three ways to go on: from where the cursor is, which shows a lost wait to wrap; from the
    // home position, which depends on origin mode; and with a two-column character and a combining
    // mark, which a one-column screen has no room for.
    for (const std::string& then : {std::string("Z\r\nY"), std::string("\x1b[HZ"), std::string("漢e\xcc\x81")}) {
      std::string what = std::string(c.name) + ", then " + testing::PrintToString(then);
      // With no before_resize the terminal starts at its final size and the Resize below asks for
      // the size it has already. Otherwise it starts at 20x6 and shrinks, while b is made at the
      // final size and never resized: what the resize left behind has to reach b through the
      // replay alone.
      Terminal a = ReplayTest::Fresh(c.before_resize.empty() ? c.cols : 20, c.before_resize.empty() ? c.rows : 6);
      a.Write(c.before_resize);
      ASSERT_TRUE(a.Resize(c.cols, c.rows).ok());
      a.Write(c.output);
      auto replay = a.Snapshot();
      ASSERT_TRUE(replay.ok()) << what;
      Terminal b = ReplayTest::Fresh(c.cols, c.rows);
      b.Write(*replay);
      ExpectSameState(a, b, what);
      a.Write(then);
      b.Write(then);
      ExpectSameState(a, b, what + ", after");
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// Left and right margins come back as libvterm keeps them, in force or
// not: scrolling, inserting and deleting inside them after the replay
// moves the same cells.
TEST(ReplayCornersTest, MarginsComeBack) {
  std::string full;
  // Every row is filled with its own letter, A on row 1 to X on row 24, so a row that moves shows
  // by its letter. Cells that move sideways within a row show by the blanks that insertion and
  // deletion bring in.
  for (int r = 0; r < kRows; ++r) {
    full += "\x1b[" + std::to_string(r + 1) + ";1H" + std::string(kCols, static_cast<char>('A' + r % 26));
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"margins", "\x1b[?69h\x1b[5;12s"},
      {"left margin only", "\x1b[?69h\x1b[30s"},
      {"right margin past the screen", "\x1b[?69h\x1b[5;200s"},
      {"right margin only", "\x1b[?69h\x1b[;40s"},
      {"margins with a scroll region", "\x1b[?69h\x1b[5;12s\x1b[3;10r"},
      {"origin mode in the margins", "\x1b[?69h\x1b[5;12s\x1b[3;10r\x1b[?6h\x1b[2;3Hx"},
      {"origin mode in the margins, cursor moved", "\x1b[?69h\x1b[5;12s\x1b[3;10r\x1b[?6h\x1b[4;6H"},
      {"origin mode in the margins, text past the right one", "\x1b[?69h\x1b[5;12s\x1b[?6h\x1b[2;6Habcdefghijk"},
      {"origin mode in the margins, wide text past the right one", "\x1b[?69h\x1b[5;12s\x1b[?6h\x1b[2;7H漢字x漢"},
      {"margins set while not in force", "\x1b[5;12s"},
      {"margins no longer in force", "\x1b[?69h\x1b[;40s\x1b[?69l"},
      {"margins undone by a pair the wrong way round", "\x1b[?69h\x1b[5;12s\x1b[12;5s"},
      {"margins undone by a reset", "\x1b[?69h\x1b[5;12s\x1b" "c"},
  };
  // Scrolls twice from the bottom row, inserts two and deletes three characters, then inserts and
  // deletes a line. The columns used, 8, 6 and 9, lie inside margins of 5 to 12 but left of a
  // margin at 30, so both sides of a margin are tried.
  const std::string moves = "\x1b[24;8H\n\n\x1b[2;6H\x1b[2@\x1b[3P\x1b[4;9H\x1b[L\x1b[M";
  for (const auto& [name, setup] : cases) {
    // The second round first puts the margins in force, so a pair that was set but not in force,
    // and has had no effect on the screen so far, must have come back as well.
    for (const std::string& more : {moves, "\x1b[?69h" + moves}) {
      ExpectReplayHolds(full + setup, more, name);
      if (HasFatalFailure()) return;
    }
  }
}

// A character set libvterm does not know leaves the one in force, and the
// replay designates that one.
TEST(ReplayCornersTest, UnknownCharacterSetsKeepTheOneInForce) {
  // The first sets line drawing and then asks for a set that is not known, the second does so for
  // G1 while it is shifted in, and the third has gone back to ASCII before the unknown one. The
  // letters l, q, k and x turn into lines and corners under line drawing, so a replay with the
  // wrong set in force draws other characters.
  for (const std::string designate : {"\x1b(0\x1b(1", "\x1b)0\x0e\x1b)<", "\x1b(0\x1b(B\x1b(%"}) {
    ExpectReplayHolds(designate, "lqk x", testing::PrintToString(designate));
    if (HasFatalFailure()) return;
  }
}

// Rows of double width and height come back on the right rows, in
// scrollback and on both screens, with the cursor and saved cursor where
// they were (past the shown half of a row too), and text written after the
// replay wraps where it did.
TEST(ReplayCornersTest, LineSizesComeBack) {
  // A row of double size shows half the columns, 40 of 80. So 40 equals signs fill one and leave
  // the cursor waiting to wrap, and a cursor put in column 60 or 70 before the row changes size
  // ends up past its shown half.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"each size", "\x1b#6wide \x1b[41mred\x1b[m\r\n\x1b#3\x1b[1mtop\r\n\x1b#4\x1b[1mbottom\x1b[m\r\nnormal"},
      {"in scrollback", "\x1b#6scrolled away\r\n\x1b#3top" + std::string(30, '\n') + "\x1b#4last"},
      {"empty rows", "\x1b[5;1H\x1b#6\x1b[7;1H\x1b#3\x1b[24;1H\x1b#4\x1b[H"},
      {"waiting to wrap", "\x1b#6" + std::string(40, '=')},
      {"wide characters", "\x1b#6漢字e\xcc\x81"},
      {"cursor past the half", "\x1b[3;70Hx\x1b#6"},
      {"cursor past the half, then a pen", "\x1b[3;70Hx\x1b#6\x1b[31m"},
      {"just after a character that ends the half", "\x1b[32m\x1b[3;40Hx\x1b#6"},
      {"saved past the half", "\x1b[4;60H\x1b[32m\x1b" "7\x1b#3\x1b[m\x1b[9;9H"},
      {"tab stops", "\x1b[3g\x1b[1;61H\x1bH\x1b[1;1H\x1b#6\x1b[9;1H"},
      {"margins not in force", "\x1b[10;70s\x1b#6x"},
      {"on the alternate screen", "\x1b#6main\x1b[3;70H\x1b[?1049h\x1b[2;1H\x1b#3alt\x1b[3;1H\x1b#6"},
      {"on the primary screen behind the alternate", "\x1b[2;1H\x1b#4main\x1b[2;60H\x1b[?1049halt"},
      {"in a scroll region", "\x1b[5;10r\x1b[10;1H\x1b#6a\n\x1b#3b\n\x1b#6c\x1b[5;1H\x1bM\x1bM"},
  };
  // From column 1 of a double-width row the 100 Z's put 40 there and go on to the next row, so a
  // lost line size moves the rest. The second string scrolls and inserts lines, which has to carry
  // line sizes along with their rows; the third returns to the primary screen and uses the saved
  // cursor.
  const std::vector<std::string> more = {
      std::string(100, 'Z'),
      "\x1b[2;1H" + std::string(50, 'y') + "\x1b[24;1H\n\n\x1b[1;1H\x1b[2L",
      "\x1b[?1049l" + std::string(45, 'w') + "\x1b" "8v\x1b[J",
  };
  for (const auto& [name, setup] : cases) {
    for (const std::string& then : more) {
      ExpectReplayHolds(setup, then, name);
      if (HasFatalFailure()) return;
    }
  }
}

// A scroll region comes back as it was kept: after a resize of both, line
// feeds scroll the same rows.
TEST(ReplayCornersTest, ScrollRegionComesBackAcrossAResize) {
  // On 24 rows the first two regions cover the same rows, one with its bottom left open and one
  // with it given. Whether they part once the screen grows is up to how the terminal keeps them,
  // and the replay must bring back whichever form was kept.
  const std::vector<std::string> regions = {"\x1b[3r", "\x1b[3;24r", "\x1b[1;24r", "\x1b[1;50r", "\x1b[24r"};
  const std::string after = "\x1b[40;1Ha\nb\nc\nd\ne\nf\ng" + std::string(200, 'k') + "\x1b[2;1H\n\n\n\nl";
  for (const std::string& region : regions) {
    // One size above 24 rows and one below. Both terminals are resized, and only after the replay,
    // so a region that merely looked the same at 24 rows shows its difference here. Row 40 in the
    // text that follows lies past either height and stands for the last row.
    for (uint16_t rows : {30, 20}) {
      std::string what = testing::PrintToString(region) + " then 80x" + std::to_string(rows);
      Terminal a = ReplayTest::Fresh();
      a.Write("\x1b[24;1Hbottom" + region);
      auto replay = a.Snapshot();
      ASSERT_TRUE(replay.ok()) << what;
      Terminal b = ReplayTest::Fresh();
      b.Write(*replay);
      ExpectSameState(a, b, what);
      for (Terminal* t : {&a, &b}) {
        ASSERT_TRUE(t->Resize(kCols, rows).ok());
        t->Write(after);
      }
      ExpectSameState(a, b, what + ", then more");
    }
  }
}

// Random output never breaks the terminal, and its replay holds the same
// screens.
TEST(ReplayCornersTest, RandomOutput) {
  // Mostly fragments rather than whole sequences, so chance joins them into valid, broken and
  // interrupted ones: "\x1b[", "38;5;", "2", "m" picks a colour, while a wide character after
  // "\x1b[" lands inside a sequence.
  static constexpr std::string_view kPieces[] = {
      "\x1b[", "\x1b]", "\x1bP", "\x1b", "\x07", "\x1b\\", ";", "1", "2", "5", "38;5;", "m", "H", "J", "K",
      "r", "?1049h", "?1049l", "?2004h", "?6h", "?7l", "@", "P", "L", "M", "X", "S", "T", "A", "\r\n", "\n",
      "\t", "\x08", "\x0e", "\x0f", "(0", "漢", "e\xcc\x81", "\xe2\x94", "text ", "\x1b" "7", "\x1b" "8",
      "\x1b" "c", "4h", "q", " q", ">1u", "<u", "0;2;", "\x18", "?69h", "?69l", "s", "\x1b#6", "\x1b#3",
      "\x1b#4", "\x1b#5"};
  // The seed is fixed and the numbers are taken straight from the engine, whose output the
  // standard defines, so a failing round comes back on the next run.
  std::mt19937 rng(1);
  for (int round = 0; round < 400; ++round) {
    std::string output;
    int n = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) output += kPieces[rng() % std::size(kPieces)];
    Terminal a = ReplayTest::Fresh();
    // Writes of 1 to 30 bytes split sequences and characters between calls. The last step may
    // carry i past the end; substr shortens that piece and the loop stops.
    for (size_t i = 0; i < output.size();) {
      size_t len = 1 + rng() % 30;
      a.Write(output.substr(i, len));
      i += len;
    }
    auto replay = a.Snapshot();
    ASSERT_TRUE(replay.ok());
    Terminal b = ReplayTest::Fresh();
    b.Write(*replay);
    ExpectSameState(a, b, testing::PrintToString(output));
    std::string more;
    for (int i = 0; i < 40; ++i) more += kPieces[rng() % std::size(kPieces)];
    a.Write(more);
    b.Write(more);
    ExpectSameState(a, b, testing::PrintToString(output) + " then " + testing::PrintToString(more));
    // HasFailure and not HasFatalFailure, so that a difference in cursor, pen, modes or colours,
    // which ExpectSameState reports without being fatal, ends the rounds too.
    if (HasFailure()) return;
  }
}

// A terminal that attaches late, as the application's pane does after a
// restart: a fresh terminal of the host's size, cleared and fed the host's
// replay.
Terminal LateView(Terminal& host) {
  auto replay = host.Snapshot();
  EXPECT_TRUE(replay.ok());
  Options vo;
  vo.cols = static_cast<uint16_t>(host.Primary().cols());
  vo.rows = static_cast<uint16_t>(host.Primary().rows());
  vo.scrollback_bytes = 1 << 20;
  vo.keep_history_text = true;
  vo.answers = Answers::kView;
  Terminal view = std::move(*Terminal::New(vo));
  // The view is cleared before the replay is drawn, and the scrollback check in the callers then
  // also requires that this clear adds no rows to its history.
  view.Write("\x1b[H\x1b[2J" + replay.value_or(""));
  return view;
}

// Late attaches after a resize that leaves libvterm's own state apart from
// the screen: the wait to wrap, the character that a combining one joins
// and REP repeats, the saved cursor, margins; and cells a resize changes.
TEST(ReplayCornersTest, LateAttachAfterAResize) {
  struct Case {
    const char* name;
    uint16_t cols, rows;
    std::string before;
    uint16_t to_cols, to_rows;
    std::string then;
  };
  // Each "then" aims at state the cells don't show. "ab" fills a 2x1 screen; once it has grown to
  // 16 rows, c must still wrap to row 2 and not replace b. In the REP case the last character
  // written, d, stood in column 11 and is gone from the 8-column row, yet both terminals must
  // answer REP alike.
  const std::vector<Case> cases = {
      {"waiting to wrap through a taller screen", 2, 1, "ab", 2, 16, "c"},
      {"waiting to wrap after a two-column character a narrower screen cut", 3, 3, "\x1b[3;2H漢", 2, 4, "x"},
      {"no wait after a narrower screen", 4, 3, "abcd", 3, 3, "x"},
      {"restored where a resize moved the saved cursor, waiting to wrap", 6, 2, "\x1b[1;6H\x1b" "7", 4, 2,
       "\x1b[1;4Hl\x1b" "8x"},
      {"restored where a resize moved the saved cursor, waiting to wrap after a cell erased since", 6, 2,
       "\x1b[1;6H\x1b" "7", 4, 2, "\x1b[1;4Hl\x1b[K\x1b" "8x"},
      {"restored where a resize moved the saved cursor, waiting to wrap in insert mode", 6, 2,
       "\x1b[1;6H\x1b" "7\x1b[4h", 4, 2, "\x1b[1;4Hl\x1b" "8x"},
      {"restored where a resize moved the saved cursor, waiting to wrap, one column", 3, 3, "\x1b[1;3H\x1b" "7",
       1, 3, "\x1b[1;1Hl\x1b" "8x"},
      {"restored past the half of a row of double width, where a resize moved the saved cursor", 20, 1,
       "text!\x1b" "7", 4, 2, "\x1b#6\x1b" "8"},
      {"a combining character on the alternate screen, after the primary screen's last character", 6, 2,
       "ab\r\ncd\x1b[1;1Hxy\x1b[?1049h\x1b[2;1H", 7, 2, "\x1b[1;3H\xcc\x81"},
      {"a combining character after a resize dropped its character's row", 6, 4, "abc\r\nde\x0b", 6, 1,
       "\xcc\x81"},
      {"a combining character after a resize, back after its character", 6, 4, "abc\r\nde\x1b[4;1H", 9, 3,
       "\x1b[2;3H\xcc\x81"},
      {"REP after a resize cut the row of the character it repeats", 12, 2, "hello world", 8, 2, "\x1b[b"},
      {"a right margin past a narrower screen", 20, 3, "\x1b[?69h\x1b[2;5s", 3, 3, "abc\x1b[1;2H\x1b[P"},
      {"a right margin a narrower screen brings to its last column", 10, 3, "\x1b[1;9s\x1b[2;3Hx", 9, 3,
       "\x1b[?69habc\x1b[1;2H\x1b[P"},
      {"a two-column character on a screen widened from one column", 1, 3, "漢", 4, 3, "\x1b[2;2Hx"},
      {"a row of double width in scrollback, narrower", 20, 5, "\x1b#6ab\r\n\x1b#3top", 3, 1, "\r\nz"},
      // libvterm drops an intermediate before '[': a scroll region of rows 2-5.
      {"a scroll region set with an intermediate before the bracket", 2, 6, "A\r\nB\r\nC\r\nD\x1b'[2;5r", 2, 6,
       "\x1b[5;1H\n"},
  };
  for (const Case& c : cases) {
    Terminal host = ReplayTest::Fresh(c.cols, c.rows);
    host.Write(c.before);
    ASSERT_TRUE(host.Resize(c.to_cols, c.to_rows).ok()) << c.name;
    Terminal view = LateView(host);
    ExpectSameState(host, view, c.name);
    host.Write(c.then);
    view.Write(c.then);
    // Scrollback is left out from here on: the host may still hold cells that the replay, drawn at
    // the narrower width, could not give the view.
    ExpectSameState(host, view, std::string(c.name) + ", then", /*history=*/false);
    if (HasFatalFailure()) return;
  }
}

// The same through random output: then both fed the same output and
// resized alike. Long-lived
// shells see everything here: lines longer than the screen, resizes both
// ways, clear (with its scrollback erase), the alternate screen, scroll
// regions and saved cursors.
TEST(ReplayCornersTest, LateAttachFollowsTheHost) {
  // Whole sequences this time, unlike RandomOutput, so that the output keeps getting through to
  // the screen. The 70 digits wrap on the starting width of 60 and on any other below 70.
  static constexpr std::string_view kPieces[] = {
      "a line of shell output\r\n", "$ ", "ls -la\r\n", "\x1b[1;32mgreen\x1b[m ", "\x1b[H\x1b[2J\x1b[3J",
      "\x1b[H\x1b[2J", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?1047h", "\x1b[?1047l", "\x1b[2;5r", "\x1b[r",
      "\x1b" "7", "\x1b" "8", "\x1b[5;3H", "\x1b[K", "\x1b[J", "\x1b[1J", "\r", "\n", "\x1b[A", "\x1b[10B",
      "漢字", "e\xcc\x81", "\t", "\x1b[3L", "\x1b[2M", "\x1bM", "\x1b[?25l", "\x1b[?25h", "\x1b[?7l", "\x1b[?7h",
      "0123456789012345678901234567890123456789012345678901234567890123456789",
      "\x1b[44m  \x1b[m", "\x1b[S", "\x1b[T", "\x1b[2P", "\x1b[3@"};
  std::mt19937 rng(11);
  auto random_output = [&](int pieces) {
    std::string out;
    for (int i = 0; i < pieces; ++i) out += kPieces[rng() % std::size(kPieces)];
    return out;
  };
  auto random_size = [&] {
    return std::pair<uint16_t, uint16_t>(static_cast<uint16_t>(10 + rng() % 90), static_cast<uint16_t>(3 + rng() % 30));
  };
  for (int round = 0; round < 300; ++round) {
    std::string story;
    Options ho;
    ho.cols = 60;
    ho.rows = 20;
    ho.scrollback_bytes = 1 << 20;
    Terminal host = std::move(*Terminal::New(ho));
    for (int step = 0; step < 12; ++step) {
      std::string out = random_output(1 + static_cast<int>(rng() % 40));
      host.Write(out);
      story += testing::PrintToString(out);
      if (rng() % 2 == 0) {
        auto [c, r] = random_size();
        ASSERT_TRUE(host.Resize(c, r).ok());
        story += " resize " + std::to_string(c) + "x" + std::to_string(r);
      }
    }
    // The view joins only after twelve steps of output and resizes it never saw. In the eight
    // steps after that both get the same output and sizes, so a difference can only come from what
    // the replay carried over.
    Terminal view = LateView(host);
    ExpectSameState(host, view, story + " then the replay");
    if (HasFatalFailure()) return;
    for (int step = 0; step < 8; ++step) {
      std::string out = random_output(1 + static_cast<int>(rng() % 40));
      story += " then " + testing::PrintToString(out);
      host.Write(out);
      view.Write(out);
      if (rng() % 2 == 0) {
        auto [c, r] = random_size();
        story += " resize " + std::to_string(c) + "x" + std::to_string(r);
        ASSERT_TRUE(host.Resize(c, r).ok());
        ASSERT_TRUE(view.Resize(c, r).ok());
      }
      ExpectSameState(host, view, story, /*history=*/false);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(ReplayTest, RecordingsReplayCellByCell) {
  for (const auto& [name, rec] : *recordings_) {
    // Cut points spread over the recording, some inside escape sequences.
    std::vector<size_t> cuts = {rec.size()};
    // Forty cuts at even steps, each moved on by 0 to 6 bytes so that they don't all fall at like
    // places. For 4000 bytes, i = 10 gives 1000 + 3 = 1003. The first cut is 0, which tests the
    // replay of a terminal that has been given nothing.
    for (size_t i = 0; i < 40; ++i) cuts.push_back(rec.size() * i / 40 + i % 7);
    for (size_t cut : cuts) {
      // substr throws for a start past the end, so the shifted cuts are held to the recording's
      // size.
      cut = std::min(cut, rec.size());
      std::string what = name + " cut at " + std::to_string(cut) + " of " + std::to_string(rec.size());
      Terminal a = Fresh();
      a.Write(rec.substr(0, cut));
      auto replay = a.Snapshot();
      ASSERT_TRUE(replay.ok()) << what << ": " << replay.error();
      Terminal b = Fresh();
      b.Write(*replay);
      ExpectSameState(a, b, what);
      if (HasFatalFailure()) return;
      // The rest of the output leaves both in the same state.
      a.Write(rec.substr(cut));
      b.Write(rec.substr(cut));
      ExpectSameState(a, b, what + ", then the rest");
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(ReplayTest, ChunkingDoesNotMatter) {
  std::mt19937 rng(7);
  for (const auto& [name, rec] : *recordings_) {
    Terminal whole = Fresh();
    whole.Write(rec);
    Terminal pieces = Fresh();
    for (size_t i = 0; i < rec.size();) {
      size_t n = std::uniform_int_distribution<size_t>(1, 40)(rng);
      pieces.Write(rec.substr(i, n));
      i += n;
    }
    ExpectSameState(whole, pieces, name);
    // Equal bytes ask for more than ExpectSameState does: the saved cursor, the wait to wrap and
    // an unfinished sequence are part of a replay too.
    EXPECT_EQ(whole.Snapshot().value(), pieces.Snapshot().value()) << name;
  }
}

TEST_F(ReplayTest, PiecesJoinToTheWholeReplay) {
  for (const auto& [name, rec] : *recordings_) {
    Terminal t = Fresh();
    t.Write(rec);
    std::vector<std::string> pieces;
    // Pieces are cut at 64, 128, 256 and then 512 bytes, each at the end of the row that reaches
    // the mark. Shorter replays are checked only for joining up to the whole, as they may end
    // before the sizes have grown.
    ASSERT_TRUE(t.Snapshot(64, 512, [&](std::string piece) { pieces.push_back(std::move(piece)); }).ok());
    std::string joined;
    for (const std::string& p : pieces) joined += p;
    EXPECT_EQ(joined, t.Snapshot().value()) << name;
    if (joined.size() < 2048) continue;
    // Cut at rows, growing from the first piece's size to the largest.
    EXPECT_GE(pieces.size(), 3u) << name;
    EXPECT_GE(pieces[0].size(), 64u) << name;
    // A piece can pass its mark by a row, so this bound holds as long as the row that ends the
    // first piece is at most 448 bytes: 63 + 448 = 511.
    EXPECT_LT(pieces[0].size(), 512u) << name;
    EXPECT_GE(pieces[1].size(), 128u) << name;
  }
}

TEST_F(ReplayTest, RecordingsReachBothScreens) {
  // The recordings exercise what the comparison is about.
  Terminal t = Fresh();
  t.Write(recordings_->at("screens"));
  ASSERT_NE(t.Alternate(), nullptr);
  EXPECT_EQ(t.TrackedModes().alt_screen, 1049);
  // The flags pushed on the first visit to the alternate screen, 1, are still there when the
  // second visit pushes 3, and the 9 pushed before either stays with the primary screen.
  EXPECT_EQ(t.TrackedModes().kitty_alternate, (std::vector<int>{1, 3}));
  EXPECT_EQ(t.TrackedModes().kitty_primary, std::vector<int>{9});
  EXPECT_EQ(t.TrackedModes().charsets[0], '0');
  EXPECT_TRUE(t.Colors().background.has_value());
  Terminal build = Fresh();
  build.Write(recordings_->at("build"));
  // The 40 progress lines and the listing come to about 100 rows before any compiler errors, and
  // 24 of them fit on the screen, which leaves room above 50 for a shorter listing.
  EXPECT_GT(build.History().size(), 50u);
}

}  // namespace
}  // namespace corvane::vt
