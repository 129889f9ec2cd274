#include "app/Corvane/Usage/usage_chart.h"

#include <QBarSet>
#include <QLineSeries>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include "app/Corvane/Usage/usage_format.h"

namespace corvane::usage {

namespace {

int64_t MaxCount(const std::vector<UsagePRPoint>& prs) {
  int64_t most = 0;
  for (const UsagePRPoint& p : prs) most = std::max(most, p.count);
  return most;
}

// One palette for every series, agents first and the merged pull requests
// after them, so no two share a colour (the chart's themes colour bar sets
// and other series each from the start of their list).
const QColor kPalette[] = {QColor(0x1f, 0x9e, 0xde), QColor(0x99, 0xca, 0x53), QColor(0xf6, 0xa6, 0x25),
                           QColor(0x6d, 0x5f, 0xd5), QColor(0xbf, 0x59, 0x3e), QColor(0x20, 0x9f, 0x8c),
                           QColor(0xd9, 0x4f, 0x8a), QColor(0x7a, 0x7a, 0x7a)};

QColor SeriesColour(size_t index) { return kPalette[index % std::size(kPalette)]; }

// A round step for about four cost labels: 1, 2 or 5 times a power of ten.
double CostStep(double top) {
  if (!(top > 0) || !std::isfinite(top)) return 1;
  double raw = top / 4;
  double power = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

}  // namespace

UsageChart::UsageChart(QWidget* parent) : QChartView(parent) {
  setFixedHeight(180);
  setRenderHint(QPainter::Antialiasing);
  chart()->legend()->setAlignment(Qt::AlignBottom);
  chart()->setMargins(QMargins(0, 0, 0, 0));
  chart()->setBackgroundVisible(false);
  connect(chart(), &QChart::plotAreaChanged, this, [this] { LabelBuckets(); });
  Show({}, {});
}

double UsageChart::PRScale(const std::vector<UsageBar>& bars, const std::vector<UsagePRPoint>& prs) {
  int64_t most = MaxCount(prs);
  double tallest = 0;
  for (const UsageBar& b : bars) tallest = std::max(tallest, b.usd);
  if (bars.empty() || most <= 0 || !(tallest > 0)) return 1;
  return tallest / static_cast<double>(most);
}

std::vector<int64_t> UsageChart::PRTicks(const std::vector<UsagePRPoint>& prs) {
  int64_t most = MaxCount(prs);
  int64_t step = most == 0 ? 1 : most / 4 + (most % 4 != 0);
  std::vector<int64_t> ticks;
  for (int64_t t = 0; t <= most; t += step) ticks.push_back(t);
  return ticks;
}

int UsageChart::LabelStride(const QStringList& labels, const QFontMetricsF& metrics, double width) {
  if (labels.isEmpty() || !(width > 0)) return 1;
  double widest = 0;
  for (const QString& label : labels) widest = std::max(widest, metrics.horizontalAdvance(label));
  double slot = width / static_cast<double>(labels.size());
  double need = widest + metrics.horizontalAdvance(QLatin1Char('M'));
  double stride = std::ceil(need / slot);
  return static_cast<int>(std::clamp(stride, 1.0, static_cast<double>(labels.size())));
}

QStringList UsageChart::shown_categories() const { return buckets_ ? buckets_->categoriesLabels() : QStringList{}; }

void UsageChart::LabelBuckets() {
  if (!buckets_) return;
  int stride = LabelStride(categories_, QFontMetricsF(buckets_->labelsFont()), chart()->plotArea().width());
  if (stride == stride_) return;
  stride_ = stride;
  for (const QString& label : buckets_->categoriesLabels()) buckets_->remove(label);
  for (qsizetype i = 0; i < categories_.size(); i += stride) buckets_->append(categories_[i], static_cast<double>(i));
}

QStringList UsageChart::series_names() const {
  QStringList names;
  for (QAbstractSeries* s : chart()->series()) {
    if (auto* bars = qobject_cast<QStackedBarSeries*>(s)) {
      for (QBarSet* set : bars->barSets()) names << set->label();
    } else {
      names << s->name();
    }
  }
  return names;
}

std::vector<QColor> UsageChart::series_colours() const {
  std::vector<QColor> colours;
  for (QAbstractSeries* s : chart()->series()) {
    if (auto* bars = qobject_cast<QStackedBarSeries*>(s)) {
      for (QBarSet* set : bars->barSets()) colours.push_back(set->color());
    } else if (auto* line = qobject_cast<QLineSeries*>(s)) {
      colours.push_back(line->color());
    }
  }
  return colours;
}

void UsageChart::Show(const std::vector<UsageBar>& bars, const std::vector<UsagePRPoint>& prs) {
  QChart* c = chart();
  c->removeAllSeries();
  buckets_ = nullptr;
  stride_ = 0;
  for (QAbstractAxis* axis : c->axes()) {
    c->removeAxis(axis);
    delete axis;
  }
  double scale = PRScale(bars, prs);

  // Categories in the order they occur, bars first.
  categories_.clear();
  std::map<QString, int> index;
  auto category = [&](const std::string& label) {
    QString q = QString::fromStdString(label);
    auto [it, fresh] = index.emplace(q, static_cast<int>(categories_.size()));
    if (fresh) categories_ << q;
    return it->second;
  };
  for (const UsageBar& b : bars) category(b.bucket);
  for (const UsagePRPoint& p : prs) category(p.bucket);

  // One set per agent, in order of appearance; bars of a bucket stack.
  auto* stacked = new QStackedBarSeries;
  std::map<QString, QBarSet*> sets;
  std::vector<double> totals(categories_.size(), 0);
  double top = 0;
  for (const UsageBar& b : bars) {
    QString agent = QString::fromStdString(b.agent);
    QBarSet*& set = sets[agent];
    if (!set) {
      set = new QBarSet(agent);
      set->setColor(SeriesColour(sets.size() - 1));
      set->setBorderColor(set->color());
      for (qsizetype i = 0; i < categories_.size(); ++i) set->append(0);
      stacked->append(set);
    }
    int at = category(b.bucket);
    set->replace(at, set->at(at) + b.usd);
    if (std::isfinite(b.usd)) totals[at] += b.usd;
    top = std::max(top, totals[at]);
  }
  c->addSeries(stacked);

  pr_points_.clear();
  QLineSeries* line = nullptr;
  if (!prs.empty()) {
    line = new QLineSeries;
    line->setName(QStringLiteral("PRs merged"));
    line->setPointsVisible(true);
    QPen pen(SeriesColour(sets.size()));
    pen.setWidth(2);
    line->setPen(pen);
    for (const UsagePRPoint& p : prs) {
      QPointF point(category(p.bucket), static_cast<double>(p.count) * scale);
      pr_points_.push_back(point);
      line->append(point);
      top = std::max(top, point.y());
    }
    c->addSeries(line);
  }

  // Buckets sit at 0, 1, 2...; a bar axis would give each its own label and
  // elide them all to "…" once they crowd, so the labels are placed by value.
  buckets_ = new QCategoryAxis;
  buckets_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  buckets_->setTruncateLabels(false);
  buckets_->setRange(-0.5, static_cast<double>(std::max<qsizetype>(categories_.size(), 1)) - 0.5);
  buckets_->setStartValue(-0.5);
  c->addAxis(buckets_, Qt::AlignBottom);
  stacked->attachAxis(buckets_);
  if (line) line->attachAxis(buckets_);
  LabelBuckets();

  // The cost axis: round steps labelled in whole dollars.
  double step = CostStep(top);
  double max = top > 0 ? std::ceil(top / step) * step : 4 * step;
  auto* cost = new QCategoryAxis;
  // The chart's layout sizes a side axis before its labels are known and
  // would cut "$40" to "$4…"; a few short labels always fit.
  cost->setTruncateLabels(false);
  cost->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  cost->setRange(0, max);
  for (double v = 0; v <= max + step / 2; v += step) {
    cost->append(QString::fromStdString(UsageFormat::WholeUSD(v)), v);
  }
  c->addAxis(cost, Qt::AlignLeft);
  stacked->attachAxis(cost);
  if (line) line->attachAxis(cost);

  // The count axis on the right, at the heights of the scaled counts.
  pr_labels_.clear();
  auto* counts = new QCategoryAxis;
  counts->setTruncateLabels(false);
  counts->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  counts->setGridLineVisible(false);
  counts->setRange(0, max);
  for (int64_t tick : PRTicks(prs)) {
    double at = static_cast<double>(tick) * scale;
    QString label = QString::fromStdString(UsageFormat::Thousands(std::llround(at / scale)));
    pr_labels_.emplace_back(label, at);
    // Category labels must be unique; a zero-height axis has one label.
    if (!counts->categoriesLabels().contains(label)) counts->append(label, at);
  }
  c->addAxis(counts, Qt::AlignRight);
}

}  // namespace corvane::usage
