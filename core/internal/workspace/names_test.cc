/*
 * Checks the name rules on tables of inputs with the exact text expected, and checks the random
 * draw with predicates that record what they are asked. The random tests do not expect a certain
 * word: they look at the shape of a name through Plain, at the number and order of the questions,
 * and at how the returned name relates to them. No store, folder or git repository is needed.
 */
#include "core/internal/workspace/names.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/internal/workspace/errors.h"

namespace corvane::workspace {
namespace {

TEST(NormalizeName, Cases) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Some literals are split because a hexadecimal escape swallows any hex digits after it, and 'a'
  // and 'b' are such digits. In the last row 62 x, '-', "ss" and 'z' make 66 bytes, so the cut at
  // 64 keeps one s of the fold.
  const Case cases[] = {
      {"Fix: Login Bug!", "fix-login-bug"},
      {"  Hello  World  ", "hello-world"},
      {"über_cool--Name", "uber-cool-name"},
      {"Ærøskøbing Straße", "aeroskobing-strasse"},
      {"Œuvre Þing", "oeuvre-thing"},
      {"ĲSSEL", "ijssel"},  // lowered first, then folded
      {"ÀÉÎÕÜ ÇÑ Đ Ł Ŧ Ž Ŵ Ŷ", "aeiou-cn-d-l-t-z-w-y"},
      {"---", ""},
      {"日本語", ""},
      {"", ""},
      {"feature/Add-Login", "feature-add-login"},
      {"v2.0", "v2-0"},
      {"a\xff\xfe" "b", "a-b"},  // invalid UTF-8 separates
      {"\xff" "abc\xff", "abc"},
      {"İstanbul", "istanbul"},  // simple lower-case mapping of U+0130
      {"ÿ", "y"},
      {"a日b", "a-b"},
      {std::string(70, 'a'), std::string(64, 'a')},
      {std::string(63, 'x') + "-yz", std::string(63, 'x')},
      {std::string(62, 'x') + "-ßz", std::string(62, 'x') + "-s"},  // cut inside a fold's text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeName(c.in), c.want) << c.in;
  }
}

TEST(NormalizeName, ResultIsEmptyOrSlug) {
  // The inputs press on both ends: 200 dashes before a letter give just "b", 100 letters are cut
  // to 64, and "ß ß ß" becomes "ss-ss-ss".
  const std::string inputs[] = {"Fix: Login Bug!", "a", "-a-", std::string(200, '-') + "b",
                                std::string(100, 'z') + "!", "ß ß ß"};
  for (const std::string& in : inputs) {
    std::string out = NormalizeName(in);
    EXPECT_TRUE(out.empty() || IsSlug(out)) << in << " -> " << out;
  }
}

// Runs the hand-written scan against the printed pattern, so a change to one without the other
// fails. The last two rows are 1 + 62 + 1 = 64 and 1 + 63 + 1 = 65 characters long.
TEST(IsSlug, MatchesThePattern) {
  const std::regex re{std::string(kSlugPattern)};
  const std::string cases[] = {"a",
                               "0",
                               "ab",
                               "a-b",
                               "a--b",
                               "-a",
                               "a-",
                               "-",
                               "",
                               "A",
                               "a_b",
                               "a.b",
                               "á",
                               std::string(64, 'a'),
                               std::string(65, 'a'),
                               "a" + std::string(62, '-') + "b",
                               "a" + std::string(63, '-') + "b"};
  for (const std::string& s : cases) {
    EXPECT_EQ(IsSlug(s), std::regex_match(s, re)) << s;
  }
  // Fixed answers at the limit, since mere agreement would also hold if both rules moved together.
  EXPECT_TRUE(IsSlug(std::string(64, 'a')));
  EXPECT_FALSE(IsSlug(std::string(65, 'a')));
}

// Names of 39, 41 and 63 digits fail on length alone. The two mixed rows have the right 40
// characters and fail on a capital letter and on 'g'.
TEST(IsObjectName, Cases) {
  EXPECT_TRUE(IsObjectName(std::string(40, 'a')));
  EXPECT_TRUE(IsObjectName(std::string(64, '0')));
  EXPECT_TRUE(IsObjectName("0123456789abcdef0123456789abcdef01234567"));
  EXPECT_FALSE(IsObjectName(std::string(39, 'a')));
  EXPECT_FALSE(IsObjectName(std::string(41, 'a')));
  EXPECT_FALSE(IsObjectName(std::string(63, 'a')));
  EXPECT_FALSE(IsObjectName("0123456789ABCDEF0123456789abcdef01234567"));
  EXPECT_FALSE(IsObjectName("0123456789abcdeg0123456789abcdef01234567"));
  EXPECT_FALSE(IsObjectName(""));
}

// "<adjective>-<animal>", the form of a plain draw: two words, one '-'.
bool Plain(const std::string& s) {
  size_t dash = s.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == s.size()) return false;
  // A numbered name such as "calm-fox-2" has a second '-' and is turned down here, which is how
  // the tests below tell draws from numbered tries.
  if (s.find('-', dash + 1) != std::string::npos) return false;
  for (char c : s) {
    if (c != '-' && (c < 'a' || c > 'z')) return false;
  }
  return true;
}

