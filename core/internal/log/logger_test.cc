/*
 * Checks loggers from the outside, by reading back what reaches a file, a pipe or a writer
 * function. The fixture gives each test a fresh log file, and most tests parse the lines as JSON,
 * which also fails on a torn line. Covered are line format and escaping, levels and fixed
 * attributes shared or kept apart between loggers, whole lines under many threads and on a full
 * disk, bounds on outside input, and replacing the default logger.
 */
#include "core/internal/log/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/full_disk.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::log {
namespace {

using Json = nlohmann::ordered_json;

// Opens out.log in a temporary directory for each test. fd_ stays the fixture's, since a Logger
// made from a descriptor does not close it; TearDown does.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/out.log";
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  // Loggers write straight to the descriptor, so a line can be read back as soon as its call
  // returns. Repeated warnings are the exception: the fold holds them back.
  std::vector<std::string> Lines() const {
    std::istringstream in(testsupport::ReadFile(path_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The only line written, without its time member.
  std::string OnlyLineWithoutTime() const {
    auto lines = Lines();
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return "";
    std::string line = lines[0];
    // The match begins at the quote that closes the time text; end + 2 skips that quote and the
    // comma, and the opening brace is put back in front.
    size_t end = line.find(R"(","level")");
    return "{" + line.substr(end + 2);
  }

  // Must come before dir_, whose initialiser calls it: members are initialised in the order of
  // declaration.
  testsupport::TempDir tmp_;
  std::string dir_ = tmp_.path();
  std::string path_;
  int fd_ = -1;
};

TEST_F(LoggerTest, LineFormatAndOrder) {
  Logger logger(fd_);
  clock::Time before = clock::Now();
  logger.Info("call", {{"method", "/corvane.v1.SystemService/Hello"},
                       {"code", "OK"},
                       {"duration", std::chrono::microseconds(1200)},
                       {"count", 3},
                       {"ok", true},
                       {"err", errs::Error()}});
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // ordered_json keeps members in the order of the text, so the keys below show the order written;
  // the default json type would sort them.
  Json j = Json::parse(lines[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "method", "code", "duration", "count",
                                            "ok", "err"}));
  auto t = clock::ParseRFC3339(j["time"].get<std::string>());
  ASSERT_TRUE(t.ok()) << t.error();
  // Holds only if the fraction survives in the text: a time cut to whole seconds could fall before
  // the one taken above.
  EXPECT_GE(*t, before);
  EXPECT_EQ(j["time"].get<std::string>().back(), 'Z');
  EXPECT_EQ(OnlyLineWithoutTime(),
            R"({"level":"INFO","msg":"call","method":"/corvane.v1.SystemService/Hello","code":"OK",)"
            R"("duration":"1.2ms","count":3,"ok":true,"err":null})");
}

TEST_F(LoggerTest, EscapesMessagesKeysAndValues) {
  Logger logger(fd_);
  logger.Warn("bad \"input\"\n", {{"pa\tth", "/tmp/\xff\x01x"}, {"err", errs::New("line1\nline2")}});
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  Json j = Json::parse(lines[0]);
  EXPECT_EQ(j["msg"], "bad \"input\"\n");
  EXPECT_EQ(j["pa\tth"], "/tmp/\ufffd\x01x");
  EXPECT_EQ(j["err"], "line1\nline2");
  // Parsing accepts several spellings of the same character, so the exact text is compared as
  // well.
  EXPECT_EQ(OnlyLineWithoutTime(),
            R"({"level":"WARN","msg":"bad \"input\"\n","pa\tth":"/tmp/\ufffd\u0001x","err":"line1\nline2"})");
}

TEST_F(LoggerTest, LevelFilter) {
  Logger logger(fd_);
  EXPECT_EQ(logger.level(), Level::kInfo);
  logger.Debug("hidden");
  logger.Info("shown 1");
  Logger component = logger.With({{"component", "x"}});
  // Set on the parent after component was made; component follows because both use one output.
  logger.SetLevel(Level::kWarn);
  EXPECT_FALSE(component.Enabled(Level::kInfo));
  component.Info("hidden");
  component.Warn("shown 2");
  logger.Log(Level::kError, "shown 3");
  logger.SetLevel(Level::kDebug);
  logger.Debug("shown 4");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  const char* levels[] = {"INFO", "WARN", "ERROR", "DEBUG"};
  for (size_t i = 0; i < 4; i++) {
    Json j = Json::parse(lines[i]);
    EXPECT_EQ(j["msg"], "shown " + std::to_string(i + 1));
    EXPECT_EQ(j["level"], levels[i]);
  }
}

TEST_F(LoggerTest, WithPrependsFixedAttributes) {
  Logger logger(fd_);
  Logger daemon = logger.With({{"component", "daemon"}});
  Logger conn = daemon.With({{"conn", 7}});
  conn.Info("hello", {{"uid", 1000}});
  // Shows that With left the original logger without the attributes of its children.
  logger.Info("plain");
  std::vector<std::string> attr_lists;
  for (const auto& line : Lines()) {
    Json j = Json::parse(line);
    std::string keys;
    for (const auto& [k, v] : j.items()) keys += k + " ";
    attr_lists.push_back(keys);
  }
  EXPECT_EQ(attr_lists, (std::vector<std::string>{"time level msg component conn uid ", "time level msg "}));
}

TEST_F(LoggerTest, LogAttrsTakesRuntimeLists) {
  Logger logger(fd_);
  std::vector<Attr> attrs;
  attrs.emplace_back("a", 1);
  attrs.emplace_back("b", "two");
  // The vector converts to a span; an initializer_list could not be filled at run time.
  logger.LogAttrs(Level::kInfo, "m", attrs);
  EXPECT_EQ(OnlyLineWithoutTime(), R"({"level":"INFO","msg":"m","a":1,"b":"two"})");
}

TEST_F(LoggerTest, ThreadsWriteWholeLinesToAPipe) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  std::string received;
  // The pipe has to be drained while the threads write: 800 lines of more than 10000 bytes each
  // are over 8 MB, more than the pipe holds, and the writers would block.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<size_t>(n));
  });

  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  // Lines longer than the pipe's atomic write size, so that only the
  // logger's own lock keeps them whole.
  const std::string filler(10000, 'x');
  {
    Logger logger(p[1]);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        Logger mine = logger.With({{"thread", t}});
        // INFO lines pass through the fold uncounted, so each of the 800 must arrive.
        for (int i = 0; i < kLines; i++) mine.Info("line", {{"i", i}, {"filler", filler}});
      });
    }
    for (auto& t : threads) t.join();
  }
  // The logger does not own the descriptor. Closing the last write end makes read return 0, which
  // ends the reader's loop; joining first would wait forever.
  close(p[1]);
  reader.join();
  close(p[0]);

  std::istringstream in(received);
  // The next "i" expected from each thread. Lines of different threads may mix, but a thread's own
  // stay in order, as each call returns only after its write.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (std::string line; std::getline(in, line); count++) {
    Json j = Json::parse(line);  // throws on a torn line
    int t = j["thread"];
    EXPECT_EQ(j["i"], next[t]++);
    EXPECT_EQ(j["filler"], filler);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// A storm of one refusal costs one line while it lasts, and its count when
