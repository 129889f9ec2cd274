#include "core/internal/activity/compute.h"

#include "core/internal/rpc/timestamp.h"

namespace corvane::activity {

namespace {

int Rank(v1::SessionStatus s) {
  switch (s) {
    case v1::SESSION_STATUS_WAITING:
      return 4;
    case v1::SESSION_STATUS_WORKING:
      return 3;
    case v1::SESSION_STATUS_STARTING:
      return 2;
    case v1::SESSION_STATUS_IDLE:
      return 1;
    default:
      return 0;
  }
}

v1::SessionStatus LiveStatus(const std::string& status) {
  if (status == "waiting") return v1::SESSION_STATUS_WAITING;
  if (status == "working") return v1::SESSION_STATUS_WORKING;
  if (status == "starting") return v1::SESSION_STATUS_STARTING;
  return v1::SESSION_STATUS_IDLE;
}

}  // namespace

v1::WorkspaceActivity Compute(const std::vector<store::Session>& sessions, int64_t unread,
                              const v1::WorkspaceActivity* previous, clock::Time now) {
  v1::SessionStatus failure = v1::SESSION_STATUS_UNSPECIFIED;
  v1::SessionStatus status = v1::SESSION_STATUS_UNSPECIFIED;
  bool attention = false;
  uint32_t live = 0, waiting = 0, working = 0;
  for (const store::Session& s : sessions) {
    if (!s.RestoredTo.empty()) continue;  // replaced by its restored successor
    if (s.Status == "lost") {
      // A restart ends sessions without anything having gone wrong in them.
      if (s.EndReason != "restart") failure = v1::SESSION_STATUS_LOST;
      continue;
    }
    if (s.Status == "exited") {
      if (s.ExitCode && *s.ExitCode != 0 && failure == v1::SESSION_STATUS_UNSPECIFIED) {
        failure = v1::SESSION_STATUS_EXITED;
      }
      continue;
    }
    live++;
    attention = attention || s.Attention;
    v1::SessionStatus st = LiveStatus(s.Status);
    if (st == v1::SESSION_STATUS_WAITING) waiting++;
    if (st == v1::SESSION_STATUS_WORKING) working++;
    if (Rank(st) > Rank(status)) status = st;
  }

  v1::WorkspaceActivity a;
  if (failure != v1::SESSION_STATUS_UNSPECIFIED) {
    a.set_severity(v1::SEVERITY_ERROR);
    status = failure;
  } else if (waiting > 0) {
    a.set_severity(v1::SEVERITY_WAITING);
  } else if (attention || (live > 0 && unread > 0)) {
    a.set_severity(v1::SEVERITY_ATTENTION);
  } else if (working > 0) {
    a.set_severity(v1::SEVERITY_WORKING);
  } else if (live > 0) {
    a.set_severity(v1::SEVERITY_IDLE);
  } else {
    a.set_severity(v1::SEVERITY_NONE);
    status = v1::SESSION_STATUS_UNSPECIFIED;
  }
  a.set_status(status);
  a.set_attention(attention);
  a.set_unread(unread > 0 ? static_cast<uint32_t>(unread) : 0);
  a.set_live_sessions(live);
  if (previous && previous->severity() == a.severity() && previous->has_since()) {
    *a.mutable_since() = previous->since();
  } else {
    *a.mutable_since() = rpc::Timestamp(now);
  }
  return a;
}

}  // namespace corvane::activity