TEST(RandomSlug, NoPredicateGivesTheFirstDraw) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    // nullptr makes an empty std::function, which RandomSlug takes as "no name is in use".
    std::string s = RandomSlug(nullptr);
    EXPECT_TRUE(Plain(s)) << s;
    EXPECT_TRUE(IsSlug(s)) << s;
    seen.insert(s);
  }
  // 200 draws from 4096 names give about 195 different ones on average, so a bound of 100 leaves
  // wide room for chance.
  EXPECT_GT(seen.size(), 100u);  // 4096 names: repeats are rare
}

TEST(RandomSlug, SkipsTakenNames) {
  std::vector<std::string> asked;
  std::string got = RandomSlug([&](const std::string& name) {
    // Recorded before the answer, so the size counts the current question too: four names are
    // called taken and the fifth is free.
    asked.push_back(name);
    return asked.size() < 5;
  });
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(got, asked.back());
  EXPECT_TRUE(Plain(got)) << got;
}

TEST(RandomSlug, NumbersTheBaseAfter32TakenDraws) {
  std::vector<std::string> asked;
  std::string got = RandomSlug([&](const std::string& name) {
    asked.push_back(name);
    return asked.size() <= 32 + 2;  // the draws, "-2" and "-3" taken
  });
  ASSERT_EQ(asked.size(), 35u);
  // Takes off the two characters of "-4" to recover the base, which was never asked about without
  // a number. Index 32 is therefore the first question after the 32 plain draws.
  const std::string base = got.substr(0, got.size() - 2);
  EXPECT_EQ(got, base + "-4");
  EXPECT_EQ(asked[32], base + "-2");
  EXPECT_EQ(asked[33], base + "-3");
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(Plain(asked[i])) << asked[i];
}

TEST(RandomSlug, EndsWhenEverythingIsTaken) {
  int plain = 0;
  int numbered = 0;
  std::string last;
  std::string got = RandomSlug([&](const std::string& name) {
    // Sorts the questions by shape, so the two phases can be counted apart although one predicate
    // serves both.
    if (Plain(name)) {
      ++plain;
    } else {
      ++numbered;
      last = name;
    }
    return true;
  });
  EXPECT_EQ(plain, 32);
  // The numbers 2 to 10001 inclusive.
  EXPECT_EQ(numbered, 10000);
  ASSERT_TRUE(got.ends_with("-10001")) << got;
  // "-10001" is six characters; what is left must be a plain draw.
  EXPECT_TRUE(Plain(got.substr(0, got.size() - 6))) << got;
  // The returned name was itself asked about and called taken.
  EXPECT_EQ(last, got);
}

