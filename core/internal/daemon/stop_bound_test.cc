#include "core/internal/daemon/stop_bound.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "core/internal/daemon/run.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/lock.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

constexpr clock::Duration kLimit = 50ms;

// Whether a stop that runs past its limit ends the process (the overrun
// callback, with the stop's result and the pid cleared), and only then.
TEST(StopBound, EndsOnlyAStopThatOverrunsItsLimit) {
  struct {
    const char* name;
    bool overrun;      // an overrun callback is given
    bool start;        // the stop begins
    bool ends_first;   // the stop ends before the limit
    bool fires;
  } cases[] = {
      {"overrun", true, true, false, true},
      {"ended in time", true, true, true, false},
      {"no stop", true, false, false, false},
      {"unbounded", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir tmp;
    auto lock = unixsock::Lock(tmp.path() + "/orvikd.lock");
    ASSERT_TRUE(lock.ok()) << lock.error();
    ASSERT_TRUE(unixsock::WritePID(*lock).ok());
    auto logger = log::Logger::Open(tmp.path() + "/log");
    ASSERT_TRUE(logger.ok());
    ctx::TimerService timers;
    ASSERT_TRUE(timers.Start().ok());

    std::promise<errs::Error> ended;
    std::future<errs::Error> result = ended.get_future();
    std::function<void(const errs::Error&)> overrun;
    if (c.overrun) overrun = [&ended](const errs::Error& r) { ended.set_value(r); };
    {
      StopBound bound(timers, *lock, *logger, kLimit, overrun);
      if (c.start) bound.Start(ErrRestart);
      if (!c.ends_first) {
        // Well past the limit, or for as long as it would take.
        EXPECT_EQ(result.wait_for(c.fires ? 10s : 10 * kLimit),
                  c.fires ? std::future_status::ready : std::future_status::timeout);
      }
    }
    std::this_thread::sleep_for(2 * kLimit);  // a timer that outlived the bound would fire now
    ASSERT_EQ(result.wait_for(0s), c.fires ? std::future_status::ready : std::future_status::timeout);
    const std::string pid = std::to_string(getpid()) + "\n";
    const std::string log = testsupport::ReadFile(tmp.path() + "/log");
    if (c.fires) {
      EXPECT_TRUE(errs::Is(result.get(), ErrRestart));
      EXPECT_EQ(testsupport::ReadFile(tmp.path() + "/orvikd.lock"), "");
      EXPECT_NE(log.find(R"("level":"WARN","msg":"stop still running after its limit, exiting","limit":"50ms")"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(testsupport::ReadFile(tmp.path() + "/orvikd.lock"), pid);
      EXPECT_EQ(log, "");
    }
  }
}

}  // namespace
}  // namespace corvane::daemon
