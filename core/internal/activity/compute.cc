/*
 * Turns a workspace's sessions into the one activity shown for it. Part::Of reduces a session to a
 * kind, a live status and a flag, Tally sums these parts, and Compute ranks the counts into a
 * severity and a status. The list form of Compute only builds a tally and hands it on, so both
 * forms follow the same rules. The one thing carried from call to call is previous, which the
 * caller passes in so that since can be kept.
 */
#include "core/internal/activity/compute.h"

#include "core/internal/rpc/timestamp.h"

namespace corvane::activity {

namespace {

// A status not named here becomes IDLE, so an unknown one still counts as live.
v1::SessionStatus LiveStatus(const std::string& status) {
  if (status == "waiting") return v1::SESSION_STATUS_WAITING;
  if (status == "working") return v1::SESSION_STATUS_WORKING;
  if (status == "starting") return v1::SESSION_STATUS_STARTING;
  return v1::SESSION_STATUS_IDLE;
}

}  // namespace

Part Part::Of(const store::Session& s) {
  if (!s.RestoredTo.empty()) return {};  // replaced by its restored successor
  // A restart ends sessions without anything having gone wrong in them.
  if (s.Status == "lost") return {.kind = s.EndReason != "restart" ? Kind::kFailedLoss : Kind::kNone};
  // An exited session with no exit code counts as clean, like code 0.
  if (s.Status == "exited") return {.kind = s.ExitCode && *s.ExitCode != 0 ? Kind::kFailedExit : Kind::kNone};
  return {.kind = Kind::kLive, .status = LiveStatus(s.Status), .attention = s.Attention};
}

void Tally::Count(const Part& p, int by) {
  // The sum is made in int64_t so that by = -1 subtracts: 3 becomes 2. A count of 0 would wrap to
  // 4294967295, so a Remove must match an earlier Add of the same part.
  auto step = [by](uint32_t& n) { n = static_cast<uint32_t>(static_cast<int64_t>(n) + by); };
  switch (p.kind) {
    case Part::Kind::kNone:
      return;
    case Part::Kind::kFailedExit:
      return step(failed_exits);
    case Part::Kind::kFailedLoss:
      return step(failed_losses);
    case Part::Kind::kLive:
      step(live);
      if (p.attention) step(attention);
      // Idle has no counter: Compute infers it when live is above 0 and these three are 0.
      if (p.status == v1::SESSION_STATUS_WAITING) step(waiting);
      if (p.status == v1::SESSION_STATUS_WORKING) step(working);
      if (p.status == v1::SESSION_STATUS_STARTING) step(starting);
      return;
  }
}

v1::WorkspaceActivity Compute(const std::vector<store::Session>& sessions, int64_t unread,
                              const v1::WorkspaceActivity* previous, clock::Time now) {
  Tally t;
  for (const store::Session& s : sessions) t.Add(Part::Of(s));
  return Compute(t, unread, previous, now);
}

v1::WorkspaceActivity Compute(const Tally& t, int64_t unread, const v1::WorkspaceActivity* previous,
                              clock::Time now) {
  // A loss outranks a failed exit; of live ones the busiest status shows.
  v1::SessionStatus status = t.waiting > 0    ? v1::SESSION_STATUS_WAITING
                             : t.working > 0  ? v1::SESSION_STATUS_WORKING
                             : t.starting > 0 ? v1::SESSION_STATUS_STARTING
                             : t.live > 0     ? v1::SESSION_STATUS_IDLE
                                              : v1::SESSION_STATUS_UNSPECIFIED;
  const bool attention = t.attention > 0;
  v1::WorkspaceActivity a;
  if (t.failed_losses > 0 || t.failed_exits > 0) {
    a.set_severity(v1::SEVERITY_ERROR);
    // The failure hides the live status: an exit with code 1 beside an idle session gives EXITED,
    // though live_sessions is still 1.
    status = t.failed_losses > 0 ? v1::SESSION_STATUS_LOST : v1::SESSION_STATUS_EXITED;
  } else if (t.waiting > 0) {
    a.set_severity(v1::SEVERITY_WAITING);
  } else if (attention || (t.live > 0 && unread > 0)) {
    a.set_severity(v1::SEVERITY_ATTENTION);
  } else if (t.working > 0) {
    a.set_severity(v1::SEVERITY_WORKING);
  } else if (t.live > 0) {
    a.set_severity(v1::SEVERITY_IDLE);
  } else {
    a.set_severity(v1::SEVERITY_NONE);
    status = v1::SESSION_STATUS_UNSPECIFIED;
  }
  a.set_status(status);
  a.set_attention(attention);
  // A negative count becomes 0 instead of wrapping to a huge unsigned one.
  a.set_unread(unread > 0 ? static_cast<uint32_t>(unread) : 0);
  a.set_live_sessions(t.live);
  // Without the has_since test, a previous activity that carries no time would pass on an empty
  // since.
  if (previous && previous->severity() == a.severity() && previous->has_since()) {
    *a.mutable_since() = previous->since();
  } else {
    *a.mutable_since() = rpc::Timestamp(now);
  }
  return a;
}

}  // namespace corvane::activity
