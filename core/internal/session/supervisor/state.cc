/*
 * Turns a session row into the form clients receive and sends it out. Reread fetches the row
 * through Row and passes it to PublishChanged, which builds the event with ToProto; ToProto lays
 * the live title and attach count over the stored values. ToProto locks mu, which is not
 * recursive, so none of these three may be called with mu held.
 */
#include "core/internal/session/supervisor/state.h"

#include "core/internal/paths/join.h"
#include "core/internal/wire/rows.h"
#include "core/internal/session/supervisor/runtime.h"
#include "core/internal/session/supervisor/title.h"
#include "core/internal/strfmt/utf8.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/notification.pb.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor {

clock::Time NowMilli() { return clock::Now().Truncate(std::chrono::milliseconds(1)); }

State::State(Config config) : c(std::move(config)), log(c.Log) {
  // A zero or negative grace becomes kKillGrace, so code reading c.KillGrace finds a positive
  // wait.
  if (c.KillGrace <= clock::Duration::zero()) c.KillGrace = kKillGrace;
  auto [b, cancel] = ctx::WithCancel(ctx::Background());
  base = b;
  cancel_base = cancel;
}

corvane::v1::Session State::ToProto(store::Session row) {
  const bool lost = row.Status == "lost";
  // Status and Role are copied out first because the row is moved from on the next line.
  const store::Role role = row.Role;
  corvane::v1::Session s = wire::SessionToProto(std::move(row));
  // A lost session gets no socket path. For any other, id "a1" gives "a1.io" inside the run
  // folder.
  if (!lost) s.set_io_socket(paths::Join({c.Paths.Run, s.id() + ".io"}));
  {
    std::lock_guard lock(mu);
    if (auto it = sessions.find(s.id()); it != sessions.end()) {
      s.set_title(it->second->title);
      s.set_attaches(it->second->attaches);
    }
  }
  // Cleaned only after the live title may have replaced the stored one, because protobuf string
  // fields must hold valid UTF-8 and the display title is derived from the result.
  s.set_title(strfmt::ToValidUTF8(s.title()));
  s.set_display_title(DisplayTitle(s.title(), s.agent_kind(), role));
  return s;
}

void State::PublishChanged(const store::Session& row, bool durable) {
  if (c.Bus == nullptr) return;
  auto ev = std::make_unique<corvane::v1::Event>();
  *ev->mutable_session_changed() = ToProto(row);
  c.Bus->Publish(std::move(ev), durable);
}

void State::Reread(const ctx::Context& ctx, const std::string& id, bool durable) {
  // Row lays a held end over the stored row, so the event shows the session ended even while the
  // store still refuses the end.
  auto row = Row(ctx, id);
  if (!row.ok()) {
    log.Warn("read session", {{"session", id}, {"err", row.error()}});
    return;
  }
  PublishChanged(*row, durable);
}

void State::Notify(const ctx::Context& ctx, const std::string& id, std::string workspace_id,
                        const std::string& title, const std::string& body) {
  // The store is read only when the caller does not know the workspace; if that read fails, the
  // notification is dropped with a warning.
  if (workspace_id.empty()) {
    auto row = c.Store->Sessions().Session(ctx, id);
    if (!row.ok()) {
      log.Warn("read session", {{"session", id}, {"err", row.error()}});
      return;
    }
    workspace_id = row->WorkspaceID;
  }
  if (c.Notifications == nullptr) return;
  c.Notifications->Add({.session_id = id,
                         .workspace_id = workspace_id,
                         .title = title,
                         .body = body,
                         .source = corvane::v1::NOTIFICATION_SOURCE_OSC});
}

}  // namespace corvane::session::supervisor