// it ends; a huge text costs a bounded one.
TEST_F(LoggerTest, OutsideInputIsBounded) {
  {
    Logger logger(fd_);
    Logger conns = logger.With({{"component", "listener"}});
    // The first line is written and the other 19999 are held back, provided the loop ends within
    // the 10 s of kFoldInterval.
    for (int i = 0; i < 20000; i++) conns.Warn("rejecting connection", {{"err", "peer uid 65534"}});
    // 4 << 20 is 4194304 bytes. Being a different warning on the same output, it sends the count
    // out first, so it comes third in the file. Nothing is then left to count when the loggers go.
    logger.Warn("restarting", {{"reason", std::string(4 << 20, 'r')}});
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["msg"], "rejecting connection");
  EXPECT_FALSE(first.contains("repeated"));
  Json count = Json::parse(lines[1]);
  EXPECT_EQ(count["msg"], "rejecting connection");
  EXPECT_EQ(count["component"], "listener");
  EXPECT_EQ(count["repeated"], 19999);
  Json restart = Json::parse(lines[2]);
  EXPECT_EQ(restart["reason"], std::string(kMaxValueBytes, 'r') + "... (4194304 bytes in all)");
}

TEST_F(LoggerTest, AFullDiskDropsWholeLines) {
  Logger logger(fd_);
  logger.Info("first");
  const size_t line = testsupport::ReadFile(path_).size();
  {
    // Room for one more line of the same text. Its time may be up to ten
    // bytes longer (trailing zeros of the fraction are dropped), far less
    // than the padded line's extra.
    testsupport::FileSizeLimit limit(2 * line + 10);
    // The padding alone exceeds the 10 spare bytes, so this line is dropped whole. "third" is as
    // long as "first" and takes the room left, after which "after" no longer fits.
    logger.Info("longer", {{"pad", std::string(100, 'x')}});
    logger.Info("third");
    logger.Info("after");
  }
  logger.Info("fifth");
  auto lines = Lines();
  std::vector<std::string> msgs;
  // at and parse throw on a fragment, so part of a dropped line left in the file would fail the
  // test here.
  for (const std::string& l : lines) msgs.push_back(Json::parse(l).at("msg").get<std::string>());
  EXPECT_EQ(msgs, (std::vector<std::string>{"first", "third", "fifth"}));
}

