/*
 * Checks that reading on several threads changes nothing in what an import stores, and that the
 * pool keeps file order and shuts down early without hanging. Corpus writes transcripts with
 * awkward content. Import runs an ingester over them with a given reader count, and Dump turns the
 * resulting tables into one text, so whole stores can be compared as strings. The later tests
 * leave the ingester out and compare ReadPool with a lone PassReader, or stop the pool while files
 * are still unread.
 */
#include "core/internal/usage/read_pool.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/time_zone.h"
#include "core/internal/usage/ingest.h"

namespace corvane::usage {
namespace {

// Doubled braces are literal ones in fmt. The cache reads are set to 7 times the input, so the two
// fields can't be mixed up unnoticed.
std::string ClaudeLine(const std::string& id, clock::Time at, int64_t input, int64_t output, const char* model) {
  return fmt::format(
      R"({{"type":"assistant","timestamp":"{}","requestId":"req_{}","version":"2.1.3","message":{{"id":"{}",)"
      R"("model":"{}","usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":{}}}}}}})",
      clock::FormatRFC3339Nano(at), id, id, model, input, output, input * 7);
}

// A user line of about `size` bytes, with no usage in it.
std::string Padding(clock::Time at, size_t size) {
  return fmt::format(R"({{"type":"user","timestamp":"{}","message":{{"content":"{}"}}}})", clock::FormatRFC3339Nano(at),
                     std::string(size, 'y'));
}

// A session that is no fork still carries the forked_from_id field, with an empty value.
std::string CodexMeta(const std::string& id, clock::Time at, const std::string& forked = "") {
  return fmt::format(
      R"({{"timestamp":"{}","type":"session_meta","payload":{{"id":"{}","forked_from_id":"{}","cli_version":"0.169.0"}}}})",
      clock::FormatRFC3339Nano(at), id, forked);
}

std::string CodexModel(const char* model) {
  return fmt::format(R"({{"type":"turn_context","payload":{{"model":"{}"}}}})", model);
}

// The counts are running totals of the session, not amounts per response. The cached tokens are
// part of the input, so total_tokens adds only input and output.
std::string CodexCount(clock::Time at, int64_t input, int64_t cached, int64_t output) {
  return fmt::format(
      R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":)"
      R"({{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{},"reasoning_output_tokens":0,"total_tokens":{}}}}}}}}})",
      clock::FormatRFC3339Nano(at), input, cached, output, input + output);
}

// Each line gets its newline, so text appended without one after the result is an unfinished line.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Transcripts of both agents in one folder: many small files, one read in
// two passes with a line over the line limit, subagents, an unfinished last
// line, Codex totals that start again and a fork replaying its parent.
class Corpus {
 public:
  // Without big, no file needs two passes.
  Corpus(clock::Time base, bool big) : base_(base) {
    const char* models[] = {"claude-sonnet-4-5", "claude-opus-4-1", "claude-haiku-4-5"};
    for (int f = 0; f < 12; ++f) {
      std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", f, f);
      std::vector<std::string> lines;
      // Files grow from 40 responses for f = 0 to 73 for f = 11, so readers finish them at
      // different times.
      for (int i = 0; i < 40 + f * 3; ++i) {
        // Padding cycles through 500, 3500, 6500, 9500 and 12500 bytes.
        lines.push_back(Padding(At(i), 500 + static_cast<size_t>(i % 5) * 3000));
        lines.push_back(ClaudeLine(fmt::format("m{}_{}", f, i), At(i), 3 + i, 100 + f * i, models[(f + i) % 3]));
      }
      // lines[0] is padding, so lines[1] is the file's first response, m3_0.
      if (f == 3) lines.push_back(lines[1]);  // a response written twice
      std::string text = Lines(lines);
      // Cut after 40 characters and without a newline, so "half" must not be counted.
      if (f == 5) text += ClaudeLine("half", At(99), 1, 1, models[0]).substr(0, 40);  // still being written
      Claude(id, text);
      // Files 1, 5 and 9 get a subagent transcript. Its name is not added to claude_, so an import
      // has to find it through the parent session.
      if (f % 4 == 1) {
        dir_.Write(fmt::format("claude/projects/-src-p1/{}/subagents/agent-a{}.jsonl", id, f),
                   Lines({ClaudeLine(fmt::format("sub{}", f), At(1), 9, 9, models[1])}));
      }
    }
    if (big) {
      // Over 16 MiB: two passes, the first ending after a line over 8 MiB.
      std::string text;
      for (int i = 0; i < 12; ++i) {
        // Eight lines of 1 MiB and one of 9 MiB pass 16 MiB at i = 8; the short lines for i = 9 to
        // 11 are left for the second pass.
        size_t pad = i < 8 ? (1u << 20) : i == 8 ? (9u << 20) : 1000;
        text += Lines({Padding(At(i), pad), ClaudeLine(fmt::format("big{}", i), At(i), 10, 20, models[i % 3])});
      }
      Claude("ffffffff-0000-4000-8000-00000000ffff", text);
    }

    for (int t = 0; t < 6; ++t) {
      std::string id = fmt::format("0199a1b2-{:04x}-7000-8000-{:012x}", t, t);
      std::vector<std::string> lines = {CodexMeta(id, At(0)), CodexModel(t % 2 ? "gpt-5" : "gpt-5-mini")};
      int64_t in = 0, cached = 0, out = 0;
      for (int i = 0; i < 30; ++i) {
        // The next total is 1015, far below the one before it, so a plain difference would be
        // negative.
        if (t == 2 && i == 15) in = cached = out = 0;  // the totals start again
        in += 1000 + i;
        cached += 500;
        out += 40 + t;
        lines.push_back(Padding(At(i), 2000));
        lines.push_back(CodexCount(At(i), in, cached, out));
        // Happens at i = 4, 9 and so on up to 29, six times per rollout; a repeated total adds no
        // usage.
        if (i % 5 == 4) lines.push_back(CodexCount(At(i), in, cached, out));  // sent twice
      }
      Codex(id, Lines(lines));
      // Kept so that the fork below can repeat rollout 0 line by line.
      if (t == 0) parent_ = Lines(lines);
    }
    std::string fork = "0199a1b2-ffff-7000-8000-00000000ffff";
    // The replayed parent ends at totals of 30435 input, 15000 cached and 1200 output, so the
    // fork's own last count adds 9565, 5000 and 800.
    Codex(fork, Lines({CodexMeta(fork, At(40), "0199a1b2-0000-7000-8000-000000000000")}) + parent_ +
                    Lines({CodexCount(At(41), 40000, 20000, 2000)}));
  }

