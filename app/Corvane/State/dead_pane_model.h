// DeadPaneModel: the content of one dead pane, kept up to date by the
// workspace page while the pane's session stays in the daemon's state.
//
//   DeadPaneModel model(session, RestorePolicy(state), &clock);
//   connect(&model, &DeadPaneModel::Changed, view, &View::Redraw);
//   model.Update(newer, RestorePolicy(state));   // after a state change
//   model.BeginRestore(); ... model.RestoreFailed();  // around the user's resume
//
// A pane whose content waits ("Resuming…") for a session that a restart
// ended waits once, for kGrace from the first moment it waited, on the
// injected clock; then it gives up and shows the ended state. Later
// updates do not start the wait again; only the user's own restore shows
// the waiting state once more. Destroying the model cancels the wait.
//
// The page decides when a live terminal replaces the pane; nothing here
// does. Main thread only; the clock must outlive the model.
#ifndef CORVANE_STATE_DEAD_PANE_MODEL_H_
#define CORVANE_STATE_DEAD_PANE_MODEL_H_

#include <QObject>
#include <chrono>
#include <memory>

#include "app/Corvane/State/dead_pane.h"
#include "app/OrvikClient/Sources/pause_clock.h"
#include "corvane/v1/session.pb.h"

namespace corvane::state {

class DeadPaneModel : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kGrace{10000};

  // The content for the session and policy; starts the wait when it waits.
  DeadPaneModel(corvane::v1::Session session, DeadPanePolicy policy, corvane::orvikclient::PauseClock* clock,
                QObject* parent = nullptr);

  const DeadPaneContent& content() const { return content_; }
  // A restore the user asked for is in flight.
  bool restoring() const { return restoring_; }
  // The wait ran out.
  bool gave_up() const { return gave_up_; }
  const corvane::v1::Session& session() const { return session_; }
  DeadPanePolicy policy() const { return policy_; }

  // The session as the daemon now reports it, and the policy as now read.
  void Update(corvane::v1::Session session, DeadPanePolicy policy);
  // Before the page asks the daemon to restore the session: waits.
  void BeginRestore();
  // The restore failed: back to what the rules give (the page reports the
  // failure itself).
  void RestoreFailed();

 Q_SIGNALS:
  // The content, restoring or gave_up changed; nothing for a repeat.
  void Changed();

 private:
  // Recomputes the content; true when it changed.
  bool Refresh();
  void StartGraceIfWaiting();
  void GiveUp();

  corvane::orvikclient::PauseClock* clock_;
  corvane::v1::Session session_;
  DeadPanePolicy policy_;
  DeadPaneContent content_;
  bool restoring_ = false;
  bool gave_up_ = false;
  bool grace_started_ = false;
  std::unique_ptr<corvane::orvikclient::Pause> grace_;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_DEAD_PANE_MODEL_H_
