// UsageModel: what the usage window shows. It holds the period and project
// the user chose, loads the daemon's usage report for them, and derives the
// tiles, notes, plan lines, table rows, chart bars and pull-request points
// from the last accepted report. Derived values are computed afresh on each
// read; every text from the daemon is made visible (VisibleText) first.
//
//   UsageModel model;
//   model.SetPeriod(UsagePeriod::LastMonth());
//   model.Load(&commands);              // GetUsage("last-month", "")
//   for (const UsageTile& t : model.Tiles()) ...
//
// Of several loads in flight only the answer of the last one started is
// applied, and only while period and project are still those it asked for;
// every other answer just counts down pending. A failure keeps the last
// report and sets error; the next accepted report clears it.
//
// Main thread only. Setters notify only on a real change.
#ifndef CORVANE_USAGE_USAGE_MODEL_H_
#define CORVANE_USAGE_USAGE_MODEL_H_

#include <QFuture>
#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/usage_commands.h"
#include "app/Corvane/Usage/usage_period.h"
#include "corvane/v1/usage.pb.h"

namespace corvane::usage {

struct UsageTile {
  std::string title;
  std::string value;
  std::optional<std::string> note;
  friend bool operator==(const UsageTile&, const UsageTile&) = default;
};

// One line of the per-project table: a project (indent 0) or one of its
// workspaces (indent 1). id is "p" or "p.w" by position in the report.
struct UsageRow {
  std::string id;
  std::string name;
  int indent = 0;
  std::string tokens;
  std::string cache;
  std::string cost;
  std::string prs;
  std::string agent_time;
  std::string waited;
  friend bool operator==(const UsageRow&, const UsageRow&) = default;
};

// One agent's cost in one bucket; id is the bucket's position, a space and
// the agent as received ("3 claude").
struct UsageBar {
  std::string id;
  std::string bucket;  // "5 Mar"
  std::string agent;   // "Claude"
  double usd = 0;
  friend bool operator==(const UsageBar&, const UsageBar&) = default;
};

// Merged pull requests of one bucket; id is the bucket's position.
struct UsagePRPoint {
  std::string id;
  std::string bucket;
  int64_t count = 0;
  friend bool operator==(const UsagePRPoint&, const UsagePRPoint&) = default;
};

class UsageModel : public QObject {
  Q_OBJECT

 public:
  explicit UsageModel(QObject* parent = nullptr);

  const UsagePeriod& period() const { return period_; }
  void SetPeriod(UsagePeriod period);
  // Empty: all projects.
  const std::string& project_id() const { return project_id_; }
  void SetProjectID(std::string id);

  const std::optional<corvane::v1::UsageReport>& report() const { return report_; }
  // The period report answers.
  const UsagePeriod& report_period() const { return report_period_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }
  int64_t pending() const { return pending_; }
  int64_t generation() const { return generation_; }

  // Asks commands for the report of the current period and project. Never
  // fails; the future finishes once the answer is applied or dropped.
  // commands must stay alive until then.
  QFuture<void> Load(state::UsageCommands* commands);

  // Always six, from empty totals while there is no report.
  std::vector<UsageTile> Tiles() const;
  // "82% cache hits · saved $12.34"; none without tokens.
  std::optional<std::string> CacheNote() const;
  // One per agent with a plan: "Claude: $42.10 API-equivalent this month, plan $100".
  std::vector<std::string> PlanLines() const;
  // "Includes 2 sessions imported from before analytics (approximate)".
  std::optional<std::string> ImportedNote() const;
  // The report's warnings, one a line; none when there are none.
  std::optional<std::string> Banner() const;
  // Each project followed by its workspaces.
  std::vector<UsageRow> Rows() const;
  std::vector<UsageBar> Bars() const;
  std::vector<UsagePRPoint> PRLine() const;

  // The cost text of an amount: "$1.50", "$1.50 + unpriced" or "unpriced".
  static std::string CostText(double usd, int64_t unpriced_responses);

 Q_SIGNALS:
  void PeriodChanged();
  void ProjectIDChanged();
  void ReportChanged();
  void LoadingChanged();
  void ErrorChanged();

 private:
  // answer is null when the call was given up without one.
  void Answered(int64_t generation, const UsagePeriod& asked, const std::string& project,
                const errs::Result<corvane::v1::UsageReport>* answer);
  void SetLoading(bool loading);
  void SetError(std::optional<std::string> error);

  UsagePeriod period_;
  std::string project_id_;
  std::optional<corvane::v1::UsageReport> report_;
  bool loading_ = false;
  std::optional<std::string> error_;
  UsagePeriod report_period_;
  int64_t pending_ = 0;
  int64_t generation_ = 0;
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_USAGE_MODEL_H_