TEST(PullRequestSlug, Cases) {
  struct Case {
    int64_t number;
    std::string head;
    std::string want;
  };
  // "fix/" has nothing after its slash, so the number stands alone. "pr-123456-" is 10 bytes and
  // leaves room for 54 of the 70 x, while "pr-1-" and 59 x fill the 64 bytes exactly, so "-yz" is
  // lost.
  const Case cases[] = {
      {42, "feature/Add-Login", "pr-42-add-login"},
      {42, "fix/", "pr-42"},
      {42, "main", "pr-42-main"},
      {7, "", "pr-7"},
      {7, "a/b/Überweisung", "pr-7-uberweisung"},
      {123456, std::string(70, 'x'), "pr-123456-" + std::string(54, 'x')},
      {1, std::string(59, 'x') + "-yz", "pr-1-" + std::string(59, 'x')},
  };
  for (const Case& c : cases) {
    PullRequest pr;
    pr.Number = c.number;
    pr.HeadBranch = c.head;
    pr.Fork = true;
    pr.LocalBranch = "someone/else";  // never used for the slug
    EXPECT_EQ(PullRequestSlug(pr), c.want) << c.number << " " << c.head;
  }
}

TEST(ValidName, Rules) {
  struct Case {
    std::string name;
    std::string want;  // empty: valid
  };
  // The text ErrInvalid puts in front of the broken rule.
  const std::string prefix = "workspace: invalid request: ";
  // The order of the rules matters where a row breaks two of them. The NUL row passes its length,
  // because a string built from a bare literal would end at the first NUL. "..." is an ordinary
  // folder name and passes.
  const Case cases[] = {
      {"My Project", ""},
      {"  spaced  ", ""},
      {"Überprojekt 日本", ""},
      {std::string(255, 'n'), ""},
      {"", prefix + "name must not be empty"},
      {" \t\n", prefix + "name must not be empty"},
      {"\u00a0\u3000", prefix + "name must not be empty"},  // Unicode white space
      {".", prefix + "name \".\" is not a valid directory name"},
      {"..", prefix + "name \"..\" is not a valid directory name"},
      {"...", ""},
      {std::string(256, 'n'), prefix + "name is longer than 255 bytes"},
      {"bad\xff", prefix + "name \"bad\\xff\" is not valid UTF-8"},
      {"a/b", prefix + "name \"a/b\" must not contain a slash"},
      {"a/\tb", prefix + "name \"a/\\tb\" must not contain a slash"},  // slash first
      {"a\tb", prefix + "name \"a\\tb\" must not contain control characters"},
      {"a\x7f", prefix + "name \"a\\x7f\" must not contain control characters"},
      {"a\u0085", prefix + "name \"a\\u0085\" must not contain control characters"},
      {std::string("a\0b", 3), prefix + "name \"a\\x00b\" must not contain control characters"},
  };
  for (const Case& c : cases) {
    errs::Error err = ValidName(c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err;
      continue;
    }
    // Callers tell this failure apart by ErrInvalid and users read the message, so both are
    // checked.
    EXPECT_TRUE(errs::Is(err, ErrInvalid)) << c.name << ": " << err;
    EXPECT_EQ(err.message(), c.want);
  }
}

TEST(BranchModeString, Words) {
  EXPECT_EQ(BranchModeString(BranchMode::kNewBranch), "new");
  EXPECT_EQ(BranchModeString(BranchMode::kExistingBranch), "existing");
  EXPECT_EQ(BranchModeString(BranchMode::kTrackBranch), "track");
  EXPECT_EQ(BranchModeString(BranchMode::kForkPullRequest), "pull-request");
  // An enum with a fixed underlying type can hold any int, so these casts are well defined.
  EXPECT_EQ(BranchModeString(static_cast<BranchMode>(4)), "branchMode(4)");
  EXPECT_EQ(BranchModeString(static_cast<BranchMode>(-1)), "branchMode(-1)");
}

}  // namespace
}  // namespace corvane::workspace
