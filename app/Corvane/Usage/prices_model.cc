/*
 * Holds the price status, the in-flight flag and the failure of the latest update, and turns the
 * daemon's answers into changes of them. Load and Update both end in SetStatus on success, but
 * only Update touches updating_ and error_. StatusLine and LastError keep no text: they build it
 * from status_ on each call, so the age in the line follows the clock.
 */
#include "app/Corvane/Usage/prices_model.h"

#include <google/protobuf/util/message_differencer.h>

#include <QPointer>

#include "app/Corvane/State/app_log.h"
#include "app/Corvane/Usage/relative_time.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::usage {

namespace v1 = corvane::v1;

PricesModel::PricesModel(state::PricesCommands* commands, Clock now, QLocale locale, QObject* parent)
    : QObject(parent), commands_(commands), now_(std::move(now)), locale_(std::move(locale)) {
  if (!now_) now_ = [] { return QDateTime::currentDateTimeUtc(); };
}

void PricesModel::SetStatus(const v1::PriceStatus& status) {
  if (status_ && google::protobuf::util::MessageDifferencer::Equals(*status_, status)) return;
  status_ = status;
  Q_EMIT StatusChanged();
}

void PricesModel::SetUpdating(bool updating) {
  if (updating == updating_) return;
  updating_ = updating;
  Q_EMIT UpdatingChanged();
}

void PricesModel::SetError(std::optional<std::string> error) {
  if (error == error_) return;
  error_ = std::move(error);
  Q_EMIT ErrorChanged();
}

QFuture<void> PricesModel::Load() {
  // Guarded rather than given as context: the model may go first.
  QPointer<PricesModel> self(this);
  return commands_->GetPrices().then([self](errs::Result<v1::PriceStatus> answer) {
    if (!answer.ok()) {
      qCInfo(state::AppLog, "get prices: %s", answer.error().message().c_str());
      return;
    }
    if (self) self->SetStatus(*answer);
  });
}

QFuture<void> PricesModel::Update() {
  if (updating_) return QtFuture::makeReadyFuture();
  // Raised before the request is made: if the answer were ready at once, the continuation would
  // run inside then and lower the flag too early.
  SetUpdating(true);
  SetError(std::nullopt);
  QPointer<PricesModel> self(this);
  return commands_->UpdatePrices()
      .then([self](errs::Result<v1::PriceStatus> answer) {
        if (!self) return;
        if (answer.ok()) {
          self->SetStatus(*answer);
        } else {
          // Escaped before it is stored, whereas the daemon's own last_error stays raw in status_
          // and is escaped when read.
          self->SetError(vitrel::VisibleText::Escape(answer.error().message()));
        }
        // Lowered last, so a slot on UpdatingChanged already finds the new status or error.
        self->SetUpdating(false);
      })
      .onCanceled([self] {
        if (self) self->SetUpdating(false);
      });
}

std::optional<std::string> PricesModel::StatusLine() const {
  if (!status_) return std::nullopt;
  if (status_->source() != "downloaded" || !status_->has_updated_at()) return "Built-in prices";
  const google::protobuf::Timestamp& at = status_->updated_at();
  QDateTime updated = QDateTime::fromSecsSinceEpoch(at.seconds(), Qt::UTC);
  return "Prices from LiteLLM, updated " + RelativeTime(updated, now_(), locale_);
}

std::optional<std::string> PricesModel::LastError() const {
  if (!status_ || status_->last_error().empty()) return std::nullopt;
  return vitrel::VisibleText::Escape(status_->last_error());
}

}  // namespace corvane::usage
