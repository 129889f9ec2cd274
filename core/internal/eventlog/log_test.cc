/*
 * Runs the log against real files in temporary directories. Most tests write contents by hand with
 * Line, open them with MustOpen, and then compare the file's bytes and the number the next append
 * gets, which together show what Open kept and what it learned. Several error messages are
 * compared as exact text, so rewording one in the log breaks tests here. One test forks, to hit a
 * file size limit without imposing it on the test process.
 */
#include "core/internal/eventlog/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/internal/log/logger.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::eventlog {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A readable record with its line feed, so that expected file contents are plain sums of lines.
// Tests that need an unfinished end cut it themselves.
std::string Line(uint64_t seq) {
  return R"({"seq":)" + std::to_string(seq) +
         R"(,"time":"2026-01-02T03:04:05Z","type":"project_removed"})" + "\n";
}

std::unique_ptr<Log> MustOpen(const std::string& path) {
  auto log = Log::Open(path);
  // EXPECT, because gtest's ASSERT macros return void and do not compile in a function with a
  // result. A failed open is recorded and gives nullptr.
  EXPECT_TRUE(log.ok()) << log.error();
  return log.ok() ? std::move(*log) : nullptr;
}

TEST(EventLog, NewFileIsPrivateAndStartsAtOne) {
  TempDir dir;
  std::string path = dir / "events.jsonl";
  auto log = MustOpen(path);
  EXPECT_EQ(testsupport::FileMode(path), 0600u);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(log->Skipped(), 0);

  clock::Time before = clock::Now();
  auto rec = log->Append({.Type = "project_changed", .Project = "p1", .Payload = R"({"seq":"1"})"});
  ASSERT_TRUE(rec.ok()) << rec.error();
  EXPECT_EQ(rec->Seq, 1u);
  EXPECT_GE(rec->Time, before);
  // Encoding the returned record again must give the file's bytes, so Append returned what it
  // wrote, with the number and time it filled in.
  EXPECT_EQ(ReadFile(path), *EncodeLine(*rec) + "\n");
}

TEST(EventLog, LooseModeIsTightened) {
  TempDir dir;
  std::string path = dir / "events.jsonl";
  WriteFile(path, Line(1));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  MustOpen(path);
  EXPECT_EQ(testsupport::FileMode(path), 0600u);
}

TEST(EventLog, OpenFailureNamesTheFile) {
  TempDir dir;
  // The directory is absent and O_CREAT makes only the file, so open fails with ENOENT.
  std::string path = dir / "missing/events.jsonl";
  auto log = Log::Open(path);
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error().message(), "open event log: open " + path + ": no such file or directory");
}

TEST(EventLog, LinksAndOtherFilesAreRefused) {
  TempDir dir;
  std::string target = (dir / "notes.txt");
  WriteFile(target, "the user's own text\n");
  // Differs from the 0600 that Open sets, so a chmod through the link would show below.
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  std::string link = (dir / "events.jsonl");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  auto log = Log::Open(link);
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error().message(), "open event log: " + link + " is a symbolic link");
  EXPECT_EQ(ReadFile(target), "the user's own text\n");
  EXPECT_EQ(testsupport::FileMode(target), 0644u);

  std::string fifo = (dir / "fifo.jsonl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The same path check does not apply here: a FIFO opens without error and is refused by its file
  // type.
  log = Log::Open(fifo);
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error().message(), "open event log: " + fifo + " is not a regular file");
}

TEST(EventLog, CompleteLastRecordWithoutLineFeedIsKept) {
  TempDir dir;
  std::string path = (dir / "events.jsonl");
  std::string last = Line(2);
  // Without its line feed this is still a whole record, so Open adds the one byte instead of
  // cutting.
  last.pop_back();
  WriteFile(path, Line(1) + last);
  auto log = MustOpen(path);
  EXPECT_EQ(ReadFile(path), Line(1) + Line(2));
  EXPECT_EQ(log->Skipped(), 0);
  EXPECT_EQ(log->Append({.Type = "bell"})->Seq, 3u);
}

// A torn line is cut, and what was cut goes to the log: its length and a
// bounded beginning.
TEST(EventLog, CutTailIsLogged) {
  TempDir dir;
  std::string path = (dir / "events.jsonl");
  // The tail of 1048576 bytes is below kMaxLineBytes (4194304), so it is decoded, fails and is
  // cut.
  WriteFile(path, Line(1) + std::string(1048576, 'x'));
  std::string lines;
  log::Logger logger([&](std::string_view line) { lines.append(line); });
  auto log = Log::Open(path, logger);
  ASSERT_TRUE(log.ok()) << log.error();
  EXPECT_EQ(ReadFile(path), Line(1));
  EXPECT_NE(lines.find(R"("level":"WARN","msg":"event log: cut a torn last line","path":")" + path +
                       R"(","bytes":1048576,"text":"xxxx)"),
            std::string::npos)
      << lines;
  // Open hands the whole tail to the logger, so a small result shows that the logger shortens it.
  EXPECT_LT(lines.size(), 65536u);
}

