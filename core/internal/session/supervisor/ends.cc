// Session ends the store has not taken yet. An exit or a loss is a fact the
// moment the host reports it; a full disk must not hide it. The end is kept
// in memory, laid over the stored row by every read, and written again on
// the watch loop after a growing delay until the store takes it.
#include "core/internal/loop/loop.h"
#include "core/internal/session/supervisor/supervisor.h"

namespace corvane::supervisor {

void Supervisor::ApplyEnd(store::Session& row) {
  if (row.EndedAt) return;
  std::lock_guard lock(mu_);
  auto it = ends_.find(row.ID);
  if (it == ends_.end()) return;
  const End& end = it->second;
  row.Status = end.status;
  row.ExitCode = end.code;
  row.EndedAt = end.at;
  row.StatusAt = end.at;
  row.EndReason = end.reason;
}

errs::Result<store::Session> Supervisor::Row(const ctx::Context& ctx, const std::string& id) {
  auto row = c_.Store->Session(ctx, id);
  if (row.ok()) ApplyEnd(*row);
  return row;
}

errs::Result<std::vector<store::Session>> Supervisor::Rows(const ctx::Context& ctx,
                                                           const store::SessionFilter& filter) {
  auto rows = c_.Store->Sessions(ctx, filter);
  if (!rows.ok()) return rows;
  std::vector<store::Session> out;
  out.reserve(rows->size());
  for (store::Session& row : *rows) {
    ApplyEnd(row);
    if (filter.Live && row.EndedAt) continue;
    out.push_back(std::move(row));
  }
  return out;
}

errs::Error Supervisor::WriteEnd(const ctx::Context& ctx, const std::string& id, const End& end) {
  if (end.status == "lost") return c_.Store->LoseSession(ctx, id, end.reason, end.at);
  return c_.Store->EndSession(ctx, id, end.status, end.code, end.at);
}

void Supervisor::RecordEnd(const ctx::Context& ctx, const std::string& id, const End& end) {
  {
    // In memory first, so that no read between a refused write and now
    // shows the session live.
    std::lock_guard lock(mu_);
    ends_.emplace(id, end);
  }
  errs::Error err = WriteEnd(ctx, id, end);
  if (!err || errs::Is(err, store::ErrNotFound)) {
    std::lock_guard lock(mu_);
    ends_.erase(id);
    return;
  }
  log_.Warn("record session end, will retry", {{"session", id}, {"status", end.status}, {"err", err}});
  loop_->Post([this] {
    if (end_timer_ == 0) end_timer_ = loop_->After(end_delay_, [this] { RetryEnds(); });
  });
}

errs::Error Supervisor::LandEnd(const ctx::Context& ctx, const std::string& id) {
  std::optional<End> end;
  {
    std::lock_guard lock(mu_);
    if (auto it = ends_.find(id); it != ends_.end()) end = it->second;
  }
  if (!end) return {};
  errs::Error err = WriteEnd(ctx, id, *end);
  if (err && !errs::Is(err, store::ErrNotFound)) return errs::Wrap(err, "record session end");
  std::lock_guard lock(mu_);
  ends_.erase(id);
  return {};
}

void Supervisor::RetryEnds() {
  end_timer_ = 0;
  std::map<std::string, End> ends;
  {
    std::lock_guard lock(mu_);
    ends = ends_;
  }
  auto [ctx, cancel] = ctx::WithTimeout(base_, kCallTimeout);
  size_t left = 0;
  for (const auto& [id, end] : ends) {
    errs::Error err = WriteEnd(ctx, id, end);
    if (err && !errs::Is(err, store::ErrNotFound)) {
      log_.Debug("record session end", {{"session", id}, {"err", err}});
      left++;
      continue;
    }
    if (!err) log_.Info("session end recorded", {{"session", id}, {"status", end.status}});
    std::lock_guard lock(mu_);
    ends_.erase(id);
  }
  cancel();
  if (left == 0 || base_.Done()) {
    end_delay_ = kEndRetryMin;
    return;
  }
  end_delay_ = std::min(end_delay_ * 2, kEndRetryMax);
  end_timer_ = loop_->After(end_delay_, [this] { RetryEnds(); });
}

void Supervisor::FlushEnds() {
  std::map<std::string, End> ends;
  {
    std::lock_guard lock(mu_);
    ends.swap(ends_);
  }
  if (ends.empty()) return;
  auto [ctx, cancel] = ctx::WithTimeout(ctx::Background(), kCallTimeout);
  for (const auto& [id, end] : ends) {
    errs::Error err = WriteEnd(ctx, id, end);
    // The host tells the next start again: an exited one lingers until
    // released, a vanished one is not there.
    if (err && !errs::Is(err, store::ErrNotFound)) {
      log_.Error("session end not recorded", {{"session", id}, {"status", end.status}, {"err", err}});
    }
  }
  cancel();
}

}  // namespace corvane::supervisor
