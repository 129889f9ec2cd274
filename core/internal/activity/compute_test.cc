/*
 * Checks the activity rules from three sides. A table gives session lists with the severity,
 * status and live count expected of them. A tally changed one session at a time is compared with a
 * fresh computation over the resulting list. A chain of three computations, each later one fed the
 * result before it, shows when since moves. Times are fixed values, so no result depends on the
 * real clock.
 */
#include "core/internal/activity/compute.h"

#include <gtest/gtest.h>

#include "core/internal/rpc/timestamp.h"

namespace corvane::activity {
namespace {

using namespace std::chrono_literals;

// Sets the fields Part::Of reads except RestoredTo, which a test sets itself when it needs a
// replaced session. Passing {} as code means no exit code.
store::Session S(std::string status, std::optional<int32_t> code = std::nullopt, std::string reason = "",
                 bool attention = false) {
  store::Session s;
  s.Status = std::move(status);
  s.ExitCode = code;
  s.EndReason = std::move(reason);
  s.Attention = attention;
  return s;
}

TEST(Compute, Table) {
  // Without RestoredTo this exit with code 1 would make its workspace ERROR; the case that expects
  // IDLE shows it is ignored.
  store::Session replaced = S("exited", 1);
  replaced.RestoredTo = "s2";
  struct Case {
    const char* name;
    std::vector<store::Session> sessions;
    int64_t unread;
    v1::Severity severity;
    v1::SessionStatus status;
    uint32_t live;
  } cases[] = {
      {"none at all", {}, 0, v1::SEVERITY_NONE, v1::SESSION_STATUS_UNSPECIFIED, 0},
      {"only clean exits", {S("exited", 0), S("exited", 0)}, 0, v1::SEVERITY_NONE, v1::SESSION_STATUS_UNSPECIFIED, 0},
      {"a failed exit beside a live idle one", {S("exited", 1), S("idle")}, 0, v1::SEVERITY_ERROR,
       v1::SESSION_STATUS_EXITED, 1},
      {"lost by a restart only", {S("lost", {}, "restart")}, 0, v1::SEVERITY_NONE, v1::SESSION_STATUS_UNSPECIFIED, 0},
      {"lost after a failed exit", {S("exited", 2), S("lost", {}, "vanished")}, 0, v1::SEVERITY_ERROR,
       v1::SESSION_STATUS_LOST, 0},
      {"lost before a failed exit", {S("lost", {}, "vanished"), S("exited", 2)}, 0, v1::SEVERITY_ERROR,
       v1::SESSION_STATUS_LOST, 0},
      {"waiting beats working", {S("working"), S("waiting")}, 0, v1::SEVERITY_WAITING, v1::SESSION_STATUS_WAITING, 2},
      {"an attention flag", {S("idle", {}, "", true)}, 0, v1::SEVERITY_ATTENTION, v1::SESSION_STATUS_IDLE, 1},
      {"unread with nothing live", {}, 3, v1::SEVERITY_NONE, v1::SESSION_STATUS_UNSPECIFIED, 0},
      {"unread with a live session", {S("idle")}, 3, v1::SEVERITY_ATTENTION, v1::SESSION_STATUS_IDLE, 1},
      {"working", {S("starting"), S("working")}, 0, v1::SEVERITY_WORKING, v1::SESSION_STATUS_WORKING, 2},
      {"starting alone is idle", {S("starting")}, 0, v1::SEVERITY_IDLE, v1::SESSION_STATUS_STARTING, 1},
      {"an unknown status counts as idle", {S("dozing")}, 0, v1::SEVERITY_IDLE, v1::SESSION_STATUS_IDLE, 1},
      {"a replaced session does not count", {replaced, S("idle")}, 0, v1::SEVERITY_IDLE, v1::SESSION_STATUS_IDLE, 1},
      {"an ended session's attention does not count", {S("exited", 0, "", true)}, 0, v1::SEVERITY_NONE,
       v1::SESSION_STATUS_UNSPECIFIED, 0},
  };
  const clock::Time now = clock::Time::FromUnix(1800000000, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no previous activity, since must be now in each case.
    v1::WorkspaceActivity a = Compute(c.sessions, c.unread, nullptr, now);
    EXPECT_EQ(a.severity(), c.severity);
    EXPECT_EQ(a.status(), c.status);
    EXPECT_EQ(a.live_sessions(), c.live);
    EXPECT_EQ(a.unread(), static_cast<uint32_t>(c.unread));
    EXPECT_EQ(rpc::FromTimestamp(a.since()), now);
  }
  // The vector type is spelled out because a bare {} could also be an empty Tally, which makes the
  // call ambiguous. Without the clamp, -2 would come out as 4294967294.
  EXPECT_EQ(Compute(std::vector<store::Session>{}, -2, nullptr, now).unread(), 0u);
}

// A tally kept one change at a time gives what the whole list gives: each
// session of the table's cases is added in turn to a tally that already
// holds the others in another state, then changed to its own.
TEST(Compute, TallyFollowsOneSessionAtATime) {
  // Replaced while its stored status still says working: the part must be kNone all the same.
  store::Session replaced = S("working");
  replaced.RestoredTo = "s2";
  const std::vector<store::Session> states = {
      S("idle"),     S("working"),        S("waiting"),  S("starting"), S("dozing"),        S("idle", {}, "", true),
      S("exited", 0), S("exited", 1),     S("lost", {}, "restart"),     S("lost", {}, "vanished"), replaced,
      S("exited", 0, "", true)};
  const clock::Time now = clock::Time::FromUnix(1800000000, 0);
  // All 12 x 12 ordered pairs are tried, so sessions also go from ended back to live, and from a
  // state to itself.
  for (size_t from = 0; from < states.size(); ++from) {
    for (size_t to = 0; to < states.size(); ++to) {
      SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
      // The other session comes from three places further on, wrapping round, so it is a different
      // entry from the one that changes: from 0 pairs idle with starting, from 10 pairs replaced
      // with working.
      std::vector<store::Session> before = {states[(from + 3) % states.size()], states[from]};
      Tally t;
      for (const store::Session& s : before) t.Add(Part::Of(s));
      // The part removed must be the one added for this session above, or the counts would drift
      // from the list.
      t.Remove(Part::Of(states[from]));
      t.Add(Part::Of(states[to]));
      std::vector<store::Session> after = {before[0], states[to]};
      // Unread matters only beside a live session: starting with idle gives IDLE at 0 and
      // ATTENTION at 2.
      for (int64_t unread : {0, 2}) {
        v1::WorkspaceActivity kept = Compute(t, unread, nullptr, now), whole = Compute(after, unread, nullptr, now);
        EXPECT_EQ(kept.severity(), whole.severity());
        EXPECT_EQ(kept.status(), whole.status());
        EXPECT_EQ(kept.attention(), whole.attention());
        EXPECT_EQ(kept.live_sessions(), whole.live_sessions());
      }
      // Gone again: only the other one counts.
      t.Remove(Part::Of(states[to]));
      // A counter that did not come back down would show here as a severity the remaining session
      // does not have by itself.
      EXPECT_EQ(Compute(t, 0, nullptr, now).severity(), Compute({before[0]}, 0, nullptr, now).severity());
    }
  }
}

TEST(Compute, SinceMovesOnlyWithTheSeverity) {
  // The three times differ, so a since copied from previous cannot be mistaken for one taken from
  // now.
  const clock::Time t0 = clock::Time::FromUnix(1800000000, 0), t1 = t0.Add(1min), t2 = t1.Add(1min);
  // Attention from a flag and an unread notification.
  v1::WorkspaceActivity a = Compute({S("idle", {}, "", true)}, 1, nullptr, t0);
  ASSERT_EQ(a.severity(), v1::SEVERITY_ATTENTION);
  // The flag cleared, the notification still unread: same severity, same since.
  v1::WorkspaceActivity b = Compute({S("idle")}, 1, &a, t1);
  EXPECT_EQ(b.severity(), v1::SEVERITY_ATTENTION);
  // The flag follows the sessions, while the unread notification alone now holds the severity.
  EXPECT_FALSE(b.attention());
  EXPECT_EQ(rpc::FromTimestamp(b.since()), t0);
  // Now waiting: since is the time of this change.
  v1::WorkspaceActivity c = Compute({S("waiting")}, 1, &b, t2);
  // The notification is still unread, but WAITING outranks ATTENTION.
  EXPECT_EQ(c.severity(), v1::SEVERITY_WAITING);
  EXPECT_EQ(rpc::FromTimestamp(c.since()), t2);
}

}  // namespace
}  // namespace corvane::activity
