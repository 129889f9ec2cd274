#include "app/Corvane/State/dead_pane_model.h"

#include <utility>

namespace corvane::state {

DeadPaneModel::DeadPaneModel(corvane::v1::Session session, DeadPanePolicy policy,
                             corvane::orvikclient::PauseClock* clock, QObject* parent)
    : QObject(parent), clock_(clock), session_(std::move(session)), policy_(policy) {
  content_ = DeadPaneContentFor(session_, policy_, restoring_, gave_up_);
  StartGraceIfWaiting();
}

void DeadPaneModel::Update(corvane::v1::Session session, DeadPanePolicy policy) {
  session_ = std::move(session);
  policy_ = policy;
  if (Refresh()) Q_EMIT Changed();
  StartGraceIfWaiting();
}

void DeadPaneModel::BeginRestore() {
  bool changed = !restoring_;
  restoring_ = true;
  if (Refresh() || changed) Q_EMIT Changed();
}

void DeadPaneModel::RestoreFailed() {
  bool changed = restoring_;
  restoring_ = false;
  if (Refresh() || changed) Q_EMIT Changed();
}

bool DeadPaneModel::Refresh() {
  DeadPaneContent next = DeadPaneContentFor(session_, policy_, restoring_, gave_up_);
  if (next == content_) return false;
  content_ = std::move(next);
  return true;
}

// Once per model: a wait that ran out, or was never needed while the
// user's restore ran, is not started again.
void DeadPaneModel::StartGraceIfWaiting() {
  if (grace_started_ || !content_.resuming || restoring_) return;
  grace_started_ = true;
  grace_ = clock_->Start(kGrace, [this] { GiveUp(); });
}

// The pause dies with the model, so this never runs on a model that is gone.
void DeadPaneModel::GiveUp() {
  bool changed = !gave_up_;
  gave_up_ = true;
  if (Refresh() || changed) Q_EMIT Changed();
}

}  // namespace corvane::state
