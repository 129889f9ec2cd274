#include "core/internal/transcript/read.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/transcript/claude.h"
#include "core/internal/transcript/codex.h"

namespace corvane::transcript {
namespace {

// Gives one response per line, keyed by the line (or its length when
// long); "v=X" sets the version first, "err" changes the state and fails.
class LineDecoder : public Decoder {
 public:
  errs::Error Decode(std::string_view line, State& state, std::vector<Response>& out) override {
    if (line == "err") {
      state.Version = "changed";
      state.Model = "changed";
      return errs::New("refused");
    }
    if (line.substr(0, 2) == "v=") state.Version = std::string(line.substr(2));
    Response r;
    r.Key = line.size() > 64 ? "len:" + std::to_string(line.size()) : std::string(line);
    out.push_back(r);
    return {};
  }
};

std::vector<std::string> Keys(const Result& r) {
  std::vector<std::string> keys;
  for (const Response& x : r.Responses) keys.push_back(x.Key);
  return keys;
}

class ReadTest : public ::testing::Test {
 protected:
  void Append(std::string_view data) {
    std::ofstream f(path_, std::ios::app | std::ios::binary);
    f << data;
  }
  Result MustRead(const Cursor& c, int64_t budget = 16 << 20) {
    auto file = Open(path_, dir_.path());
    EXPECT_TRUE(file.ok()) << file.error();
    auto res = Read(*file, c, decoder_, budget);
    EXPECT_TRUE(res.ok()) << res.error();
    return res.ok() ? *res : Result{};
  }

  testsupport::TempDir dir_;
  std::string path_ = dir_.Write("t.jsonl", "");
  LineDecoder decoder_;
};

TEST_F(ReadTest, UnfinishedLastLineWaitsForItsLineFeed) {
  Append("a\n  \n\t\nb");
  Result r = MustRead(Cursor{});
  EXPECT_EQ(Keys(r), std::vector<std::string>{"a"});
  EXPECT_EQ(r.Cursor.Offset, 7);
  EXPECT_EQ(r.Health[""], (Counts{1, 0, 1}));
  Append("c\n");
  Result r2 = MustRead(r.Cursor);
  EXPECT_EQ(Keys(r2), std::vector<std::string>{"bc"});
  EXPECT_EQ(r2.Cursor.Offset, 10);
  EXPECT_FALSE(r2.Restarted);
}

TEST_F(ReadTest, VersionsCountAndStampResponses) {
  Append("x\nv=1\ny\nerr\nz\n");
  Result r = MustRead(Cursor{});
  ASSERT_EQ(r.Responses.size(), 4u);
  EXPECT_EQ(r.Responses[0].Version, "");
  EXPECT_EQ(r.Responses[1].Version, "1");
  EXPECT_EQ(r.Responses[3].Version, "1");
  EXPECT_EQ(r.Health[""], (Counts{1, 0, 1}));
  EXPECT_EQ(r.Health["1"], (Counts{4, 1, 3}));
  // The refused line's state changes were undone.
  EXPECT_EQ(r.Cursor.State.Version, "1");
  EXPECT_EQ(r.Cursor.State.Model, "");
}

TEST_F(ReadTest, LineOfMaxLineIsDecodedOneMoreIsSkippedAcrossReads) {
  std::string exact(MaxLine, 'a');
  std::string over(MaxLine + 1, 'b');
  Append(exact + "\n" + over + "\nc\n");
  Result r = MustRead(Cursor{}, 64 << 20);
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"len:8388608", "c"}));
  EXPECT_EQ(r.Health[""], (Counts{3, 1, 2}));

  // The over-long line written in two parts: dropped across two reads.
  std::string base = testsupport::ReadFile(path_);
  Append(over);
  Result r2 = MustRead(r.Cursor);
  EXPECT_TRUE(r2.Responses.empty());
  EXPECT_TRUE(r2.Cursor.State.Discarding);
  EXPECT_EQ(r2.Cursor.Offset, static_cast<int64_t>(base.size() + over.size()));
  EXPECT_EQ(r2.Health[""], (Counts{1, 1, 0}));
  Append("tail\nd\n");
  Result r3 = MustRead(r2.Cursor);
  EXPECT_EQ(Keys(r3), std::vector<std::string>{"d"});
  EXPECT_FALSE(r3.Cursor.State.Discarding);
  EXPECT_EQ(r3.Health[""], (Counts{1, 0, 1}));
}