// Lines longer than kMaxLineBytes are unreadable: Open counts them without
// holding them, and Append never writes one.
TEST(EventLog, OverlongLines) {
  TempDir dir;
  std::string path = (dir / "events.jsonl");
  // The payload alone has kMaxLineBytes characters, so the fields around it push the line over the
  // limit although it is valid JSON.
  std::string big = R"({"seq":2,"time":"2026-01-02T03:04:05Z","type":"x","payload":")" +
                    std::string(kMaxLineBytes, 'y') + "\"}\n";
  WriteFile(path, Line(1) + big + Line(3));
  auto log = MustOpen(path);
  EXPECT_EQ(log->Skipped(), 1);
  auto since = log->Since(0);
  ASSERT_TRUE(since.ok()) << since.error();
  ASSERT_EQ(since->size(), 2u);
  EXPECT_EQ((*since)[1].Seq, 3u);

  auto r = log->Append({.Type = "x", .Payload = "\"" + std::string(kMaxLineBytes, 'y') + "\""});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("append event: line of ", 0), 0u) << r.error();
  EXPECT_NE(r.error().message().find(" bytes exceeds " + std::to_string(kMaxLineBytes)), std::string::npos);
  // The refused event used up no number: 4 follows the 3 found in the file.
  EXPECT_EQ(log->Append({.Type = "bell"})->Seq, 4u);
}

// After the highest number there is no next one: appends are refused, now
// and after reopening, and the file is left as it is.
TEST(EventLog, NumbersAreNeverReused) {
  TempDir dir;
  std::string path = (dir / "events.jsonl");
  // Leaves exactly one number to hand out.
  WriteFile(path, Line(UINT64_MAX - 1));
  auto log = MustOpen(path);
  EXPECT_EQ(log->Append({.Type = "bell"})->Seq, UINT64_MAX);
  const std::string full = ReadFile(path);
  // The first round asks the log that wrote the last number, the second one that learned it from
  // the file.
  for (int round = 0; round < 2; ++round) {
    auto r = log->Append({.Type = "bell"});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(errs::Is(r.error(), ErrExhausted)) << r.error();
    EXPECT_EQ(r.error().message(), "append event: event log: sequence numbers exhausted");
    EXPECT_EQ(ReadFile(path), full);
    log = MustOpen(path);
  }
}

TEST(EventLog, TornLastLineIsCutAndNumberingContinues) {
  struct Case {
    std::string contents;
    std::string kept;
    uint64_t next;
  };
  // Each row gives the contents before opening, what Open leaves of them, and the number of the
  // next append. In the third row the torn record never became whole, so its 3 is handed out.
  const Case cases[] = {
      {"", "", 1},
      {Line(1) + Line(2), Line(1) + Line(2), 3},
      {Line(1) + Line(2) + R"({"seq":3,"ti)", Line(1) + Line(2), 3},
      {R"({"seq":1,"time":"2026)", "", 1},
      {Line(4) + Line(9) + Line(2), Line(4) + Line(9) + Line(2), 10},  // the highest, not the last
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir / "events.jsonl";
    WriteFile(path, c.contents);
    auto log = MustOpen(path);
    EXPECT_EQ(ReadFile(path), c.kept) << c.contents;
    // A cut tail is not an unreadable line; only lines with a line feed are counted.
    EXPECT_EQ(log->Skipped(), 0);
    auto rec = log->Append({.Type = "bell"});
    ASSERT_TRUE(rec.ok()) << rec.error();
    EXPECT_EQ(rec->Seq, c.next) << c.contents;
    EXPECT_EQ(ReadFile(path), c.kept + *EncodeLine(*rec) + "\n");
  }
}

TEST(EventLog, UnreadableLinesAreCountedAndKept) {
  TempDir dir;
  std::string path = dir / "events.jsonl";
  std::string contents;
  for (uint64_t seq = 1; seq <= 7; ++seq) contents += Line(seq);
  // Lands right behind the first line, so good records follow the unreadable one and must still be
  // read.
  contents.insert(Line(1).size(), "garbage {\n");
  contents += "\n";  // an empty line is unreadable too
  WriteFile(path, contents);

  auto log = MustOpen(path);
  EXPECT_EQ(log->Skipped(), 2);
  EXPECT_EQ(ReadFile(path), contents);
  EXPECT_EQ(log->Append({.Type = "bell"})->Seq, 8u);

  // The bound itself is left out, and the 8 just appended is read back from the file.
  auto since = log->Since(5);
  ASSERT_TRUE(since.ok()) << since.error();
  std::vector<uint64_t> seqs;
  for (const Event& e : *since) seqs.push_back(e.Seq);
  EXPECT_EQ(seqs, (std::vector<uint64_t>{6, 7, 8}));
}

