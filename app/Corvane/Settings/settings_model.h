// SettingsModel: how the settings panes read and write the daemon's user
// settings. The daemon owns every value; the model reads them from the
// mirror and writes them with UpdateSetting. A write reaches the mirror only
// later, through the event stream, so from the moment a control changes the
// model holds an optimistic pending value for the key until the mirror has
// caught up, and the control never flips back in between. A refused write
// leaves an error text for its key until the key is written again.
//
//   SettingsModel model(&state, commands);
//   box->setChecked(model.Bool("notifications", true));
//   QObject::connect(&model, &SettingsModel::Changed, box, [&] { ... });
//   model.Set("notifications", "false");
//
// The daemon may run two calls at once, so two writes of one key in flight
// could land in either order. The writes of a key therefore go one at a
// time: while one is in flight a new one waits, and only the latest waiting
// write is sent once the answer comes (the others are passed over; their
// futures finish at once).
//
// One call counter numbers every write of the model (the first is 1); only
// the answer of the latest write to a key may mark it answered, drop it or
// set its error, so answers that arrive out of order change nothing. A
// pending entry is dropped when the daemon refuses its write, and, once the
// daemon has accepted it, when the mirror reports the same value or the
// daemon is disconnected; a write still waiting for its answer stays
// whatever the mirror says.
//
// Main thread only; the state must outlive the model.
#ifndef CORVANE_SETTINGS_SETTINGS_MODEL_H_
#define CORVANE_SETTINGS_SETTINGS_MODEL_H_

#include <QFuture>
#include <QPromise>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>

#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/reply.h"
#include "corvane/v1/system.pb.h"

namespace corvane::settings {

class SettingsModel : public QObject {
  Q_OBJECT

 public:
  // Writes one setting at the daemon; resolves, on the main thread, with
  // the record the daemon then holds.
  using Update = std::function<state::Reply<corvane::v1::Setting>(const std::string& key, const std::string& value)>;

  SettingsModel(state::DaemonState* state, Update update, QObject* parent = nullptr);
  // Writes through commands' UpdateSetting.
  SettingsModel(state::DaemonState* state, state::DaemonCommands commands, QObject* parent = nullptr);

  // The mirror's record of key.
  std::optional<corvane::v1::Setting> Value(const std::string& key) const;
  // What a control shows: the pending value, else the mirror's value.
  std::optional<std::string> Shown(const std::string& key) const;
  // Shown as a Boolean: exactly "true" or "false", anything else (or no
  // value) gives fallback.
  bool Bool(const std::string& key, bool fallback) const;
  // The refusal text of the key's latest write, until the key is written
  // again.
  std::optional<std::string> Error(const std::string& key) const;
  // Whether the key shows a value of its own, a write the mirror has not
  // caught up with yet.
  bool HasPending(const std::string& key) const { return pending_.count(key) != 0; }
  // Whether the daemon's configuration file pins the key: its control is
  // disabled then.
  bool Pinned(const std::string& key) const;

  // Writes value to key: clears the key's error, shows value at once and
  // asks the daemon. Never fails; the future finishes once the answer has
  // been applied (callers need not wait for it).
  QFuture<void> Set(const std::string& key, const std::string& value);

  // Writes started so far: the call number of the latest.
  int64_t calls() const { return calls_; }

 Q_SIGNALS:
  // Something any query reads may have changed: a pending value, an error
  // or the mirror's settings.
  void Changed();

 private:
  struct Pending {
    std::string value;
    int64_t call = 0;
    bool answered = false;
  };

  // A write of a key waiting for the one in flight.
  struct Queued {
    std::string value;
    int64_t call = 0;
    std::shared_ptr<QPromise<void>> done;
  };

  // Sends one write of key; once it is answered, the key's queued write
  // follows.
  void Send(const std::string& key, const std::string& value, int64_t call, std::shared_ptr<QPromise<void>> done);
  void SendQueued(const std::string& key);
  void Answered(const std::string& key, int64_t call, const std::string& requested,
                const errs::Result<corvane::v1::Setting>& answer);
  void Dropped(const std::string& key, int64_t call);
  // Drops the answered entries the mirror has caught up with, or all of
  // them while disconnected.
  void Settle();
  // Settles once on the next turn of the event loop, however many mirror
  // changes come before it.
  void FollowMirror();

  state::DaemonState* state_;
  Update update_;
  std::map<std::string, std::string> errors_;
  std::map<std::string, Pending> pending_;
  std::set<std::string> in_flight_;
  std::map<std::string, Queued> queued_;
  int64_t calls_ = 0;
  bool settle_queued_ = false;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_SETTINGS_MODEL_H_