// Keeps every line whole.
class KeepDecoder : public Decoder {
 public:
  errs::Error Decode(std::string_view line, State&, std::vector<Response>&) override {
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

TEST_F(ReadTest, LongLinesAcrossBuffersComeWhole) {
  // Lengths around the 64 KiB buffer, each line ending at a different place
  // in it and followed by short ones; the last is unfinished until later.
  std::vector<std::string> want;
  std::string data;
  int i = 0;
  for (size_t n : {65535, 65536, 65537, 3, 200000, 1, 131071, 131072, 2, 70000, 262143, 262144, 4, 262145,
                   3145728, 5, 1000000}) {
    std::string line(n, static_cast<char>('a' + i++ % 26));
    line.back() = 'Z';
    want.push_back(line);
    data += line + "\n";
  }
  std::string last(150000, 'q');
  Append(data + last);
  KeepDecoder keep;
  auto file = Open(path_, dir_.path());
  ASSERT_TRUE(file.ok()) << file.error();
  auto r = Read(*file, Cursor{}, keep, 16 << 20);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(keep.lines, want);
  EXPECT_EQ(r->Cursor.Offset, static_cast<int64_t>(data.size()));

  Append("end\n");
  keep.lines.clear();
  auto r2 = Read(*file, r->Cursor, keep, 16 << 20);
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(keep.lines, std::vector<std::string>{last + "end"});
}

TEST_F(ReadTest, KeptBuffersCarryNothingFromOneReadToTheNext) {
  // The first file ends in an unfinished long line and has one over the
  // limit; the second, read with the same buffers, comes as read alone.
  std::string first = std::string(200000, 'a') + "\n" + std::string(MaxLine + 10, 'b') + "\nshort\n" +
                      std::string(150000, 'c');
  std::string second = "x\n" + std::string(70000, 'd') + "Z\n" + std::string(90000, 'e') + "\ny\n";
  std::string a = dir_.Write("a.jsonl", first);
  std::string b = dir_.Write("b.jsonl", second);
  Buffers buffers;
  std::vector<std::vector<std::string>> kept, alone;
  for (const std::string& path : {a, b, a}) {
    for (Buffers* with : {&buffers, static_cast<Buffers*>(nullptr)}) {
      KeepDecoder keep;
      auto file = Open(path, dir_.path());
      ASSERT_TRUE(file.ok()) << file.error();
      auto r = Read(*file, Cursor{}, keep, 64 << 20, with);
      ASSERT_TRUE(r.ok()) << r.error();
      (with != nullptr ? kept : alone).push_back(keep.lines);
    }
  }
  EXPECT_EQ(kept, alone);
  EXPECT_EQ(alone[0], (std::vector<std::string>{std::string(200000, 'a'), "short"}));
  EXPECT_EQ(alone[1].size(), 4u);
}

TEST_F(ReadTest, PiecesAreWindowsOfTheBufferFromTheReadStart) {
  // An over-long line is given up at the first 64 KiB window past MaxLine,
  // and while it is dropped each read of a small budget moves one window.
  Append(std::string(MaxLine + 300000, 'b'));
  Result r = MustRead(Cursor{}, 1);
  EXPECT_TRUE(r.Cursor.State.Discarding);
  EXPECT_EQ(r.Cursor.Offset, MaxLine + 65536);
  Result r2 = MustRead(r.Cursor, 1);
  EXPECT_EQ(r2.Cursor.Offset, MaxLine + 2 * 65536);
  Cursor odd = r2.Cursor;
  odd.Offset += 1000;
  Result r3 = MustRead(odd, 1);
  EXPECT_EQ(r3.Cursor.Offset, odd.Offset + 65536);
  Append("\nz\n");
  Result r4 = MustRead(r3.Cursor);
  EXPECT_EQ(Keys(r4), std::vector<std::string>{"z"});
  EXPECT_FALSE(r4.Cursor.State.Discarding);
}

TEST_F(ReadTest, BudgetStopsAtTheNextLineEnd) {
  Append("aaaa\nbbbb\ncccc\n");
  Result r = MustRead(Cursor{}, 6);
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"aaaa", "bbbb"}));
  EXPECT_EQ(r.Cursor.Offset, 10);
  Result r2 = MustRead(r.Cursor, 6);
  EXPECT_EQ(Keys(r2), std::vector<std::string>{"cccc"});
}