TEST(EventLog, NumbersAreTheLogsOwn) {
  TempDir dir;
  auto log = MustOpen(dir / "events.jsonl");
  clock::Time given = clock::Time::FromUnix(1700000000, 250);
  // Both events ask for 77 and get 1 and 2; the time, unlike the number, is kept when given.
  EXPECT_EQ(log->Append({.Seq = 77, .Time = given, .Type = "a"})->Seq, 1u);
  auto second = log->Append({.Seq = 77, .Type = "b"});
  EXPECT_EQ(second->Seq, 2u);
  EXPECT_FALSE(second->Time.IsZero());

  auto all = log->Since(0);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Time, given);
}

TEST(EventLog, EncodeFailureKeepsNumbering) {
  TempDir dir;
  std::string path = dir / "events.jsonl";
  auto log = MustOpen(path);
  // The unclosed brace fails in EncodeLine, before anything is written and before last_ moves, so
  // the next append still gets 1.
  auto bad = log->Append({.Type = "x", .Payload = "{"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "encode event: payload is not valid JSON");
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(log->Append({.Type = "x"})->Seq, 1u);
}

// The child writes past a file size limit: first a line that only partly
// fits (a short write), then a line starting at the limit (EFBIG). Both are
// rolled back and the next good append takes the number they would have had.
TEST(EventLog, FailedAppendIsRolledBack) {
  TempDir dir;
  std::string path = dir / "events.jsonl";
  auto log = MustOpen(path);
  ASSERT_TRUE(log->Append({.Type = "first"}).ok());
  // The length after the first record, to which each failed append must return the file.
  const rlim_t kept = ReadFile(path).size();

  // The limit holds for a whole process, so it is set in a child, which inherits the open
  // descriptor and a copy of the log.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Writing at the limit raises SIGXFSZ, which ends the process by default; once ignored, write
    // fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    auto limit = [](rlim_t soft) {
      struct rlimit lim {};
      getrlimit(RLIMIT_FSIZE, &lim);
      // Only the soft limit moves. Lowering the hard one could not be undone without privileges,
      // and the last step has to raise the limit again.
      lim.rlim_cur = soft;
      return setrlimit(RLIMIT_FSIZE, &lim) == 0;
    };
    auto size = [&] { return static_cast<rlim_t>(std::filesystem::file_size(path)); };
    // Room for 10 more bytes: the write takes those and stops, which WriteAll reports as
    // ErrShortWrite. _exit skips the destructors, TempDir's among them, and each code names the
    // step that failed.
    if (!limit(kept + 10)) _exit(10);
    auto r = log->Append({.Type = "second", .Payload = R"({"output":"more than ten bytes"})"});
    if (r.ok() || r.error().message() != "append event: short write" || size() != kept) _exit(11);
    // Now the file ends exactly at the limit, so not one byte fits and the write itself fails.
    if (!limit(kept)) _exit(12);
    r = log->Append({.Type = "second"});
    std::string too_large = "append event: write " + path + ": file too large";
    if (r.ok() || r.error().message() != too_large || size() != kept) _exit(13);
    // Needs an unlimited hard limit; under a lower one setrlimit fails and the child exits with
    // 14.
    if (!limit(RLIM_INFINITY)) _exit(14);
    r = log->Append({.Type = "second"});
    _exit(r.ok() && r->Seq == 2 ? 0 : 15);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // False if a signal ended the child, in which case there is no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The parent's own log still has 1 as its highest number, since the child advanced only its
  // copy. A fresh one reads the child's record from the file.
  auto reopened = MustOpen(path);
  EXPECT_EQ(reopened->Skipped(), 0);
  auto all = reopened->Since(0);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].Type, "second");
  EXPECT_EQ((*all)[1].Seq, 2u);
}

TEST(EventLog, CloseTwiceThenAppendFails) {
  TempDir dir;
  std::string path = dir / "events.jsonl";
  auto log = MustOpen(path);
  EXPECT_TRUE(log->Close().ok());
  EXPECT_TRUE(log->Close().ok());
  auto r = log->Append({.Type = "late"});
  ASSERT_FALSE(r.ok());
  // No roll-back error is joined on, because Append skips the truncation once f_ is empty.
  EXPECT_EQ(r.error().message(), "append event: write " + path + ": file already closed");
}

TEST(EventLog, ConcurrentAppendsGetDistinctNumbers) {
  TempDir dir;
  std::string path = dir / "events.jsonl";
  auto log = MustOpen(path);
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // A failed ASSERT returns from this lambda only, ending one thread's loop; the total of 200
      // below would then be missed.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(log->Append({.Type = "t"}).ok());
    });
  }
  for (auto& t : threads) t.join();

  auto reopened = MustOpen(path);
  auto all = reopened->Since(0);
  std::vector<uint64_t> seqs;
  for (const Event& e : *all) seqs.push_back(e.Seq);
  ASSERT_EQ(seqs.size(), size_t{kThreads * kEach});
  // Since keeps file order, so this also shows that the lines were written in the order of their
  // numbers: Append takes the number and writes under one lock.
  for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);
}

}  // namespace
}  // namespace corvane::eventlog
