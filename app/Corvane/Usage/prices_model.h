// PricesModel: the state of the daemon's model price table for the usage
// settings pane, and the request that makes the daemon download the price
// list now. status is the daemon's latest answer, never cleared; error the
// failure of this model's latest update, cleared when the next one starts.
//
//   PricesModel prices(&commands, nullptr, QLocale());
//   prices.Load();                     // GetPrices
//   label->setText(prices.StatusLine().value_or(""));
//
// Main thread only. Setters notify only on a real change; a second Update
// while one is in flight does nothing.
#ifndef CORVANE_USAGE_PRICES_MODEL_H_
#define CORVANE_USAGE_PRICES_MODEL_H_

#include <QDateTime>
#include <QFuture>
#include <QLocale>
#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "app/Corvane/State/prices_commands.h"
#include "corvane/v1/usage.pb.h"

namespace corvane::usage {

class PricesModel : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;

  // now gives the reference time of the status line (the system clock when
  // null); commands must outlive the model.
  PricesModel(state::PricesCommands* commands, Clock now, QLocale locale, QObject* parent = nullptr);

  const std::optional<corvane::v1::PriceStatus>& status() const { return status_; }
  bool updating() const { return updating_; }
  const std::optional<std::string>& error() const { return error_; }

  // Reads the daemon's price status; a failure is logged and changes
  // nothing. Never fails.
  QFuture<void> Load();
  // Has the daemon download the price list now. Never fails.
  QFuture<void> Update();

  // "Prices from LiteLLM, updated 3 days ago" or "Built-in prices"; none
  // before the first answer.
  std::optional<std::string> StatusLine() const;
  // The daemon's record of its last failed download, made visible.
  std::optional<std::string> LastError() const;

 Q_SIGNALS:
  void StatusChanged();
  void UpdatingChanged();
  void ErrorChanged();

 private:
  void SetStatus(const corvane::v1::PriceStatus& status);
  void SetUpdating(bool updating);
  void SetError(std::optional<std::string> error);

  state::PricesCommands* commands_;
  Clock now_;
  QLocale locale_;
  std::optional<corvane::v1::PriceStatus> status_;
  bool updating_ = false;
  std::optional<std::string> error_;
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_PRICES_MODEL_H_