TEST_F(ReadTest, TruncatedOrReplacedFileRestarts) {
  Append("v=1\na\nb\n");
  Result r = MustRead(Cursor{});
  ASSERT_EQ(r.Cursor.Offset, 8);

  // Rewritten shorter: read from the start with an empty state.
  testsupport::WriteFile(path_, "c\n");
  Result shorter = MustRead(r.Cursor);
  EXPECT_TRUE(shorter.Restarted);
  EXPECT_EQ(Keys(shorter), std::vector<std::string>{"c"});
  EXPECT_EQ(shorter.Cursor.State.Version, "");

  // Replaced by a new file (new inode) at least as long.
  std::string other = dir_.Write("new.jsonl", "v=2\nxxxxxxxx\n");
  ASSERT_EQ(rename(other.c_str(), path_.c_str()), 0);
  Result replaced = MustRead(r.Cursor);
  EXPECT_TRUE(replaced.Restarted);
  EXPECT_EQ(Keys(replaced), (std::vector<std::string>{"v=2", "xxxxxxxx"}));

  // Rewritten in place, same inode, longer: not noticed.
  Result same = MustRead(replaced.Cursor);
  EXPECT_FALSE(same.Restarted);
  EXPECT_TRUE(same.Responses.empty());
}

// An agent's decoder with its skimming on or off, counting the lines it
// was given whole.
class Skimming : public Decoder {
 public:
  Skimming(Decoder& d, bool on) : d_(d), on_(on) {}
  errs::Error Decode(std::string_view line, State& state, std::vector<Response>& out) override {
    decoded++;
    return d_.Decode(line, state, out);
  }
  bool Skim(std::string_view head, std::string& version) override { return on_ && d_.Skim(head, version); }
  int decoded = 0;

 private:
  Decoder& d_;
  bool on_;
};

