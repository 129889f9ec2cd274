/*
 * Overlays the daemon's mirrored settings with writes that are still under way. Set records a
 * pending value, then Send passes it to update_, or it waits in queued_ while in_flight_ holds the
 * key. A reply goes through Answered or Dropped and then SendQueued, which frees the key and sends
 * what waited. The call number links a reply to its pending entry. Settle removes answered
 * entries, called by Answered directly and by FollowMirror through the event loop.
 */
#include "app/Corvane/Settings/settings_model.h"

#include <QPointer>
#include <utility>

namespace corvane::settings {

namespace v1 = corvane::v1;

SettingsModel::SettingsModel(state::DaemonState* state, Update update, QObject* parent)
    : QObject(parent), state_(state), update_(std::move(update)) {
  // Changed goes out at once because keys without a pending entry read the mirror directly; only
  // the settling waits.
  connect(state_, &state::DaemonState::SettingsChanged, this, [this] {
    FollowMirror();
    Q_EMIT Changed();
  });
  connect(state_, &state::DaemonState::ConnectedChanged, this, &SettingsModel::FollowMirror);
}

SettingsModel::SettingsModel(state::DaemonState* state, state::DaemonCommands commands, QObject* parent)
    : SettingsModel(
          state,
          [commands](const std::string& key, const std::string& value) mutable {
            return commands.UpdateSetting(key, value);
          },
          parent) {}

std::optional<v1::Setting> SettingsModel::Value(const std::string& key) const {
  auto it = state_->settings().find(key);
  if (it == state_->settings().end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SettingsModel::Shown(const std::string& key) const {
  if (auto it = pending_.find(key); it != pending_.end()) return it->second.value;
  auto it = state_->settings().find(key);
  if (it == state_->settings().end()) return std::nullopt;
  return it->second.value();
}

bool SettingsModel::Bool(const std::string& key, bool fallback) const {
  std::optional<std::string> shown = Shown(key);
  // An empty optional equals neither word, so a key with no value falls through to fallback.
  if (shown == "true") return true;
  if (shown == "false") return false;
  return fallback;
}

std::optional<std::string> SettingsModel::Error(const std::string& key) const {
  auto it = errors_.find(key);
  if (it == errors_.end()) return std::nullopt;
  return it->second;
}

bool SettingsModel::Pinned(const std::string& key) const {
  auto it = state_->settings().find(key);
  return it != state_->settings().end() && it->second.source() == v1::SETTING_SOURCE_CONFIG_FILE;
}

QFuture<void> SettingsModel::Set(const std::string& key, const std::string& value) {
  int64_t call = ++calls_;
  errors_.erase(key);
  // Replacing the entry also resets answered, and the new call number makes the reply to an
  // earlier write miss it.
  pending_[key] = Pending{value, call, false};
  Q_EMIT Changed();
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  QFuture<void> future = done->future();
  if (in_flight_.count(key) != 0) {
    // The write it replaces is never sent: nothing more comes of it.
    if (auto it = queued_.find(key); it != queued_.end()) it->second.done->finish();
    queued_[key] = Queued{value, call, std::move(done)};
    return future;
  }
  Send(key, value, call, std::move(done));
  return future;
}

void SettingsModel::Send(const std::string& key, const std::string& value, int64_t call,
                         std::shared_ptr<QPromise<void>> done) {
  // Marked before update_ runs, since a reply that is already finished runs its continuation
  // inside then, and SendQueued erases the key there.
  in_flight_.insert(key);
  // No context object: a continuation whose context has gone away asserts
  // in this Qt, and the model may go before an answer comes. The promise
  // finishes in either case, so no caller waits forever.
  QPointer<SettingsModel> self(this);
  update_(key, value)
      .then([self, key, call, value, done](errs::Result<v1::Setting> answer) {
        if (self) {
          self->Answered(key, call, value, answer);
          self->SendQueued(key);
        }
        // Finished last, so a caller woken by the future already sees the answer applied.
        done->finish();
      })
      .onCanceled([self, key, call, done] {
        // Cancellation skips the continuation above, so the key must be freed here too, or its
        // later writes would stay queued for good.
        if (self) {
          self->Dropped(key, call);
          self->SendQueued(key);
        }
        done->finish();
      });
}

void SettingsModel::SendQueued(const std::string& key) {
  in_flight_.erase(key);
  auto it = queued_.find(key);
  if (it == queued_.end()) return;
  Queued next = std::move(it->second);
  queued_.erase(it);
  Send(key, next.value, next.call, std::move(next.done));
}

void SettingsModel::Answered(const std::string& key, int64_t call, const std::string& requested,
                             const errs::Result<v1::Setting>& answer) {
  auto it = pending_.find(key);
  // A later write of the key owns the entry now.
  if (it == pending_.end() || it->second.call != call) return;
  if (!answer.ok()) {
    pending_.erase(it);
    errors_[key] = answer.error().message();
    Q_EMIT Changed();
    return;
  }
  // Settle compares text exactly, so the daemon's spelling replaces the request: "90m" answered as
  // "1h30m0s" waits for a mirror value of "1h30m0s".
  const std::string& held = answer->value();
  it->second = Pending{held.empty() ? requested : held, call, true};
  Settle();
  // Settling told observers already when it dropped the entry.
  if (pending_.count(key) != 0) Q_EMIT Changed();
}

// A reply that will never come (its call was abandoned): the control goes
// back to the mirror's value.
void SettingsModel::Dropped(const std::string& key, int64_t call) {
  auto it = pending_.find(key);
  if (it == pending_.end() || it->second.call != call) return;
  pending_.erase(it);
  Q_EMIT Changed();
}

void SettingsModel::Settle() {
  bool removed = false;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const Pending& p = it->second;
    auto held = state_->settings().find(it->first);
    bool caught_up = held != state_->settings().end() && held->second.value() == p.value;
    if (p.answered && (!state_->connected() || caught_up)) {
      it = pending_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  // One signal covers however many entries went, and observers see the map only once the pass is
  // complete.
  if (removed) Q_EMIT Changed();
}

void SettingsModel::FollowMirror() {
  if (settle_queued_) return;
  settle_queued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before Settle, so a mirror change raised by a slot of Changed can queue another
        // pass.
        settle_queued_ = false;
        Settle();
      },
      Qt::QueuedConnection);
}

}  // namespace corvane::settings
