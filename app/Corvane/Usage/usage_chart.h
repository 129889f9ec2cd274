// UsageChart: the cost of each period bucket as bars stacked by agent, with
// the merged pull requests of each bucket as a line over them. The line is
// drawn on the cost scale, multiplied by PRScale so that the bucket with the
// most merges stands as high as the tallest single bar segment; the axis on
// the right labels it in counts again. 180 high, as wide as it is offered.
// When the bucket labels do not all fit under the bars, only every Nth is
// shown, N chosen afresh whenever the plot's width changes.
//
//   auto* chart = new UsageChart(parent);
//   chart->Show(model.Bars(), model.PRLine());
//
// Main thread only.
#ifndef CORVANE_USAGE_USAGE_CHART_H_
#define CORVANE_USAGE_USAGE_CHART_H_

#include <QCategoryAxis>
#include <QChartView>
#include <QFontMetricsF>
#include <QStringList>
#include <vector>

#include "app/Corvane/Usage/usage_model.h"

namespace corvane::usage {

class UsageChart : public QChartView {
  Q_OBJECT

 public:
  explicit UsageChart(QWidget* parent = nullptr);

  // Draws bars and points afresh.
  void Show(const std::vector<UsageBar>& bars, const std::vector<UsagePRPoint>& prs);

  // The largest single bar over the largest count; 1 when either is not
  // above 0 or there are no bars.
  static double PRScale(const std::vector<UsageBar>& bars, const std::vector<UsagePRPoint>& prs);
  // The counts labelled on the right: 0 and steps of the largest count / 4,
  // rounded up, not beyond it.
  static std::vector<int64_t> PRTicks(const std::vector<UsagePRPoint>& prs);
  // How many buckets apart the bottom labels stand: the smallest N for which
  // the widest of labels, centred in every Nth of labels.size() equal slots
  // across width, keeps the width of an "M" to the next; at most
  // labels.size(), and 1 when there are no labels or no width yet.
  static int LabelStride(const QStringList& labels, const QFontMetricsF& metrics, double width);

  // What is drawn now, for tests: bucket labels in order, the series' names
  // (agents, then "PRs merged" when there are points), and the labels of
  // the right-hand axis with their heights on the cost axis.
  QStringList categories() const { return categories_; }
  // The bucket labels the bottom axis shows now.
  QStringList shown_categories() const;
  QStringList series_names() const;
  // Their colours, in the same order.
  std::vector<QColor> series_colours() const;
  std::vector<std::pair<QString, double>> pr_labels() const { return pr_labels_; }
  // The points of the line as drawn (category index, height).
  std::vector<QPointF> pr_points() const { return pr_points_; }

 private:
  // Labels every Nth bucket for the plot's current width.
  void LabelBuckets();

  QStringList categories_;
  QCategoryAxis* buckets_ = nullptr;
  int stride_ = 0;
  std::vector<std::pair<QString, double>> pr_labels_;
  std::vector<QPointF> pr_points_;
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_USAGE_CHART_H_