  const testsupport::TempDir& Dir() const { return dir_; }
  Roots GetRoots() const { return {dir_ / "claude/projects", dir_ / "codex"}; }
  const std::vector<std::string>& ClaudeIDs() const { return claude_; }
  const std::vector<std::string>& CodexIDs() const { return codex_; }

 private:
  clock::Time At(int i) const { return base_.Add(std::chrono::seconds(i)); }

  // Recording the id lets the tests register the session later; the order of the calls fixes the
  // order of the rows.
  void Claude(const std::string& id, const std::string& text) {
    dir_.Write("claude/projects/-src-p1/" + id + ".jsonl", text);
    claude_.push_back(id);
  }
  void Codex(const std::string& id, const std::string& text) {
    // The day folder follows base in UTC, while the timestamp in the file name is fixed.
    time_t t = static_cast<time_t>(base_.Unix());
    tm day{};
    gmtime_r(&t, &day);
    dir_.Write(fmt::format("codex/sessions/{:04}/{:02}/{:02}/rollout-2026-01-01T00-00-00-{}.jsonl", day.tm_year + 1900,
                           day.tm_mon + 1, day.tm_mday, id),
               text);
    codex_.push_back(id);
  }

  clock::Time base_;
  testsupport::TempDir dir_;
  std::vector<std::string> claude_;
  std::vector<std::string> codex_;
  std::string parent_;
};

// The whole of what an import leaves in the store, row by row in the order
// the rows were written; no write times.
std::string Dump(const std::string& db) {
  store::testing::RawDB raw(db);
  // Builds one query per table that joins the columns of a row with '|' and the rows with
  // newlines, giving the table as one string.
  auto table = [&](const std::vector<std::string>& cols, const std::string& from) {
    std::string line;
    for (const std::string& c : cols) line += (line.empty() ? "" : " || '|' || ") + c;
    // Ordering by rowid keeps the order of writing, so passes committed in another order would
    // show up as a difference.
    return raw.Text("SELECT group_concat(line, char(10)) FROM (SELECT " + line + " AS line FROM " + from +
                    " ORDER BY rowid)");
  };
  return table({"dedupe_key", "agent", "agent_session_id", "session_id", "workspace_id", "project_id", "model", "at",
                "input", "output", "cache_read", "cache_write_5m", "cache_write_1h", "web_search", "speed", "tier",
                "geo", "imported"},
               "usage_responses") +
         "\n--\n" +
         table({"path", "agent", "agent_session_id", "workspace_id", "project_id", "imported", "dev", "ino",
                "read_offset", "state"},
               "transcript_files") +
         "\n--\n" + table({"agent", "version", "lines_read", "lines_skipped", "responses"}, "usage_health");
}

struct Imported {
  ImportResult First;
  ImportResult Second;
  std::string Rows;
};

// A store with the corpus's sessions known, imported by an ingester with
// this many readers.
Imported Import(const Corpus& corpus, const testsupport::TempDir& dir, int readers, clock::Time base) {
  ctx::Context ctx = ctx::Background();
  // A database per reader count, so no run sees the rows of another.
  std::string db = dir / fmt::format("readers-{}.db", readers);
  auto st = store::Store::Open(ctx, db);
  EXPECT_TRUE(st.ok()) << st.error();
  if (!st.ok()) return {};
  EXPECT_TRUE(st->Projects().CreateProject(ctx, store::testing::NewProject("p1", "Project", "/src/p1")).ok());
  EXPECT_TRUE(st->Workspaces().CreateWorkspace(ctx, store::testing::NewWorkspace("w1", "p1")).ok());
  store::Session s = store::testing::NewSession("s1", "w1", "agent");
  s.CreatedAt = base;
  EXPECT_TRUE(st->Sessions().CreateSession(ctx, s).ok());
  // Some responses fall in a window of s1, the others are imported.
  EXPECT_TRUE(st->Usage().RecordUsageAgentSession(ctx, "s1", "claude", corpus.ClaudeIDs()[2], base).ok());
  for (const std::string& id : corpus.ClaudeIDs()) EXPECT_TRUE(st->AgentSessions().RecordAgentSession(ctx, "w1", "claude", id, base).ok());
  for (const std::string& id : corpus.CodexIDs()) EXPECT_TRUE(st->AgentSessions().RecordAgentSession(ctx, "w1", "codex", id, base).ok());
  // No import at start: the one below is measured.
  EXPECT_FALSE(st->Plans().RecordUsageImport(ctx, base, 0, 0));

  IngestConfig cfg;
  cfg.Store = &*st;
  Roots roots = corpus.GetRoots();
  // The lambda holds its own copy of the roots, so it does not depend on the local variable.
  cfg.Roots = [roots] { return roots; };
  cfg.Readers = readers;
  cfg.Now = [base] { return base; };
  Imported out;
  {
    // The inner block cancels the context, stops the tasks and destroys the ingester before Dump
    // reads the tables.
    Ingester ing(std::move(cfg));
    auto [c, cancel] = ctx::WithCancel(ctx);
    auto tasks = loop::TaskLoop::Start(2);
    EXPECT_TRUE(tasks.ok());
    ing.Start(c, **tasks);
    auto first = ing.Import(ctx);
    EXPECT_TRUE(first.ok()) << first.error();
    // Nothing has changed on disk since the first import, so this one must find no new responses.
    auto second = ing.Import(ctx);
    EXPECT_TRUE(second.ok()) << second.error();
    if (first.ok()) out.First = *first;
    if (second.ok()) out.Second = *second;
    cancel();
    (*tasks)->Stop();
  }
  out.Rows = Dump(db);
  return out;
}

TEST(ReadPoolTest, ImportWithReadersStoresWhatOneReaderStores) {
  testsupport::ScopedTimeZone tz("UTC");
  // Lies one to two hours back on a full hour, so the corpus times, at most 99 seconds later, are
  // all in the past.
  clock::Time base = clock::Now().Truncate(std::chrono::hours(1)).Add(-std::chrono::hours(1));
  Corpus corpus(base, true);
  testsupport::TempDir dir;
  Imported one = Import(corpus, dir, 1, base);
  EXPECT_EQ(one.First.Files, 23);  // 13 Claude Code transcripts, 3 of subagents, 7 rollouts
  // The corpus holds 678 + 12 + 3 = 693 distinct Claude responses and 6 * 30 + 1 = 181 distinct
  // Codex counts, 874 in all; the bound leaves some room.
  EXPECT_GT(one.First.Responses, 800);
  EXPECT_EQ(one.Second.Responses, 0);
  // big11 is in the second pass of the big file and sub9 in a subagent's file, so both kinds of
  // reading are shown to have happened.
  EXPECT_NE(one.Rows.find("big11"), std::string::npos);
  EXPECT_NE(one.Rows.find("sub9"), std::string::npos);
  // The same corpus and base are used again, so the reader count is the only input that differs.
  for (int readers : {2, 4, 8}) {
    Imported many = Import(corpus, dir, readers, base);
    EXPECT_EQ(many.First.Files, one.First.Files) << readers;
    EXPECT_EQ(many.First.Responses, one.First.Responses) << readers;
    EXPECT_EQ(many.Second.Files, one.Second.Files) << readers;
    EXPECT_EQ(many.Second.Responses, 0) << readers;
    EXPECT_EQ(many.Rows, one.Rows) << readers;
  }
}

// Files as the pool sees them: registered rows with a zero cursor.
std::vector<store::TranscriptFile> Rows(const Corpus& corpus) {
  // Covers the 12 small files and, when present, the big one, which comes last. Subagent files and
  // rollouts are left out.
  std::vector<store::TranscriptFile> rows;
  for (const std::string& id : corpus.ClaudeIDs()) {
    store::TranscriptFile f;
    f.Path = corpus.Dir() / ("claude/projects/-src-p1/" + id + ".jsonl");
    f.Agent = "claude";
    f.AgentSessionID = id;
    rows.push_back(f);
  }
  return rows;
}

TEST(ReadPoolTest, PiecesComeInFileOrderAndLeftFilesAreNotWaitedFor) {
  clock::Time base = clock::Now();
  Corpus corpus(base, true);
  std::vector<store::TranscriptFile> rows = Rows(corpus);
  store::TranscriptFile outside = rows[0];
  // A path outside the Claude root, placed second, so a skipped file sits between files that are
  // read.
  outside.Path = corpus.Dir() / "elsewhere.jsonl";
  rows.insert(rows.begin() + 1, outside);
  const Roots roots = corpus.GetRoots();
  ctx::Context ctx = ctx::Background();

  // What one reader gives, file by file.
  std::vector<std::vector<Piece>> want;
  transcript::Buffers buffers;
  for (const store::TranscriptFile& f : rows) {
    PassReader r(ctx, roots, f, buffers);
    want.emplace_back();
    for (Piece p = r.Next();; p = r.Next()) {
      // The closing piece is stored too, so its kind and reason are compared as well.
      want.back().push_back(p);
      if (p.Kind != Piece::kPass) break;
    }
  }
  ASSERT_EQ(want[1][0].Kind, Piece::kSkipped);
  // The reason must not give away the file's path.
  EXPECT_EQ(want[1][0].Reason.find(outside.Path), std::string::npos);
  ASSERT_EQ(want.back().size(), 3u);  // the big file: two passes, then the end

  // Three readers give a window of 6 files, fewer than the 14 rows, so claiming has to wait for
  // Done.
  ReadPool pool(ctx, roots, rows, 3);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The big file is left after its first pass.
    const bool leave = i + 1 == rows.size();
    for (size_t n = 0;; ++n) {
      Piece p = pool.Next(i);
      // Guards the index below, should the pool give more pieces than the lone reader did.
      ASSERT_LT(n, want[i].size()) << i;
      EXPECT_EQ(p.Kind, want[i][n].Kind) << i;
      EXPECT_EQ(p.Reason, want[i][n].Reason) << i;
      EXPECT_EQ(p.Read.Responses, want[i][n].Read.Responses) << i;
      EXPECT_EQ(p.Read.Cursor, want[i][n].Read.Cursor) << i;
      // For the big file this breaks after one pass, so Done is called with a second pass still
      // queued or being read.
      if (p.Kind != Piece::kPass || leave) break;
    }
    pool.Done(i);
  }
}

TEST(ReadPoolTest, EndedContextFailsTheReadsAndAPoolLeftEarlyJoins) {
  Corpus corpus(clock::Now(), false);
  std::vector<store::TranscriptFile> rows = Rows(corpus);
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  const Roots roots = corpus.GetRoots();
  {
    ReadPool pool(c, roots, rows, 4);
    // The corpus without the big file has 12 rows, so the file count does not limit the 4 threads.
    ASSERT_EQ(pool.Readers(), 4u);
    Piece p = pool.Next(0);
    // The file opens normally; the context is tested just before the first read, which turns it
    // into a failure.
    EXPECT_EQ(p.Kind, Piece::kFailed);
    EXPECT_TRUE(errs::Is(p.Err, ctx::ErrCanceled));
    // The failure was the slot's last piece, so the next call finds it empty and ended and does
    // not block.
    EXPECT_EQ(pool.Next(0).Kind, Piece::kEnd);
    pool.Done(0);
  }  // the other files are never taken
  ctx::Context background = ctx::Background();
  // The pool keeps a reference to the context, so it gets a named one declared earlier, which is
  // destroyed after the pool. Leaving the test without Done makes the destructor wake and join
  // readers that may be waiting.
  ReadPool live(background, roots, rows, 4);
  EXPECT_EQ(live.Next(0).Kind, Piece::kPass);
}

// Only the bounds are checked, since the exact number depends on the machine.
TEST(ReadPoolTest, DefaultReadersFollowTheCores) {
  int n = DefaultReaders();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, kMaxReaders);
}

}  // namespace
}  // namespace corvane::usage