TEST_F(ReadTest, SkimmedLinesGiveWhatWholeLinesGive) {
  const std::string big(200000, 'y');
  auto user = [](std::string_view version, std::string_view content) {
    return R"({"type":"user","version":")" + std::string(version) + R"(","message":{"content":")" +
           std::string(content) + "\"}}\n";
  };
  auto assistant = [&big](int n) {
    return fmt::format(
        R"({{"type":"assistant","timestamp":"2026-03-01T10:00:0{0}Z","requestId":"r{0}","message":{{"id":"m{0}",)"
        R"("model":"claude-sonnet-4-5","content":[{{"type":"text","text":"{1}"}}],"usage":{{"input_tokens":{0}}}}}}})"
        "\n",
        n, big);
  };
  auto codex = [](std::string_view type, std::string_view payload) {
    return R"({"timestamp":"2026-03-01T10:00:00Z","type":")" + std::string(type) + R"(","payload":)" +
           std::string(payload) + "}\n";
  };
  auto count = [&codex](int total) {
    return codex("event_msg", fmt::format(R"({{"type":"token_count","info":{{"total_token_usage":{{"input_tokens":{0},)"
                                          R"("output_tokens":1,"total_tokens":{0}}}}}}})",
                                          total));
  };
  const std::string output = R"({"type":"function_call_output","output":")" + big + "\"}";
  struct Case {
    const char* name;
    std::string lines;     // complete lines
    std::string unfinished;  // a last line without its end, finished later
    int skimmed;           // lines the decoder never sees whole
  };
  const Case cases[] = {
      {"claude",
       // A tool result with counts of its own: parsed whole when not skimmed.
       R"({"type":"user","version":"1.0","message":{"content":")" + big +
           R"("},"toolUseResult":{"usage":{"input_tokens":5}}})" "\n" + assistant(1) +
           // The version after the long value: gathered whole.
           R"({"type":"user","message":{"content":")" + big + R"("},"version":"1.1"})" "\n" + assistant(2) +
           // Its start split across two buffers.
           std::string(65530, ' ') + user("1.2", big) + assistant(3) +
           // Over the line limit: skipped, its version never taken.
           user("9.9", std::string(MaxLine, 'z')) + assistant(4),
       user("2.0", big).substr(0, 150000), 2},
      {"codex",
       codex("session_meta", R"({"id":"t1","cli_version":"0.169.0"})") +
           codex("turn_context", R"({"model":"gpt-5"})") + codex("response_item", output) + count(10) +
           // The type after the long value, and a long line of a type that counts.
           R"({"timestamp":"2026-03-01T10:00:00Z","payload":)" + output + R"(,"type":"response_item"})" "\n" +
           codex("event_msg", R"({"type":"agent_message","message":")" + big + "\"}") + count(30),
       codex("response_item", output).substr(0, 150000), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.Write(std::string(c.name) + ".jsonl", c.lines + c.unfinished);
    ClaudeDecoder claude;
    CodexDecoder codex_decoder;
    Decoder& agent = std::string_view(c.name) == "claude" ? static_cast<Decoder&>(claude) : codex_decoder;
    Skimming on(agent, true), off(agent, false);
    auto read = [&](Skimming& d, const Cursor& from, int64_t budget) {
      auto file = Open(path, dir_.path());
      EXPECT_TRUE(file.ok()) << file.error();
      auto r = Read(*file, from, d, budget);
      EXPECT_TRUE(r.ok()) << r.error();
      return r.ok() ? *r : Result{};
    };
    Result a = read(on, Cursor{}, 64 << 20), b = read(off, Cursor{}, 64 << 20);
    EXPECT_EQ(a.Responses, b.Responses);
    EXPECT_EQ(a.Health, b.Health);
    EXPECT_EQ(a.Cursor, b.Cursor);
    EXPECT_EQ(a.Cursor.Offset, static_cast<int64_t>(c.lines.size()));
    EXPECT_EQ(off.decoded - on.decoded, c.skimmed);
    EXPECT_FALSE(a.Responses.empty());

    // After the last line is finished, in passes of a small budget.
    std::ofstream(path, std::ios::app | std::ios::binary)
        << "\"}}\n" << (std::string_view(c.name) == "claude" ? assistant(5) : count(40));
    Cursor ca, cb;
    for (int pass = 0; pass < 100; ++pass) {
      Result x = read(on, ca, 70000), y = read(off, cb, 70000);
      EXPECT_EQ(x.Responses, y.Responses);
      EXPECT_EQ(x.Health, y.Health);
      EXPECT_EQ(x.Cursor, y.Cursor);
      bool moved = x.Cursor.Offset != ca.Offset;
      ca = x.Cursor;
      cb = y.Cursor;
      if (!moved) break;
    }
    EXPECT_EQ(ca.Offset, static_cast<int64_t>(testsupport::ReadFile(path).size()));
  }
}

TEST_F(ReadTest, ReadErrorNamesTheOffset) {
  Append("a\n");
  auto file = Open(path_, dir_.path());
  ASSERT_TRUE(file.ok());
  File broken;
  broken.Stat = file->Stat;
  broken.Fd = sys::Fd(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto res = Read(broken, Cursor{}, decoder_, 100);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message().rfind("read transcript at offset 0: ", 0), 0u) << res.error();
}

}  // namespace
}  // namespace corvane::transcript
