/*
 * Feeds byte chunks to a Scanner and compares the tokens, written as strings, with a fixed list or
 * with the tokens of the same bytes scanned in one write. ScanAll does the feeding and leaves the
 * scanner's state in place, so a test can look at Pending and Replayable afterwards or scan on.
 * Where a write ends may change how text is cut into tokens but nothing else, so the split tests
 * join neighbouring text before comparing.
 */
#include "core/internal/vt/scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::vt {
namespace {

// Tokens as "kind:bytes" with the kind as one letter: t text, e escape,
// c control sequence, s string.
std::vector<std::string> ScanAll(Scanner& scanner, const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const std::string& chunk : chunks) {
    std::vector<Token> tokens;
    scanner.Scan(chunk, &tokens);
    // The views die at the next Scan, so the bytes are copied out before the next chunk goes in.
    for (const Token& t : tokens) {
      // Indexed by Token::Kind, so the letters must stay in the order of that enum.
      static constexpr char kKinds[] = {'t', 'e', 'c', 's'};
      out.push_back(std::string(1, kKinds[t.kind]) + ":" + std::string(t.bytes));
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> tokens;
  std::string pending;
};

TEST(ScannerTest, Cases) {
  // Literals such as "\x1b" "7" are in two parts because a hex escape would take the 7 as another
  // digit. In "\x1b[1\n2H" the newline comes out first: "\x1b[1" is set aside, then joined with
  // "2H" when the final byte arrives.
  const std::vector<Case> cases = {
      {"plain text", {"hello\r\n"}, {"t:hello\r\n"}, ""},
      {"escape and control", {"a\x1b" "7b\x1b[1;31mc"}, {"t:a", "e:\x1b" "7", "t:b", "c:\x1b[1;31m", "t:c"}, ""},
      {"title split across two writes", {"\x1b]0;ti", "tle\x07x"}, {"s:\x1b]0;title\x07", "t:x"}, ""},
      {"DCS split in three", {"\x1bP+q", "544e", "\x1b\\"}, {"s:\x1bP+q544e\x1b\\"}, ""},
      {"terminator split after ESC", {"\x1b]2;a\x1b", "\\"}, {"s:\x1b]2;a\x1b\\"}, ""},
      {"string ended by the next sequence", {"\x1b]2;a\x1b[m"}, {"s:\x1b]2;a", "c:\x1b[m"}, ""},
      {"BEL inside a DCS is data", {"\x1bPq\x07z\x1b\\"}, {"s:\x1bPq\x07z\x1b\\"}, ""},
      {"unfinished control sequence", {"x\x1b[3"}, {"t:x"}, "\x1b[3"},
      {"control sequence split", {"\x1b[3", "8;5;1m"}, {"c:\x1b[38;5;1m"}, ""},
      {"C0 inside a control sequence", {"\x1b[1\n2H"}, {"t:\n", "c:\x1b[12H"}, ""},
      {"C0 inside a split control sequence", {"\x1b[1", "\r2H"}, {"t:\r", "c:\x1b[12H"}, ""},
      {"CAN cancels", {"\x1b[12\x18x"}, {"t:x"}, ""},
      {"SUB cancels a string", {"\x1b]0;t\x1ay"}, {"t:y"}, ""},
      {"UTF-8 split", {"a\xe2\x94", "\x80" "b"}, {"t:a", "t:\xe2\x94\x80", "t:b"}, ""},
      {"UTF-8 held", {"a\xf0\x9f"}, {"t:a"}, "\xf0\x9f"},
      {"UTF-8 cut short by ESC", {"\xe2", "\x1b" "7"}, {"t:\xe2", "e:\x1b" "7"}, ""},
      {"APC held", {"\x1b_Ga=q;"}, {}, "\x1b_Ga=q;"},
      {"charset designation", {"\x1b(0q"}, {"e:\x1b(0", "t:q"}, ""},
  };
  for (const Case& c : cases) {
    Scanner scanner;
    EXPECT_EQ(ScanAll(scanner, c.chunks), c.tokens) << c.name;
    EXPECT_EQ(scanner.Pending(), c.pending) << c.name;
    EXPECT_TRUE(scanner.Replayable()) << c.name;
  }
}

TEST(ScannerTest, EveryByteSplitGivesTheSameTokens) {
  // Scanned whole, this gives no two text tokens in a row, so expected needs no joining.
  std::string input = "ab\x1b[1;2H\x1b]0;title\x07\xe2\x94\x80\x1bP+q544e\x1b\\\x1b(0x\x1b]11;?\x1b\\z";
  Scanner whole;
  std::vector<std::string> expected = ScanAll(whole, {input});
  for (size_t cut = 1; cut < input.size(); ++cut) {
    // Starting at cut makes the middle chunk empty once per cut: an empty write must not disturb
    // what is held.
    for (size_t cut2 = cut; cut2 < input.size(); ++cut2) {
      Scanner split;
      std::vector<std::string> got =
          ScanAll(split, {input.substr(0, cut), input.substr(cut, cut2 - cut), input.substr(cut2)});
      // Text may arrive in more pieces; join neighbouring text to compare.
      std::vector<std::string> joined;
      for (const std::string& t : got) {
        if (!joined.empty() && t[0] == 't' && joined.back()[0] == 't') {
          joined.back() += t.substr(2);
        } else {
          joined.push_back(t);
        }
      }
      ASSERT_EQ(joined, expected) << cut << " " << cut2;
    }
  }
}

// Bytes biased towards the ones that start, end and cut sequences.
std::string Soup(std::mt19937& rng, size_t n) {
  static constexpr std::string_view kBytes = "\x1b\x1b\x1b[[]]P_^X\\\x07\x18\x0e\x0f;0123456789?>$ qmHhlu\r\nab";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = rng() % 100;
    // One byte in five can have any value, which brings in broken UTF-8 and stray high bytes.
    if (r < 80) {
      out.push_back(kBytes[rng() % kBytes.size()]);
    } else {
      out.push_back(static_cast<char>(rng() % 256));
    }
  }
  return out;
}

// One write can give neighbouring text too, as when CAN cancels a sequence between two letters, so
// both sides of a comparison go through this.
std::vector<std::string> JoinText(const std::vector<std::string>& tokens) {
  std::vector<std::string> joined;
  for (const std::string& t : tokens) {
    if (!joined.empty() && t[0] == 't' && joined.back()[0] == 't') {
      joined.back() += t.substr(2);
    } else {
      joined.push_back(t);
    }
  }
  return joined;
}

TEST(ScannerTest, RandomSplitsOfRandomBytes) {
  // The fixed seed repeats the same inputs on each run.
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    std::string input = Soup(rng, 1 + rng() % 400);
    Scanner whole;
    std::vector<std::string> expected = JoinText(ScanAll(whole, {input}));
    std::vector<std::string> chunks;
    for (size_t i = 0; i < input.size();) {
      size_t n = 1 + rng() % 20;
      // substr stops at the end of input, so the last chunk may be shorter than n.
      chunks.push_back(input.substr(i, n));
      i += n;
    }
    Scanner split;
    ASSERT_EQ(JoinText(ScanAll(split, chunks)), expected) << testing::PrintToString(input);
    // An unfinished tail gives no token, so only this comparison covers it.
    ASSERT_EQ(split.Pending(), whole.Pending());
  }
}

TEST(ScannerTest, OverlongSequencesAreDropped) {
  Scanner scanner;
  // The introducer adds 7 bytes, so 17 over the limit; with no terminator the scanner is still
  // dropping when the write ends.
  std::string big = "\x1b]52;c;" + std::string(Scanner::kMaxString + 10, 'A');
  EXPECT_TRUE(ScanAll(scanner, {big}).empty());
  EXPECT_FALSE(scanner.Replayable());
  // "AAA" still belongs to the dropped string, and BEL ends it without a token.
  EXPECT_EQ(ScanAll(scanner, {std::string("AAA\x07ok")}), std::vector<std::string>{"t:ok"});
  EXPECT_TRUE(scanner.Replayable());
  EXPECT_EQ(scanner.Pending(), "");

  // 2 + 261 = 263 bytes before the final one: dropping starts at the 257th and ends at "m", within
  // one write.
  std::string csi = "\x1b[" + std::string(Scanner::kMaxSequence + 5, '1') + "mx";
  EXPECT_EQ(ScanAll(scanner, {csi}), std::vector<std::string>{"t:x"});
}

}  // namespace
}  // namespace corvane::vt
