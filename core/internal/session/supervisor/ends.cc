// Session ends the store has not taken yet. An exit or a loss is a fact the
// moment the host reports it; a full disk must not hide it. The end is kept
// in memory, laid over the stored row by every read, and written again on
// the watch loop after a growing delay until the store takes it.
#include "core/internal/loop/loop.h"
#include "core/internal/session/supervisor/state.h"

namespace corvane::session::supervisor {

void State::ApplyEnd(store::Session& row) {
  if (row.EndedAt) return;
  std::lock_guard lock(mu);
  auto it = ends.find(row.ID);
  if (it == ends.end()) return;
  const End& end = it->second;
  row.Status = end.status;
  row.ExitCode = end.code;
  row.EndedAt = end.at;
  row.StatusAt = end.at;
  row.EndReason = end.reason;
}

errs::Result<store::Session> State::Row(const ctx::Context& ctx, const std::string& id) {
  auto row = c.Store->Sessions().Session(ctx, id);
  if (row.ok()) ApplyEnd(*row);
  return row;
}

errs::Result<std::vector<store::Session>> State::Rows(const ctx::Context& ctx,
                                                           const store::SessionFilter& filter) {
  auto rows = c.Store->Sessions().Sessions(ctx, filter);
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

errs::Error State::WriteEnd(const ctx::Context& ctx, const std::string& id, const End& end) {
  if (end.status == "lost") return c.Store->Sessions().LoseSession(ctx, id, end.reason, end.at);
  return c.Store->Sessions().EndSession(ctx, id, end.status, end.code, end.at);
}

void State::RecordEnd(const ctx::Context& ctx, const std::string& id, const End& end) {
  {
    // In memory first, so that no read between a refused write and now
    // shows the session live.
    std::lock_guard lock(mu);
    ends.emplace(id, end);
  }
  errs::Error err = WriteEnd(ctx, id, end);
  if (!err || errs::Is(err, store::ErrNotFound)) {
    std::lock_guard lock(mu);
    ends.erase(id);
    return;
  }
  log.Warn("record session end, will retry", {{"session", id}, {"status", end.status}, {"err", err}});
  loop->Post([this] {
    if (end_timer == 0) end_timer = loop->After(end_delay, [this] { RetryEnds(); });
  });
}

errs::Error State::LandEnd(const ctx::Context& ctx, const std::string& id) {
  std::optional<End> end;
  {
    std::lock_guard lock(mu);
    if (auto it = ends.find(id); it != ends.end()) end = it->second;
  }
  if (!end) return {};
  errs::Error err = WriteEnd(ctx, id, *end);
  if (err && !errs::Is(err, store::ErrNotFound)) return errs::Wrap(err, "record session end");
  std::lock_guard lock(mu);
  ends.erase(id);
  return {};
}

void State::RetryEnds() {
  end_timer = 0;
  std::map<std::string, End> held;
  {
    std::lock_guard lock(mu);
    held = ends;
  }
  auto [ctx, cancel] = ctx::WithTimeout(base, kCallTimeout);
  size_t left = 0;
  for (const auto& [id, end] : held) {
    errs::Error err = WriteEnd(ctx, id, end);
    if (err && !errs::Is(err, store::ErrNotFound)) {
      log.Debug("record session end", {{"session", id}, {"err", err}});
      left++;
      continue;
    }
    if (!err) log.Info("session end recorded", {{"session", id}, {"status", end.status}});
    std::lock_guard lock(mu);
    ends.erase(id);
  }
  cancel();
  if (left == 0 || base.Done()) {
    end_delay = kEndRetryMin;
    return;
  }
  end_delay = std::min(end_delay * 2, kEndRetryMax);
  end_timer = loop->After(end_delay, [this] { RetryEnds(); });
}

void State::FlushEnds() {
  std::map<std::string, End> held;
  {
    std::lock_guard lock(mu);
    held.swap(ends);
  }
  if (held.empty()) return;
  auto [ctx, cancel] = ctx::WithTimeout(ctx::Background(), kCallTimeout);
  for (const auto& [id, end] : held) {
    errs::Error err = WriteEnd(ctx, id, end);
    // The host tells the next start again: an exited one lingers until
    // released, a vanished one is not there.
    if (err && !errs::Is(err, store::ErrNotFound)) {
      log.Error("session end not recorded", {{"session", id}, {"status", end.status}, {"err", err}});
    }
  }
  cancel();
}

}  // namespace corvane::session::supervisor
