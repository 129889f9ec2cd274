/*
 * Compares the sessions the daemon state reports as lost to a restart with the ids already
 * announced, and turns the difference into a notice. State changes reach Refresh through a queued
 * call; Refresh stores the fresh ids and adds them to shown_, which Count and Message match
 * against the live sessions. ResumeAll and Dismiss leave the stored ids alone, so a hidden notice
 * comes back only for a new id.
 */
#include "app/Corvane/State/restart_notice.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <algorithm>
#include <utility>

#include "app/Corvane/State/app_log.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::state {

namespace v1 = corvane::v1;

RestartNotice::RestartNotice(const DaemonState& state, RestoreAll restore_all, QSettings& settings, QObject* parent)
    : QObject(parent), state_(state), restore_all_(std::move(restore_all)), settings_(settings) {}

std::set<std::string> RestartNotice::RestartLost(const DaemonState::Map<v1::Session>& sessions) {
  std::set<std::string> ids;
  for (const auto& [id, s] : sessions) {
    // Any role other than server passes, also a number the enum does not know, such as 42.
    if (static_cast<int>(s.status()) == v1::SESSION_STATUS_LOST &&
        static_cast<int>(s.end_reason()) == v1::SESSION_END_REASON_RESTART &&
        static_cast<int>(s.role()) != v1::SESSION_ROLE_SERVER) {
      ids.insert(s.id());
    }
  }
  return ids;
}

std::set<std::string> RestartNotice::Unannounced(const DaemonState::Map<v1::Session>& sessions,
                                                 const std::set<std::string>& announced, DeadPanePolicy policy) {
  if (policy == DeadPanePolicy::kNever) return {};
  std::set<std::string> fresh;
  for (const std::string& id : RestartLost(sessions)) {
    if (announced.count(id) == 0) fresh.insert(id);
  }
  return fresh;
}

// Works from the live state at each call: shown_ only grows, so an id whose session was resumed or
// removed stays in it but no longer matches.
int RestartNotice::Count() const {
  int n = 0;
  for (const std::string& id : RestartLost(state_.sessions())) n += shown_.count(id) != 0 ? 1 : 0;
  return n;
}

std::string RestartNotice::Message() const {
  if (failure_) return "Could not resume: " + *failure_;
  int n = Count();
  if (n == 1) return "1 session ended when the computer restarted";
  return std::to_string(n) + " sessions ended when the computer restarted";
}

std::set<std::string> RestartNotice::Announced() const {
  QVariant value = settings_.value(kAnnouncedKey);
  std::set<std::string> ids;
  // The INI format gives a list of one back as a plain text.
  if (value.typeId() == QMetaType::QString) {
    ids.insert(value.toString().toStdString());
    return ids;
  }
  if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList) return ids;
  for (const QVariant& item : value.toList()) {
    // One item that is not text discards the whole list, so every restart-lost session then reads
    // as not announced.
    if (item.typeId() != QMetaType::QString) return {};
    ids.insert(item.toString().toStdString());
  }
  return ids;
}

void RestartNotice::Start() {
  if (!started_) {
    started_ = true;
    // Several signals in one turn share one zero timer and so one Refresh. The flag drops before
    // Refresh runs, so a signal sent during it queues another.
    auto later = [this] {
      if (refresh_queued_) return;
      refresh_queued_ = true;
      QTimer::singleShot(0, this, [this] {
        refresh_queued_ = false;
        Refresh();
      });
    };
    connect(&state_, &DaemonState::ConnectedChanged, this, later);
    connect(&state_, &DaemonState::SessionsChanged, this, later);
    connect(&state_, &DaemonState::SettingsChanged, this, later);
  }
  Refresh();
}

void RestartNotice::Refresh() {
  if (!state_.connected()) return;
  DeadPanePolicy policy = RestorePolicy(state_);
  std::set<std::string> announced = Announced();
  std::set<std::string> fresh = Unannounced(state_.sessions(), announced, policy);
  bool changed = false;
  if (!fresh.empty()) {
    shown_.insert(fresh.begin(), fresh.end());
    is_shown_ = true;
    failure_.reset();
    // Stored ids stay only while the state still has their session: with a stored and only b
    // present and fresh, the list becomes b alone.
    std::set<std::string> kept;
    for (const std::string& id : announced) {
      if (state_.sessions().count(id) != 0) kept.insert(id);
    }
    kept.insert(fresh.begin(), fresh.end());
    QStringList stored;
    for (const std::string& id : kept) stored.push_back(QString::fromStdString(id));
    settings_.setValue(kAnnouncedKey, stored);
    changed = true;
  }
  if (is_shown_ && !failure_ && (policy == DeadPanePolicy::kNever || Count() == 0)) {
    is_shown_ = false;
    changed = true;
  }
  // The count follows the sessions even when nothing else moved.
  if (changed || is_shown_) Q_EMIT Changed();
}

void RestartNotice::ResumeAll() {
  if (busy_) return;
  busy_ = true;
  failure_.reset();
  Q_EMIT Changed();
  // The reply can arrive after the notice is destroyed; the guarded pointer turns that into a
  // no-op.
  QPointer<RestartNotice> self(this);
  restore_all_().then([self](errs::Result<int> restored) {
    if (!self) return;
    if (restored.ok()) {
      self->is_shown_ = false;
    } else {
      // is_shown_ is left as it is, so a failure that comes after Dismiss is kept but does not
      // bring the notice back.
      qCCritical(AppLog, "restore all: %s", restored.error().message().c_str());
      self->failure_ = corvane::vitrel::VisibleText::EscapeLines(restored.error().message());
    }
    self->busy_ = false;
    Q_EMIT self->Changed();
  });
}

void RestartNotice::Dismiss() {
  if (!is_shown_ && !failure_) return;
  is_shown_ = false;
  failure_.reset();
  Q_EMIT Changed();
}

}  // namespace corvane::state
