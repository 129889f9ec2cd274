/*
 * Checks how stack files are read at two levels: Parse on text alone, and Load on files made in a
 * temporary folder. The Parse table settles which content is usable and what it yields. The Load
 * tests then cover what only a file system can show, such as links, file types, permissions and
 * size. Both share one valid sample, so where Load refuses a file holding it, the content is not
 * the reason.
 */
#include "core/internal/ghstack/ghstack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::ghstack {
namespace {

constexpr char kValid[] =
    R"({"schemaVersion":1,"stacks":[{"trunk":{"branch":"main"},"branches":[{"branch":"a"},{"branch":"b"}]}]})";

// One value of the wrong type, such as the branch 7, makes the whole text unusable, whereas an
// empty name only drops its own entry: the branches a, "", b and {} give a and b.
TEST(ParseTest, Cases) {
  struct Case {
    const char* name;
    std::string text;
    // nullopt stands for an unusable file, an empty vector for a usable one without stacks; the
    // two do not compare equal.
    std::optional<std::vector<Stack>> want;
  };
  const std::vector<Case> cases = {
      {"one stack", kValid, std::vector<Stack>{{"main", {"a", "b"}}}},
      {"empty stacks", R"({"schemaVersion":1,"stacks":[]})", std::vector<Stack>{}},
      {"no stacks member", R"({"schemaVersion":1})", std::vector<Stack>{}},
      {"file order",
       R"({"schemaVersion":1,"stacks":[{"trunk":{"branch":"m"},"branches":[{"branch":"x"}]},
          {"trunk":{"branch":"n"},"branches":[{"branch":"y"},{"branch":"z"}]}]})",
       std::vector<Stack>{{"m", {"x"}}, {"n", {"y", "z"}}}},
      {"empty branch names dropped",
       R"({"schemaVersion":1,"stacks":[{"trunk":{"branch":"main"},"branches":[{"branch":"a"},{"branch":""},{"branch":"b"},{}]}]})",
       std::vector<Stack>{{"main", {"a", "b"}}}},
      {"missing trunk", R"({"schemaVersion":1,"stacks":[{"branches":[{"branch":"a"}]}]})",
       std::vector<Stack>{{"", {"a"}}}},
      {"other members ignored",
       R"({"x":[1,{"y":null}],"schemaVersion":1,"stacks":[{"trunk":{"branch":"main","sha":"f"},"prs":[3],"branches":[{"branch":"a","number":4}]}]})",
       std::vector<Stack>{{"main", {"a"}}}},
      {"escaped names", R"({"schemaVersion":1,"stacks":[{"trunk":{"branch":"m\u00e4in"},"branches":[{"branch":"a\/b"}]}]})",
       std::vector<Stack>{{"m\xc3\xa4in", {"a/b"}}}},
      {"schema version 2", R"({"schemaVersion":2,"stacks":[]})", std::nullopt},
      {"schema version missing", R"({"stacks":[]})", std::nullopt},
      {"schema version text", R"({"schemaVersion":"1","stacks":[]})", std::nullopt},
      {"schema version fraction", R"({"schemaVersion":1.0,"stacks":[]})", std::nullopt},
      {"schema version negative", R"({"schemaVersion":-1,"stacks":[]})", std::nullopt},
      {"stacks not an array", R"({"schemaVersion":1,"stacks":{}})", std::nullopt},
      {"branch not a string", R"({"schemaVersion":1,"stacks":[{"branches":[{"branch":7}]}]})", std::nullopt},
      {"trunk not an object", R"({"schemaVersion":1,"stacks":[{"trunk":"main"}]})", std::nullopt},
      {"truncated", R"({"schemaVersion":1,"stacks":[)", std::nullopt},
      {"trailing text", std::string(kValid) + "x", std::nullopt},
      {"not an object", "[]", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.text), c.want) << c.name;
  }
}

// GoogleTest builds a new fixture object for each test, so each gets its own dir_ and no file
// carries over from another test.
class LoadTest : public ::testing::Test {
 protected:
  std::string File() const { return dir_.path() + "/" + kFileName; }
  testsupport::TempDir dir_;
};

TEST_F(LoadTest, ReadsRegularFile) {
  testsupport::WriteFile(File(), kValid);
  Loaded got = Load(dir_.path());
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.stacks, (std::vector<Stack>{{"main", {"a", "b"}}}));
}

// found is what tells this file from a refused one, as stacks is empty in both.
TEST_F(LoadTest, EmptyStacksIsFound) {
  testsupport::WriteFile(File(), R"({"schemaVersion":1,"stacks":[]})");
  Loaded got = Load(dir_.path());
  EXPECT_TRUE(got.found);
  EXPECT_TRUE(got.stacks.empty());
}

TEST_F(LoadTest, RefusedFiles) {
  struct Case {
    const char* name;
    // Puts the case's entry at path; for the missing file it does nothing. Returning void matters,
    // as ASSERT_EQ in the fifo case can only be used in such a function.
    std::function<void(const std::string& path)> make;
  };
  // Holds valid content, so the symbolic link case would report found if Load followed the link.
  const std::string target = dir_.path() + "/target.json";
  testsupport::WriteFile(target, kValid);
  const std::vector<Case> cases = {
      {"missing", [](const std::string&) {}},
      {"symbolic link", [&](const std::string& p) { std::filesystem::create_symlink(target, p); }},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"unreadable", [](const std::string& p) {
         testsupport::WriteFile(p, kValid);
         std::filesystem::permissions(p, std::filesystem::perms::none);
       }},
      {"invalid json", [](const std::string& p) { testsupport::WriteFile(p, "{"); }},
      {"schema version 2", [](const std::string& p) {
         testsupport::WriteFile(p, R"({"schemaVersion":2,"stacks":[{"trunk":{"branch":"main"}}]})");
       }},
  };
  for (const Case& c : cases) {
    // Clears what the case before left; remove_all takes away a link without its target and
    // accepts a missing path.
    std::filesystem::remove_all(File());
    c.make(File());
    if (std::string(c.name) == "unreadable" && geteuid() == 0) continue;  // root reads anything
    Loaded got = Load(dir_.path());
    EXPECT_FALSE(got.found) << c.name;
    EXPECT_TRUE(got.stacks.empty()) << c.name;
  }
}

TEST_F(LoadTest, SizeLimit) {
  // A valid file padded with blanks to exactly the limit reads; one byte
  // more is refused.
  std::string text = kValid;
  // kMaxSize is 1 << 20, so text is now 1,048,576 bytes. The blanks come after the closing brace,
  // where Parse must still find the end of the input.
  text.append(kMaxSize - text.size(), ' ');
  testsupport::WriteFile(File(), text);
  EXPECT_TRUE(Load(dir_.path()).found);
  // At 1,048,577 bytes the size check in Load refuses the file before any of it is read.
  testsupport::WriteFile(File(), text + " ");
  EXPECT_FALSE(Load(dir_.path()).found);
}

}  // namespace
}  // namespace corvane::ghstack