TEST_F(LoggerTest, DiscardLoggerWritesNothing) {
  Logger none;
  EXPECT_FALSE(none.Enabled(Level::kError));
  none.Error("dropped", {{"k", 1}});
  // The child shares the discarding output, so it is silent too.
  none.With({{"a", 1}}).Error("dropped");
}

TEST_F(LoggerTest, WriterGetsWholeLinesAtItsLevel) {
  // Declared before the logger so that it outlives it: the writer refers to it, and the output may
  // still hand over a held-back count when it is destroyed.
  std::vector<std::string> lines;
  Logger logger([&](std::string_view line) { lines.emplace_back(line); }, Level::kWarn);
  EXPECT_TRUE(logger.Enabled(Level::kWarn));
  logger.Info("dropped");
  logger.With({{"a", 1}}).Warn("kept", {{"b", true}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].back(), '\n');
  Json j = Json::parse(lines[0]);
  EXPECT_EQ(j["msg"], "kept");
  EXPECT_EQ(j["a"], 1);
  EXPECT_EQ(j["b"], true);
}

TEST_F(LoggerTest, OpenAppendsToPrivateFile) {
  std::string path = dir_ + "/daemon.log";
  {
    auto logger = Logger::Open(path);
    ASSERT_TRUE(logger.ok()) << logger.error();
    // The descriptor belongs to the logger and closes at the end of this block, so the second Open
    // below starts from a finished file and must add to it.
    logger->Info("first");
  }
  {
    auto logger = Logger::Open(path, Level::kDebug);
    ASSERT_TRUE(logger.ok()) << logger.error();
    // Would be missing at the default level, so it also shows that Open passes its level on.
    logger->Debug("second");
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::istringstream in(testsupport::ReadFile(path));
  std::string a, b;
  std::getline(in, a);
  std::getline(in, b);
  EXPECT_EQ(Json::parse(a)["msg"], "first");
  EXPECT_EQ(Json::parse(b)["msg"], "second");

  // O_CREAT makes the file but not the directories above it, so this open fails.
  auto missing = Logger::Open(dir_ + "/no/such/dir/x.log");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("open log"), std::string::npos);
}

TEST_F(LoggerTest, DefaultLoggerCanBeReplaced) {
  Logger saved = Default();
  EXPECT_EQ(saved.level(), Level::kInfo);
  SetDefault(Logger(fd_, Level::kDebug));
  Default().Debug("via default", {{"n", 1}});
  // The default is process-wide and TearDown closes fd_, so without this later users of the
  // default would write to a closed descriptor. saved still shares the first output, so that very
  // output comes back.
  SetDefault(saved);
  EXPECT_EQ(OnlyLineWithoutTime(), R"({"level":"DEBUG","msg":"via default","n":1})");
}

}  // namespace
}  // namespace corvane::log
