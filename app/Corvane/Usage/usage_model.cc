/*
 * Runs the loads that replace the usage report and turns the report held into display texts and
 * chart values. Load stamps each request with a generation and counts it in pending_; the answer
 * or its cancellation then reaches Answered, which alone decides whether report_, report_period_
 * or error_ may change. The derived getters read report_ and not the user's current choice, so
 * they go on describing the last accepted report while another is under way. Numbers become text
 * through UsageFormat, and token sums saturate instead of wrapping.
 */
#include "app/Corvane/Usage/usage_model.h"

#include <google/protobuf/util/message_differencer.h>

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimeZone>
#include <limits>

#include "app/Corvane/Usage/usage_format.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::usage {

namespace v1 = corvane::v1;

namespace {

std::string Visible(std::string_view text) { return vitrel::VisibleText::Escape(text); }

// The first character in upper or lower case ("claude" -> "Claude").
std::string CaseFirst(const std::string& text, bool upper) {
  QString s = QString::fromStdString(text);
  if (s.isEmpty()) return text;
  // A character outside the basic plane takes two UTF-16 units, and cutting between them would
  // leave half a character on each side. The size check covers a high surrogate that stands alone.
  qsizetype n = s[0].isHighSurrogate() && s.size() > 1 ? 2 : 1;
  QString first = s.left(n);
  // The changed first character may be longer than before ("ß" becomes "SS"), so the text is put
  // together anew rather than overwritten in place.
  return (upper ? first.toUpper() : first.toLower()).append(s.mid(n)).toStdString();
}

// Sums that cannot wrap, whatever the daemon sends.
int64_t Add(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t AllTokens(const v1::UsageTokens& t) {
  return Add(Add(Add(Add(t.input(), t.output()), t.cache_read()), t.cache_write_5m()), t.cache_write_1h());
}

// Tokens that could have been read from the cache: all but the output.
int64_t CacheableTokens(const v1::UsageTokens& t) {
  // With 1000 input, 500 output and 9000 cache-read tokens this gives 10000, where AllTokens gives
  // 10500.
  return Add(Add(Add(t.input(), t.cache_read()), t.cache_write_5m()), t.cache_write_1h());
}

std::string CostOf(const v1::UsageCost& cost) { return UsageModel::CostText(cost.usd(), cost.unpriced_responses()); }

// id and indent come from the caller, because a group does not know its own position in the
// report.
UsageRow Row(const v1::UsageGroup& group, std::string id, int indent) {
  const v1::UsageTotals& t = group.totals();
  UsageRow row;
  row.id = std::move(id);
  row.indent = indent;
  row.name = Visible(group.name());
  if (group.removed()) row.name += " (removed)";
  row.tokens = UsageFormat::Tokens(AllTokens(t.tokens()));
  // A group with output tokens alone had nothing to read from the cache, so it shows "-" rather
  // than a hit ratio of 0%.
  row.cache = CacheableTokens(t.tokens()) < 1 ? "-" : UsageFormat::Percent(t.cache_hit_ratio());
  row.cost = CostOf(t.cost());
  row.prs = UsageFormat::Thousands(t.prs_merged());
  row.agent_time = UsageFormat::Hours(t.agent_seconds());
  row.waited = UsageFormat::Hours(t.waited_seconds());
  return row;
}

// "5 Mar": the bucket's start in the local zone, in English whatever the
// user's locale.
std::string BucketLabel(const v1::UsageBucket& bucket) {
  // A bucket starts at local midnight; read in UTC, it would fall on the previous day for zones
  // east of Greenwich.
  QDateTime start = QDateTime::fromSecsSinceEpoch(bucket.start().seconds(), QTimeZone::systemTimeZone());
  return QLocale::c().toString(start, QStringLiteral("d MMM")).toStdString();
}

bool SameReport(const std::optional<v1::UsageReport>& a, const std::optional<v1::UsageReport>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  // Reports of another period nearly always differ in size, which is far
  // cheaper to learn than the field-by-field comparison.
  if (a->ByteSizeLong() != b->ByteSizeLong()) return false;
  // Equal size proves nothing by itself: two reports that differ only in labels of the same
  // length, such as "stale" and "fresh", are told apart here.
  return google::protobuf::util::MessageDifferencer::Equals(*a, *b);
}

}  // namespace

std::string UsageModel::CostText(double usd, int64_t unpriced_responses) {
  if (unpriced_responses == 0) return UsageFormat::Usd(usd);
  // NaN counts as not zero.
  if (!(usd == 0)) return UsageFormat::Usd(usd) + " + unpriced";
  // An amount of 0 beside unpriced responses is left out, since "$0.00" would read as if the work
  // had cost nothing.
  return "unpriced";
}

UsageModel::UsageModel(QObject* parent) : QObject(parent) {}

void UsageModel::SetPeriod(UsagePeriod period) {
  if (period == period_) {
    // Equality ignores the dates of a period that is not custom, so an equal period may still
    // carry other dates; it is stored, but nobody is notified.
    period_ = period;
    return;
  }
  period_ = period;
  Q_EMIT PeriodChanged();
}

void UsageModel::SetProjectID(std::string id) {
  if (id == project_id_) return;
  project_id_ = std::move(id);
  Q_EMIT ProjectIDChanged();
}

// Overlapping loads call this several times with true, and the comparison turns that into a single
// notice.
void UsageModel::SetLoading(bool loading) {
  if (loading == loading_) return;
  loading_ = loading;
  Q_EMIT LoadingChanged();
}

void UsageModel::SetError(std::optional<std::string> error) {
  if (error == error_) return;
  error_ = std::move(error);
  Q_EMIT ErrorChanged();
}

QFuture<void> UsageModel::Load(state::UsageCommands* commands) {
  // Period and project are copied because both may change before the answer arrives, and Answered
  // compares these copies with the values of that moment.
  UsagePeriod asked = period_;
  std::string project = project_id_;
  int64_t generation = ++generation_;
  // Counted before GetUsage is called, because a future that has already finished runs its
  // continuation at once, and Answered would then count down first.
  ++pending_;
  SetLoading(true);
  // Guarded rather than given as context: the model may go first.
  QPointer<UsageModel> self(this);
  // A cancelled future skips the first handler and runs the second, so a call that is given up
  // also reaches Answered and does not leave pending_ raised.
  return commands->GetUsage(asked.Wire(), project)
      .then([self, generation, asked, project](errs::Result<v1::UsageReport> answer) {
        if (self) self->Answered(generation, asked, project, &answer);
      })
      .onCanceled([self, generation, asked, project] {
        if (self) self->Answered(generation, asked, project, nullptr);
      });
}

void UsageModel::Answered(int64_t generation, const UsagePeriod& asked, const std::string& project,
                          const errs::Result<v1::UsageReport>* answer) {
  // The generation rules out older loads. Period and project are checked as well, since a change
  // of either starts no load and leaves the generation as it was. A choice that was changed and
  // then changed back still matches, and its answer is accepted.
  bool accepted = answer && generation == generation_ && asked == period_ && project == project_id_;
  if (accepted && answer->ok()) {
    std::optional<v1::UsageReport> report = **answer;
    // Set even when the report turns out equal to the last one, and before ReportChanged, so that
    // listeners calling PlanLines get the period that belongs to the label.
    report_period_ = asked;
    SetError(std::nullopt);
    if (!SameReport(report, report_)) {
      report_ = std::move(report);
      Q_EMIT ReportChanged();
    }
  } else if (accepted) {
    // report_ and report_period_ stay untouched here, so the two still belong together after a
    // failure.
    SetError(Visible(answer->error().message()));
  }
  // Runs for dropped and cancelled answers too; loading ends only when the last load in flight is
  // back. Listeners to ReportChanged and ErrorChanged still see loading() as true.
  --pending_;
  SetLoading(pending_ > 0);
}

std::optional<std::string> UsageModel::CacheNote() const {
  if (!report_) return std::nullopt;
  const v1::UsageTotals& t = report_->totals();
  if (AllTokens(t.tokens()) < 1) return std::nullopt;
  return UsageFormat::Percent(t.cache_hit_ratio()) + " cache hits · saved " + UsageFormat::Usd(t.cache_savings_usd());
}

std::vector<UsageTile> UsageModel::Tiles() const {
  // Both sides are references to objects that outlive the call, so no report is copied; the
  // default instance supplies the zeros shown before the first report.
  const v1::UsageTotals& t = report_ ? report_->totals() : v1::UsageTotals::default_instance();
  std::string list_price = "List price";
  if (std::optional<std::string> cache = CacheNote()) list_price += " · " + *cache;
  std::optional<std::string> lines;
  std::string per_pr = "\u2014";
  // Without a merge there is nothing to divide the cost by, so the price stays a dash and the line
  // counts are left out, even if the report carries some.
  if (t.prs_merged() >= 1) {
    lines = "+" + UsageFormat::Thousands(t.lines_added()) + " \u2212" + UsageFormat::Thousands(t.lines_deleted());
    per_pr = CostText(t.cost_per_pr_usd(), t.cost().unpriced_responses());
  }
  return {
      {"API-equivalent cost", CostOf(t.cost()), list_price},
      {"Plans paid", UsageFormat::Usd(t.plans_usd()), std::nullopt},
      {"PRs merged", UsageFormat::Thousands(t.prs_merged()), lines},
      {"Cost per merged PR", per_pr, std::nullopt},
      {"Agent time", UsageFormat::Hours(t.agent_seconds()), std::nullopt},
      {"Agents waited on you", UsageFormat::Hours(t.waited_seconds()), std::nullopt},
  };
}

std::vector<std::string> UsageModel::PlanLines() const {
  std::vector<std::string> lines;
  if (!report_) return lines;
  std::string label = Visible(report_->label());
  // The period of the report decides, not the one now chosen. "This week" becomes "this week",
  // while a custom label such as "1 Mar – 15 Mar" keeps its case and follows "in".
  std::string phrase = report_period_.custom() ? "in " + label : CaseFirst(label, /*upper=*/false);
  for (const v1::UsageAgent& a : report_->agents()) {
    if (!a.has_plan()) continue;
    lines.push_back(Visible(CaseFirst(a.agent(), /*upper=*/true)) + ": " + CostOf(a.cost()) + " API-equivalent " +
                    phrase + ", plan " + UsageFormat::Usd(a.plan_usd()));
  }
  return lines;
}

std::optional<std::string> UsageModel::ImportedNote() const {
  if (!report_) return std::nullopt;
  int32_t n = report_->totals().imported_sessions();
  if (n <= 0) return std::nullopt;
  return "Includes " + std::to_string(n) + (n == 1 ? " session" : " sessions") +
         " imported from before analytics (approximate)";
}

std::optional<std::string> UsageModel::Banner() const {
  if (!report_) return std::nullopt;
  std::string banner;
  for (const v1::UsageHealth& h : report_->warnings()) {
    if (h.warning().empty()) continue;
    if (!banner.empty()) banner += '\n';
    // Line feeds inside a warning are made visible, so a real line break here always separates two
    // warnings.
    banner += Visible(h.warning());
  }
  if (banner.empty()) return std::nullopt;
  return banner;
}

std::vector<UsageRow> UsageModel::Rows() const {
  std::vector<UsageRow> rows;
  if (!report_) return rows;
  for (int p = 0; p < report_->projects_size(); ++p) {
    const v1::UsageGroup& project = report_->projects(p);
    rows.push_back(Row(project, std::to_string(p), 0));
    for (int w = 0; w < project.workspaces_size(); ++w) {
      // Ids are built from positions ("0", then "0.0" and "0.1"), so two groups with the same name
      // still get different ids.
      rows.push_back(Row(project.workspaces(w), std::to_string(p) + "." + std::to_string(w), 1));
    }
  }
  return rows;
}

std::vector<UsageBar> UsageModel::Bars() const {
  std::vector<UsageBar> bars;
  if (!report_) return bars;
  for (int b = 0; b < report_->buckets_size(); ++b) {
    const v1::UsageBucket& bucket = report_->buckets(b);
    std::string label = BucketLabel(bucket);
    for (const v1::UsageAgentCost& a : bucket.agents()) {
      // The id keeps the agent as received, while the name shown is capitalised and escaped. A
      // bucket without agents adds no bar, though PRLine still gives it a point.
      bars.push_back({std::to_string(b) + " " + a.agent(), label, Visible(CaseFirst(a.agent(), /*upper=*/true)), a.usd()});
    }
  }
  return bars;
}

std::vector<UsagePRPoint> UsageModel::PRLine() const {
  std::vector<UsagePRPoint> points;
  if (!report_) return points;
  for (int b = 0; b < report_->buckets_size(); ++b) {
    const v1::UsageBucket& bucket = report_->buckets(b);
    // Buckets without a merge give a point of 0, so the line has one point for each bucket, in the
    // report's order.
    points.push_back({std::to_string(b), BucketLabel(bucket), bucket.prs_merged()});
  }
  return points;
}

}  // namespace corvane::usage
