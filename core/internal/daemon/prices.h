// Prices: the daemon's model price table, kept current from the public
// LiteLLM price file.
//
//   auto prices = Prices::New({.Log = log, .Dir = state + "/prices", .Fetcher = f, ...});
//   (*prices)->Schedule(daemon_ctx, *tasks);  // 60 s, then hourly
//   auto [table, source, updated] = (*prices)->Current();
//
// Without a download the table is the built-in one; the configuration's
// per-model overrides apply on top of whichever is in use. The folder keeps
// "litellm.json" (the filtered download) and "status.json" (source, time of
// the last success, entity tag, last attempt and last error), both written
// atomically with mode 0600, so a restart goes on where the last run was.
// A download is due when the table is a day old, at most once an hour
// after a failure, and only while the automatic switch is on; Update
// downloads at once whatever the schedule says.
//
// Thread-safe. Updates run one at a time; the table and status are read
// under a short lock that no download or file write holds, so reports
// never wait for the network.
#ifndef CORVANE_DAEMON_PRICES_H_
#define CORVANE_DAEMON_PRICES_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/config/user.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/pricing/fetch.h"
#include "core/internal/pricing/status.h"
#include "core/internal/pricing/table.h"
#include "corvane/v1/usage.pb.h"

namespace corvane::daemon {

// The default location of the price file.
inline constexpr char kPricesURL[] =
    "https://raw.githubusercontent.com/BerriAI/litellm/main/model_prices_and_context_window.json";

struct PricesOptions {
  log::Logger Log = log::Default();
  std::string Dir;  // the "prices" folder of the state folder
  pricing::Fetcher Fetcher;
  std::map<std::string, config::ModelPrice> Overrides;
  std::function<bool()> Auto;         // the setting pricing.auto_update; empty: on
  std::function<clock::Time()> Now;   // empty: the system clock
};

class Prices {
 public:
  // The built-in table with the overrides, or the stored download when it
  // still parses. Fails only on an invalid override.
  static errs::Result<std::unique_ptr<Prices>> New(PricesOptions o);

  struct Snapshot {
    pricing::Table Table;
    std::string Source;
    clock::Time UpdatedAt;
  };
  // The table in use, its source and its last update, read together.
  Snapshot Current() const;

  // The status as the wire shows it.
  v1::PriceStatus Proto() const;
  pricing::Status Status() const;

  // Downloads now. A failure is recorded in the status and returned with
  // the recorded text; the end of ctx returns its error and records
  // nothing.
  errs::Error Update(const ctx::Context& ctx);

  // Downloads when due (see above); logs the outcome.
  void CheckDue(const ctx::Context& ctx);

  // Checks `first` from now, then every `every`, until ctx ends: timers
  // on tasks' loop, each check (a download) on one of its workers. Returns
  // at once; stop tasks before this object goes.
  void Schedule(const ctx::Context& ctx, loop::TaskLoop& tasks, clock::Duration first = std::chrono::seconds(60),
                clock::Duration every = std::chrono::hours(1));

 private:
  explicit Prices(PricesOptions o) : o_(std::move(o)) {}

  errs::Error SaveStatus(const pricing::Status& s) const;

  PricesOptions o_;
  std::mutex updating_;
  mutable std::mutex mu_;
  pricing::Table table_;
  pricing::Status status_;
};

// An error's text as one printable line of at most 200 characters.
std::string ErrorText(const errs::Error& err);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_PRICES_H_
