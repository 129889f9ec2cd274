// The doctor's children on one loop: output that waits while the caller is
// busy, limits that count from Follow, start failures.
#include "core/internal/cli/doctor_children.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

TEST(DoctorChildrenTest, OutcomesAndLimits) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    clock::Duration limit;
    size_t out_size;  // bytes of standard output wanted
    errs::Error error;
    bool start_failure = false;
  };
  const Case cases[] = {
      // Ended while the caller was busy for longer than the limit.
      {"ends while the caller is busy", {"/bin/sh", "-c", "echo hi"}, 200ms, 3, {}},
      // More than a pipe holds: the child waits for the loop.
      {"output beyond a pipe buffer", {"/bin/sh", "-c", "head -c 1000000 /dev/zero"}, 30s, 1000000, {}},
      {"runs past its limit", {"/bin/sh", "-c", "sleep 60"}, 300ms, 0, ctx::ErrDeadlineExceeded},
      {"fails", {"/bin/sh", "-c", "exit 3"}, 30s, 0, proc::ErrExit},
      {"cannot start", {"/nonexistent/program"}, 30s, 0, {}, true},
  };
  std::vector<std::optional<proc::Outcome>> outcomes(std::size(cases));
  DoctorChildren children;
  for (size_t i = 0; i < std::size(cases); i++) {
    proc::Command cmd;
    cmd.args = cases[i].args;
    children.Start(ctx::Background(), cmd, cases[i].limit, [&outcomes, i](proc::Outcome out) {
      EXPECT_FALSE(outcomes[i]) << "done twice";
      outcomes[i] = std::move(out);
    });
  }
  // The caller's blocking work, such as a call to the daemon.
  std::this_thread::sleep_for(700ms);
  auto began = std::chrono::steady_clock::now();
  children.Follow();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);

  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(outcomes[i]);
    const proc::Outcome& out = *outcomes[i];
    EXPECT_EQ(out.out.size(), c.out_size);
    if (c.start_failure) {
      EXPECT_EQ(out.error.message().rfind("start /nonexistent/program", 0), 0u) << out.error;
    } else if (c.error.ok()) {
      EXPECT_TRUE(out.error.ok()) << out.error;
    } else {
      EXPECT_TRUE(errs::Is(out.error, c.error)) << out.error;
    }
  }
}

TEST(DoctorChildrenTest, FollowWithNothingLeft) {
  DoctorChildren none;
  none.Follow();

  DoctorChildren children;
  std::string out;
  proc::Command cmd;
  cmd.args = {"/bin/sh", "-c", "echo one"};
  children.Start(ctx::Background(), cmd, 30s, [&out](proc::Outcome o) { out += o.out; });
  children.Follow();
  EXPECT_EQ(out, "one\n");
  // A second round after the first was followed.
  cmd.args = {"/bin/sh", "-c", "echo two"};
  children.Start(ctx::Background(), cmd, 30s, [&out](proc::Outcome o) { out += o.out; });
  children.Follow();
  EXPECT_EQ(out, "one\ntwo\n");
}

TEST(DoctorChildrenTest, WaitForOneLeavesTheOthersUnlimited) {
  DoctorChildren children;
  std::optional<proc::Outcome> slow, quick;
  proc::Command cmd;
  cmd.args = {"/bin/sh", "-c", "sleep 60"};
  children.Start(ctx::Background(), cmd, 200ms, [&slow](proc::Outcome o) { slow = std::move(o); });
  cmd.args = {"/bin/sh", "-c", "sleep 0.5; echo quick"};
  DoctorChildren::Id id = children.Start(ctx::Background(), cmd, 30s, [&quick](proc::Outcome o) { quick = std::move(o); });
  children.Wait(id);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->out, "quick\n");
  // The slow one's limit has not begun: nobody waited for it yet.
  EXPECT_FALSE(slow);
  children.Follow();
  ASSERT_TRUE(slow);
  EXPECT_TRUE(errs::Is(slow->error, ctx::ErrDeadlineExceeded)) << slow->error;
}

}  // namespace
}  // namespace corvane::cli
