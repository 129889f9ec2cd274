// The usage window offscreen: the chart's scale and ticks, the table, what
// the view shows of a report and which choices reload, and the
// controller's loads on activation and every minute while it is seen; and
// the window over the real orvikd against what `orvik usage --json` says.
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QLegend>
#include <QLegendMarker>
#include <QJsonArray>
#include <QLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <map>

#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Usage/live_daemon_test.h"
#include "app/Corvane/Usage/usage_format.h"
#include "app/Corvane/Usage/usage_chart.h"
#include "app/Corvane/Usage/usage_table.h"
#include "app/Corvane/Usage/usage_view.h"
#include "app/Corvane/Usage/usage_window_controller.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

using namespace corvane::usage;
using corvane::orvikclient::FakePauseClock;
using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;
using Choice = UsageView::Choice;

namespace {

// The ceiling in milliseconds for the long waits below. A wait ends as soon as its condition
// holds, so a passing run doesn't pay for it.
constexpr int kWaitMs = 120000;

// One "Claude" bar for each cost, with its index as key and "b" plus the index as label, so the
// costs are all that differs between two calls of the same length.
std::vector<UsageBar> Bars(std::vector<double> usd) {
  std::vector<UsageBar> bars;
  for (size_t i = 0; i < usd.size(); ++i) bars.push_back({std::to_string(i), "b" + std::to_string(i), "Claude", usd[i]});
  return bars;
}
// Keys and labels follow the same pattern as in Bars, so point i falls in the same bucket as bar
// i.
std::vector<UsagePRPoint> Points(std::vector<int64_t> counts) {
  std::vector<UsagePRPoint> prs;
  for (size_t i = 0; i < counts.size(); ++i) prs.push_back({std::to_string(i), "b" + std::to_string(i), counts[i]});
  return prs;
}

// The projects keep the order given, which lets a test hand them over unsorted and see the view
// sort them.
v1::Snapshot Projects(std::vector<std::pair<std::string, std::string>> projects) {
  v1::Snapshot s;
  for (const auto& [id, name] : projects) {
    v1::Project* p = s.add_projects();
    p->set_id(id);
    p->set_name(name);
  }
  return s;
}

// Two agents on two days, a project with a workspace, a warning and a plan.
v1::UsageReport Report() {
  v1::UsageReport r;
  r.set_label("This month");
  r.mutable_totals()->mutable_cost()->set_usd(42.5);
  r.mutable_totals()->set_imported_sessions(3);
  r.mutable_totals()->set_prs_merged(5);
  v1::UsageAgent* a = r.add_agents();
  a->set_agent("claude");
  a->mutable_cost()->set_usd(42.5);
  a->set_has_plan(true);
  a->set_plan_usd(100);
  // The 5th gets 2 merges and $10 an agent, the 6th 3 merges and $12 an agent. The merges add up
  // to the total of 5, but the bucket costs add up to $44, so a tile that reads $42.50 can't have
  // been summed from the buckets.
  for (int day : {5, 6}) {
    v1::UsageBucket* b = r.add_buckets();
    // Midnight in local time, so that the bucket's day reads as 5 or 6 March whatever the
    // machine's time zone.
    b->mutable_start()->set_seconds(QDateTime(QDate(2025, 3, day), QTime(0, 0)).toSecsSinceEpoch());
    b->set_prs_merged(day - 3);
    for (const char* agent : {"claude", "codex"}) {
      v1::UsageAgentCost* c = b->add_agents();
      c->set_agent(agent);
      c->set_usd(day * 2);
    }
  }
  v1::UsageGroup* p = r.add_projects();
  p->set_name("web");
  p->add_workspaces()->set_name("fix-login");
  r.add_warnings()->set_warning("claude: 2 lines skipped");
  return r;
}

// A view on its own, without a window or a controller. Its reload callback just counts, so a
// choice made in the view loads nothing and a test starts its loads itself. The view holds
// pointers to the state and the model, so it has to be declared after them: members are destroyed
// in reverse order and the view must go first.
struct ViewRig {
  ViewRig() { state.Apply(StreamUpdate::Snapshot(Projects({}))); }
  DaemonState state{std::chrono::system_clock::now()};
  UsageModel model;
  int reloads = 0;
  UsageView view{&model, &state, [this] { ++reloads; }};

  QStringList Scope() const {
    QStringList items;
    for (int i = 0; i < view.scope()->count(); ++i) {
      // The separator below "All Projects" has no text and is written as "--", so that it shows up
      // in the compared list and still counts as an index.
      items << (view.scope()->itemText(i).isEmpty() ? QStringLiteral("--") : view.scope()->itemText(i));
    }
    return items;
  }
};

// A proto int64 in JSON is a string; absent fields are zero.
int64_t Int(const QJsonObject& o, const char* key) { return o.value(key).toVariant().toLongLong(); }

// The cost text of a JSON cost object, by the window's rules.
std::string Cost(const QJsonObject& cost) {
  // An absent "usd" reads as 0. The unpriced count goes along because the text depends on it as
  // well as on the amount.
  return UsageModel::CostText(cost.value("usd").toDouble(), Int(cost, "unpricedResponses"));
}

// The table row a JSON group should show.
QStringList ExpectedRow(const QJsonObject& group) {
  // Works out the cells from the command line's JSON, without going through the model's rows, so
  // that a mistake there can't hide on both sides of the comparison. The cells must stay in the
  // table's column order.
  QJsonObject t = group.value("totals").toObject();
  QJsonObject tokens = t.value("tokens").toObject();
  // The input side alone, since output can't come from a cache. The tokens cell adds output back,
  // while the hit ratio cell shows "-" when this sum is zero, even if there was output.
  int64_t cacheable = Int(tokens, "input") + Int(tokens, "cacheRead") + Int(tokens, "cacheWrite5m") +
                      Int(tokens, "cacheWrite1h");
  // The window shows an escape character as the visible symbol U+241B, so the raw name from the
  // JSON needs the same change before the two can match.
  QString name = group.value("name").toString().replace(QChar(0x1b), QChar(0x241b));
  if (group.value("removed").toBool()) name += " (removed)";
  return {name,
          QString::fromStdString(UsageFormat::Tokens(cacheable + Int(tokens, "output"))),
          cacheable < 1 ? "-" : QString::fromStdString(UsageFormat::Percent(t.value("cacheHitRatio").toDouble())),
          QString::fromStdString(Cost(t.value("cost").toObject())),
          QString::fromStdString(UsageFormat::Thousands(Int(t, "prsMerged"))),
          QString::fromStdString(UsageFormat::Hours(Int(t, "agentSeconds"))),
          QString::fromStdString(UsageFormat::Hours(Int(t, "waitedSeconds")))};
}

// One bar a day from the first of March, labelled as the model labels them.
std::vector<UsageBar> Days(int days) {
  std::vector<UsageBar> bars;
  // The costs run from 5 to 11 and repeat weekly. Even 365 days end on 28 February, so no label
  // occurs twice and looking up a label's index gives one answer.
  for (int d = 0; d < days; ++d) {
    std::string label = QDate(2025, 3, 1).addDays(d).toString("d MMM").toStdString();
    bars.push_back({std::to_string(d) + " claude", label, "Claude", 5.0 + d % 7});
  }
  return bars;
}

// The texts drawn under the plot, left to right, with their boxes.
std::vector<std::pair<QString, QRectF>> BottomLabels(const UsageChart& chart) {
  std::vector<std::pair<QString, QRectF>> labels;
  QChart* c = chart.chart();
  // Reads the text items really placed in the scene, because the chart's own list of shown
  // categories can't tell whether a label was cut short or drawn over its neighbour.
  for (QGraphicsItem* item : c->scene()->items()) {
    auto* text = dynamic_cast<QGraphicsTextItem*>(item);
    if (!text || !text->isVisible() || c->legend()->isAncestorOf(text) || text->toPlainText().isEmpty()) continue;
    QRectF box = text->sceneBoundingRect();
    // Text whose centre lies above the lower edge of the plot belongs to the value axes and is
    // left out.
    if (box.center().y() > c->plotArea().bottom()) labels.emplace_back(text->toPlainText(), box);
  }
  // The scene returns its items in stacking order, so they are sorted by their left edge before
  // neighbours are compared.
  std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.second.left() < b.second.left(); });
  return labels;
}

QStringList Texts(const std::vector<std::pair<QString, QRectF>>& labels) {
  QStringList texts;
  for (const auto& label : labels) texts << label.first;
  return texts;
}

QStringList ShownRow(const UsageTable* table, int row) {
  QStringList cells;
  for (int c = 0; c < table->columnCount(); ++c) cells << table->item(row, c)->text();
  return cells;
}

// Report() with every tile noted and two plans: what wraps when narrow.
v1::UsageReport Busy() {
  v1::UsageReport r = Report();
  v1::UsageTotals* t = r.mutable_totals();
  t->mutable_tokens()->set_input(1200000);
  t->mutable_tokens()->set_output(310000);
  t->mutable_tokens()->set_cache_read(9800000);
  t->set_cache_hit_ratio(0.89);
  // The sum of the two plans, Claude's 100 from Report() and the 20 of Codex below.
  t->set_plans_usd(120);
  t->set_lines_added(16430);
  t->set_lines_deleted(5035);
  t->set_cost_per_pr_usd(12.16);
  t->set_agent_seconds(167400);
  t->set_waited_seconds(19200);
  v1::UsageAgent* a = r.add_agents();
  a->set_agent("codex");
  a->mutable_cost()->set_usd(136);
  a->set_has_plan(true);
  a->set_plan_usd(20);
  r.add_warnings()->set_warning("codex: 2 lines of a newer format skipped");
  return r;
}

// The visible widgets a layout places, through its nested layouts.
void Placed(QLayout* layout, std::vector<QWidget*>* out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    // isHidden() asks whether the widget itself was hidden, not whether it is on screen, so a part
    // counts even when its window isn't shown. Spacers have neither a widget nor a layout and drop
    // out.
    if (item->widget() && !item->widget()->isHidden()) out->push_back(item->widget());
    // Follows layouts nested in this one but doesn't enter a widget that has a layout of its own.
    // Crowded does that by calling itself on the widget.
    if (item->layout()) Placed(item->layout(), out);
  }
}

QString Name(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return "label \"" + label->text() + "\"";
  return w->metaObject()->className() + (" " + w->accessibleName());
}

// The first widget laid out in container, or in one of theirs, that is
// shorter than it needs at its width, leaves its container or overlaps
// another; empty when there is none.
QString Crowded(QWidget* container) {
  // The container must have a layout. The recursive call below keeps to that by entering just the
  // widgets that have one.
  std::vector<QWidget*> placed;
  Placed(container->layout(), &placed);
  std::vector<QRect> boxes;
  for (QWidget* w : placed) {
    // Placed in the container's coordinates, so that boxes from different nested layouts can be
    // compared with each other.
    QRect box(w->mapTo(container, QPoint(0, 0)), w->size());
    // A container is judged by what it holds.
    int need = w->layout()           ? 0
               : w->hasHeightForWidth() ? w->heightForWidth(w->width())
                                        : w->minimumSizeHint().height();
    // A container has a need of 0 here but is still held to the minimum height set on it. A label
    // that wraps is measured at its present width, as its plain size hint wouldn't tell how many
    // lines it takes now.
    if (box.height() < std::max(need, w->minimumHeight())) {
      return QStringLiteral("%1 is %2 high of %3").arg(Name(w)).arg(box.height()).arg(need);
    }
    if (!container->rect().contains(box)) return Name(w) + " leaves " + Name(container);
    // Compares with the widgets already passed, so each pair is looked at once. A box is added for
    // each widget that passes, which keeps boxes[i] the box of placed[i]. Boxes that merely touch
    // don't intersect.
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].intersects(box)) return Name(w) + " overlaps " + Name(placed[i]);
    }
    boxes.push_back(box);
    if (w->layout()) {
      if (QString fault = Crowded(w); !fault.isEmpty()) return fault;
    }
  }
  return {};
}

}  // namespace

// Qt Test runs each private slot as a test of its own. The slots build their own state, model and
// window and share nothing, so any of them can be run alone.
class UsageWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ChartScale() {
    // The scale is the factor that draws merge counts on the cost axis: the largest bar divided by
    // the largest count. It is 1 when either side is missing or zero, which also avoids a division
    // by zero.
    QCOMPARE(UsageChart::PRScale({}, {}), 1.0);
    QCOMPARE(UsageChart::PRScale({}, Points({3})), 1.0);        // points, no bars
    QCOMPARE(UsageChart::PRScale(Bars({7}), Points({0})), 1.0);  // no merges
    QCOMPARE(UsageChart::PRScale(Bars({0}), Points({2})), 1.0);  // no cost
    // 20 / 5 = 4, so the point for 5 merges stands as high as the $20 bar.
    QCOMPARE(UsageChart::PRScale(Bars({20, 12}), Points({5, 1})), 4.0);
    // Ticks are whole numbers from 0 in even steps, at most five of them, and none goes above the
    // largest count. All the rows fit a step of a quarter of that count, rounded up: 5 gives 2 and
    // so 0, 2, 4, and 10 gives 3 and so 0, 3, 6, 9.
    const std::pair<int64_t, std::vector<int64_t>> ticks[] = {
        {0, {0}}, {3, {0, 1, 2, 3}}, {5, {0, 2, 4}}, {8, {0, 2, 4, 6, 8}}, {10, {0, 3, 6, 9}}};
    for (const auto& [most, want] : ticks) QCOMPARE(UsageChart::PRTicks(Points({most / 2, most})), want);
    QCOMPARE(UsageChart::PRTicks({}), (std::vector<int64_t>{0}));
  }

  void ChartContent() {
    UsageChart chart;
    QCOMPARE(chart.height(), 180);
    QVERIFY(chart.categories().isEmpty());
    QCOMPARE(chart.pr_labels(), (std::vector<std::pair<QString, double>>{{"0", 0}}));

    // The largest count 5 against a largest single bar of $20.
    std::vector<UsageBar> bars = {{"0 claude", "5 Mar", "Claude", 20}, {"0 codex", "5 Mar", "Codex", 3},
                                  {"1 claude", "6 Mar", "Claude", 8}};
    chart.Show(bars, {{"0", "5 Mar", 5}, {"1", "6 Mar", 2}, {"2", "7 Mar", 0}});
    // 7 March has a point but no bar, so the categories must come from both lists.
    QCOMPARE(chart.categories(), (QStringList{"5 Mar", "6 Mar", "7 Mar"}));
    QCOMPARE(chart.series_names(), (QStringList{"Claude", "Codex", "PRs merged"}));
    std::vector<QColor> colours = chart.series_colours();
    QCOMPARE(colours.size(), size_t(3));
    QVERIFY(colours[0] != colours[1] && colours[1] != colours[2] && colours[0] != colours[2]);
    // The scale is 20 / 5 = 4, from the $20 bar and not from the day's $23 in all. The label "2"
    // therefore stands at 8 and "4" at 16, and the points for 5 and 2 merges below stand at 20 and
    // 8.
    QCOMPARE(chart.pr_labels(), (std::vector<std::pair<QString, double>>{{"0", 0}, {"2", 8}, {"4", 16}}));
    QCOMPARE(chart.pr_points(), (std::vector<QPointF>{{0, 20}, {1, 8}, {2, 0}}));

    // Points alone: drawn at their counts.
    chart.Show({}, {{"0", "1 Jan", 3}});
    QCOMPARE(chart.series_names(), (QStringList{"PRs merged"}));
    // Without bars the scale is 1, so each label stands at its own value.
    QCOMPARE(chart.pr_labels(), (std::vector<std::pair<QString, double>>{{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}}));

    // Bars again without points: the line leaves, the axes start over;
    // with points once more the legend still names the agents first.
    chart.Show(bars, {});
    QCOMPARE(chart.series_names(), (QStringList{"Claude", "Codex"}));
    QStringList legend;
    chart.Show(bars, {{"0", "5 Mar", 1}});
    // Reads the legend's own markers. The merges line was taken out and is now put back, and it
    // must again come after the agents.
    for (QLegendMarker* m : chart.chart()->legend()->markers()) legend << m->label();
    QCOMPARE(legend, (QStringList{"Claude", "Codex", "PRs merged"}));
    chart.Show(bars, {});
    QCOMPARE(chart.categories(), (QStringList{"5 Mar", "6 Mar"}));
    QCOMPARE(chart.pr_labels(), (std::vector<std::pair<QString, double>>{{"0", 0}}));
  }

  // First the stride as plain arithmetic, then the labels as a chart really draws them at changing
  // widths.
  void ChartBucketLabels() {
    QFontMetricsF metrics(QApplication::font());
    const QStringList week = {"1 Mar", "2 Mar", "3 Mar", "4 Mar", "5 Mar", "6 Mar", "7 Mar"};
    QCOMPARE(UsageChart::LabelStride({}, metrics, 800), 1);
    QCOMPARE(UsageChart::LabelStride(week, metrics, 0), 1);  // not laid out yet
    QCOMPARE(UsageChart::LabelStride(week, metrics, 800), 1);
    // Seven labels in 10 pixels give a stride of 7, the number of labels, which leaves just the
    // first one.
    QCOMPARE(UsageChart::LabelStride(week, metrics, 10), 7);  // never more than one label

    // A month at the window's width, at a narrow one and wide again: every
    // label drawn whole, none over the next, and every Nth day labelled.
    UsageChart chart;
    chart.Show(Days(31), {});
    // The chart has to be shown, or there would be no laid-out label boxes to measure.
    chart.show();
    QStringList wide;
    for (int width : {860, 420, 860}) {
      chart.resize(width, chart.height());
      // The layout follows a resize with a delay. The plot must fit the new width and the drawn
      // texts must agree with the chosen categories before anything is measured, otherwise the
      // boxes of the previous width could be read.
      QTRY_VERIFY_WITH_TIMEOUT(chart.chart()->plotArea().right() < width && chart.chart()->plotArea().width() > width / 2 &&
                                   Texts(BottomLabels(chart)) == chart.shown_categories(),
                               kWaitMs);
      std::vector<std::pair<QString, QRectF>> drawn = BottomLabels(chart);
      QVERIFY2(drawn.size() >= 4, qPrintable(Texts(drawn).join(',')));
      QStringList shown = chart.shown_categories();
      // The first label is the first category, so the index of the second one is the stride. With
      // a stride of 3 the labels are 1, 4 and 7 March, and the loop below checks the whole row
      // against that.
      int stride = static_cast<int>(chart.categories().indexOf(shown.value(1)));
      QVERIFY(stride >= 1);
      for (qsizetype i = 0; i < shown.size(); ++i) QCOMPARE(shown[i], chart.categories().value(i * stride));
      for (size_t i = 0; i < drawn.size(); ++i) {
        // A label that didn't fit would end in an ellipsis, U+2026.
        QVERIFY2(!drawn[i].first.endsWith(QChar(0x2026)), qPrintable(drawn[i].first));
        if (i > 0) QVERIFY2(drawn[i - 1].second.right() < drawn[i].second.left(), qPrintable(drawn[i].first));
      }
      // The first pass at 860 is the reference: 420 must show fewer labels, and going back to 860
      // must show the same ones again, so the stride has to shrink as well as grow.
      if (wide.isEmpty()) {
        wide = shown;
      } else if (width < 860) {
        QVERIFY2(shown.size() < wide.size(), qPrintable(shown.join(',')));
      } else {
        QCOMPARE(shown, wide);
      }
    }

    // A week labels every day; a year still labels only what fits.
    chart.Show(Days(7), {});
    QTRY_COMPARE_WITH_TIMEOUT(Texts(BottomLabels(chart)), week, kWaitMs);
    chart.Show(Days(365), {});
    QTRY_VERIFY_WITH_TIMEOUT(!chart.shown_categories().isEmpty() && Texts(BottomLabels(chart)) == chart.shown_categories(), kWaitMs);
    QVERIFY(chart.shown_categories().size() < 20);
  }

  void Table() {
    UsageTable table;
    QVERIFY(table.minimumHeight() >= 140);
    QCOMPARE(table.rowCount(), 0);
    QCOMPARE(table.horizontalHeaderItem(6)->text(), "Waited on you");
    // The second row is a workspace: its level 1 goes into the indent role and its name stays
    // without leading spaces.
    table.Show({{"0", "web", 0, "11K", "90%", "$1,235", "3", "1h", "0m"},
                {"0.0", "fix-login (removed)", 1, "2K", "-", "unpriced", "0", "0m", "<1m"}});
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(table.item(1, 0)->text(), "fix-login (removed)");
    QCOMPARE(table.item(1, 0)->data(UsageTable::kIndentRole).toInt(), 1);
    QCOMPARE(table.item(0, 0)->data(UsageTable::kIndentRole).toInt(), 0);
    QCOMPARE(table.item(1, 6)->text(), "<1m");
    // The number columns fit their longest text and their title.
    const QFontMetrics metrics(table.font());
    // Starts at 1 because the project column isn't sized to its text. The bare text width is a
    // lower bound; a cell's padding may make the column wider.
    for (int c = 1; c < 7; ++c) {
      int widest = table.horizontalHeader()->sectionSizeHint(c);
      for (int r = 0; r < 2; ++r) widest = std::max(widest, metrics.horizontalAdvance(table.item(r, c)->text()));
      QVERIFY2(table.columnWidth(c) >= widest, qPrintable(table.horizontalHeaderItem(c)->text()));
    }
    QCOMPARE(table.selectionMode(), QAbstractItemView::NoSelection);
    QVERIFY(!table.isSortingEnabled());
    table.Show({});
    QCOMPARE(table.rowCount(), 0);
  }

  void ReportShown() {
    ViewRig rig;
    QCOMPARE(rig.view.shown_tiles()[3].value, "\u2014");  // before any report
    // The notice's box, the label's parent, is what gets hidden, so visibility is asked of the
    // parent.
    QVERIFY(rig.view.banner_notice()->parentWidget()->isHidden());
    RecordingCommands commands;
    // The load stays open until the recorded command is answered, which leaves time to see the
    // spinner. Answer and Fail take the index of the call, here 0 and further down 1.
    QFuture<void> load = rig.model.Load(&commands);
    // The rig's view is never shown, so isVisible() would be false for all its parts.
    // isVisibleTo() tells whether the part would appear if the view did.
    QVERIFY(rig.view.spinner()->isVisibleTo(&rig.view));
    QVERIFY(commands.Answer(0, Report()));
    QVERIFY(QTest::qWaitFor([&] { return load.isFinished(); }, kWaitMs));
    QVERIFY(!rig.view.spinner()->isVisibleTo(&rig.view));
    QCOMPARE(rig.view.shown_tiles(), rig.model.Tiles());
    QCOMPARE(rig.view.shown_tiles()[0].value, "$42.50");
    QCOMPARE(rig.view.banner_notice()->text(), "claude: 2 lines skipped");
    QVERIFY(rig.view.banner_notice()->parentWidget()->isVisibleTo(&rig.view));
    QCOMPARE(rig.view.imported_note()->text(), "Includes 3 sessions imported from before analytics (approximate)");
    QCOMPARE(rig.view.plan_lines(), (QStringList{"Claude: $42.50 API-equivalent this month, plan $100"}));
    QCOMPARE(rig.view.chart()->categories(), (QStringList{"5 Mar", "6 Mar"}));
    QCOMPARE(rig.view.chart()->series_names(), (QStringList{"Claude", "Codex", "PRs merged"}));
    // The project and its one workspace.
    QCOMPARE(rig.view.table()->rowCount(), 2);
    QCOMPARE(rig.view.table()->item(1, 0)->text(), "fix-login");

    // A failure: the red notice above, the report stays.
    load = rig.model.Load(&commands);
    QVERIFY(commands.Fail(1, DaemonError{DaemonError::Kind::kFailed, "store locked"}.ToError()));
    QVERIFY(QTest::qWaitFor([&] { return load.isFinished(); }, kWaitMs));
    QCOMPARE(rig.view.error_notice()->text(), "store locked");
    QVERIFY(rig.view.error_notice()->parentWidget()->isVisibleTo(&rig.view));
    QCOMPARE(rig.view.table()->rowCount(), 2);
    QCOMPARE(rig.reloads, 0);  // loads are the controller's
  }

  void PeriodChoices() {
    ViewRig rig;
    QDate today = QDate::currentDate();
    QVERIFY(rig.view.choice_button(Choice::kMonth)->isChecked());
    QVERIFY(rig.view.from()->isHidden());
    rig.view.choice_button(Choice::kMonth)->click();  // already chosen
    QCOMPARE(rig.reloads, 0);

    rig.view.choice_button(Choice::kCustom)->click();
    // The first switch to a custom range starts from the first of this month up to today, and it
    // reloads at once, before any date is edited.
    QCOMPARE(rig.model.period(), UsagePeriod::Custom(QDate(today.year(), today.month(), 1), today));
    QCOMPARE(rig.reloads, 1);
    QVERIFY(!rig.view.from()->isHidden() && !rig.view.to()->isHidden());

    rig.view.SetFrom(QDate(2025, 3, 1));
    rig.view.SetTo(QDate(2025, 3, 15));
    QCOMPARE(rig.model.period(), UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 15)));
    // One reload for the switch to custom and one for each of the two dates.
    QCOMPARE(rig.reloads, 3);
    rig.view.SetFrom(QDate(2025, 3, 20));  // after To: held at To
    QCOMPARE(rig.view.from()->date(), QDate(2025, 3, 15));
    rig.view.SetTo(QDate(2025, 2, 1));  // before From: held at From
    QCOMPARE(rig.view.to()->date(), QDate(2025, 3, 15));
    QCOMPARE(rig.model.period(), UsagePeriod::Custom(QDate(2025, 3, 15), QDate(2025, 3, 15)));

    rig.view.choice_button(Choice::kWeek)->click();
    QCOMPARE(rig.model.period(), UsagePeriod::ThisWeek());
    QVERIFY(rig.view.from()->isHidden());
    int before = rig.reloads;
    // The hidden date field takes the new date without touching the period or reloading. It is
    // used when custom is chosen again below, so the range comes back as 10 to 15 March and isn't
    // reset to the current month.
    rig.view.SetFrom(QDate(2025, 3, 10));  // a preset stays a preset
    QCOMPARE(rig.reloads, before);
    rig.view.choice_button(Choice::kCustom)->click();
    QCOMPARE(rig.model.period(), UsagePeriod::Custom(QDate(2025, 3, 10), QDate(2025, 3, 15)));
    QCOMPARE(rig.reloads, before + 1);
  }

  void Scope() {
    ViewRig rig;
    QCOMPARE(rig.Scope(), (QStringList{"All Projects"}));
    rig.state.Apply(StreamUpdate::Snapshot(Projects({{"p10", "Project 10"}, {"p9", "project 9"}, {"px", "a\x1b" "b"}})));
    // Sorted without regard to case and with numbers by value, so 9 comes before 10. With "All
    // Projects" and the separator in front, the first project has index 2.
    QCOMPARE(rig.Scope(), (QStringList{"All Projects", "--", "a\u241Bb", "project 9", "Project 10"}));
    QCOMPARE(rig.view.scope()->itemData(2).toString(), "px");

    rig.view.scope()->setCurrentIndex(4);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the test sends
    // it by hand.
    Q_EMIT rig.view.scope()->activated(4);
    QCOMPARE(rig.model.project_id(), "p10");
    QCOMPARE(rig.reloads, 1);

    // Renamed: re-sorted, the choice kept.
    rig.state.Apply(StreamUpdate::Snapshot(Projects({{"p10", "Alpha"}, {"p9", "project 9"}, {"px", "ab"}})));
    QCOMPARE(rig.Scope(), (QStringList{"All Projects", "--", "ab", "Alpha", "project 9"}));
    // The choice follows the project's id: "p10" had index 4 as "Project 10" and has index 3 as
    // "Alpha".
    QCOMPARE(rig.view.scope()->currentText(), "Alpha");
    // Another project goes: the menu only.
    rig.state.Apply(StreamUpdate::Snapshot(Projects({{"p10", "Alpha"}, {"p9", "project 9"}})));
    QCOMPARE(rig.reloads, 1);
    // The chosen one goes: back to all projects, one reload.
    rig.state.Apply(StreamUpdate::Snapshot(Projects({{"p9", "project 9"}})));
    // An empty id stands for all projects.
    QCOMPARE(rig.model.project_id(), "");
    QCOMPARE(rig.view.scope()->currentIndex(), 0);
    QCOMPARE(rig.reloads, 2);
  }

  // Loads on activation; the minute's reload only while shown, neither
  // minimised nor closed.
  void Controller() {
    // State, commands and clock are declared before the controller, which holds pointers to them,
    // so they are destroyed after it.
    DaemonState state{std::chrono::system_clock::now()};
    state.Apply(StreamUpdate::Snapshot(Projects({})));
    RecordingCommands commands;
    FakePauseClock clock;
    UsageWindowController usage(&state, &commands, &clock);
    auto loads = [&] { return commands.calls().size(); };
    QCOMPARE(usage.window()->windowTitle(), "Usage");
    QCOMPARE(usage.window()->size(), QSize(900, 640));
    QVERIFY(usage.window()->minimumWidth() >= 720 && usage.window()->minimumHeight() >= 560);
    QCOMPARE(loads(), size_t(0));

    usage.Show();
    QVERIFY(QTest::qWaitForWindowActive(usage.window()));
    QTRY_COMPARE(loads(), size_t(1));
    QTRY_VERIFY(usage.refreshing());
    // Showing the window can queue several calls of UpdateRefresh. They all run here, so a second
    // pause started by one of them would show up in the next check.
    QCoreApplication::processEvents();
    QCOMPARE(clock.PendingLengths(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(60)}));
    // The firing just queues the next step, which starts a new pause and then reloads. That is why
    // the checks below wait.
    QVERIFY(clock.Fire(std::chrono::seconds(60)));
    QTRY_COMPARE(loads(), size_t(2));
    QTRY_COMPARE(clock.PendingLengths().size(), size_t(1));  // one a minute, never two

    usage.window()->showMinimized();
    QTRY_VERIFY(!usage.refreshing());
    // Stopping the refresh destroys the pause, and the clock must then have nothing pending.
    QVERIFY(clock.PendingLengths().empty());
    usage.window()->showNormal();
    QTRY_VERIFY(usage.refreshing());

    usage.window()->close();
    QTRY_VERIFY(!usage.refreshing());
    // Counted after the close, since restoring the window may itself have activated it and loaded.
    size_t before = loads();
    QVERIFY(!clock.Fire());
    usage.Show();
    QTRY_COMPARE(loads(), before + 1);
    QTRY_VERIFY(usage.refreshing());
    // The view's choice reloads through the controller.
    usage.view()->choice_button(Choice::kLastMonth)->click();
    // Checked without waiting: the click reaches Reload through the view's callback, and the
    // command is issued before click() returns.
    QCOMPARE(loads(), before + 2);
    QCOMPARE(commands.calls().back().args, (std::vector<std::string>{"last-month", ""}));
  }

  // From the narrowest width up, the tiles wrap as they must and the
  // view's height follows them inside the page's scroll area: nothing is
  // squeezed or drawn over another part, and nothing scrolls sideways.
  void NarrowWindow() {
    DaemonState state{std::chrono::system_clock::now()};
    state.Apply(StreamUpdate::Snapshot(Projects({{"pweb", "web"}})));
    RecordingCommands commands;
    FakePauseClock clock;
    UsageWindowController usage(&state, &commands, &clock);
    usage.Show();
    QVERIFY(QTest::qWaitForWindowActive(usage.window()));
    QTRY_COMPARE(commands.calls().size(), size_t(1));
    QVERIFY(commands.Answer(0, Busy()));
    // A second load that fails puts up the red notice while the first report stays, so both
    // notices, all the tiles' notes and two plan lines take up room at once.
    usage.Reload();
    QVERIFY(commands.Fail(1, DaemonError{DaemonError::Kind::kFailed, "store locked"}.ToError()));
    QTRY_VERIFY_WITH_TIMEOUT(!usage.model()->loading(), kWaitMs);
    UsageView* view = usage.view();
    QVERIFY(!view->error_notice()->isHidden() && !view->banner_notice()->isHidden());
    QCOMPARE(view->plan_lines().size(), 2);

    QWidget* window = usage.window();
    auto* tile = view->findChild<QWidget*>("usage-tile");
    QVERIFY(tile);
    std::map<int, int> tile_heights, least;
    QScrollArea* page = usage.scroll();
    const int narrowest = window->minimumWidth();
    QVERIFY(narrowest >= 720);
    QCOMPARE(window->minimumHeight(), 560);
    // The narrowest width is reached from 900 and from 800, and 900 comes again at the end, so the
    // heights must shrink back as well as grow.
    for (int width : {900, narrowest, 800, narrowest, 900}) {
      window->resize(width, 560);
      // Settled: the window as wide as asked, the view as wide as the page
      // and as tall as it needs there.
      QWidget* port = page->viewport();
      // The view fills the page when its content is short and otherwise takes the height it needs
      // at that width. Both are compared at the viewport's width, which is less than the window's
      // once the scroll bar stands beside it.
      QTRY_VERIFY2_WITH_TIMEOUT(window->width() == width && view->width() == port->width() &&
                                    view->height() == std::max(port->height(), view->heightForWidth(port->width())) &&
                                    view->height() >= view->MinimumHeightForWidth(port->width()) &&
                                    Crowded(view).isEmpty(),
                                qPrintable(QStringLiteral("at %1: %2").arg(width).arg(Crowded(view))), kWaitMs);
      QVERIFY(!page->horizontalScrollBar()->isVisible());
      // What can be scrolled is just the part of the view that exceeds the viewport, with no empty
      // space after it.
      QCOMPARE(page->verticalScrollBar()->maximum(), view->height() - port->height());
      tile_heights[width] = tile->height();
      least[width] = view->MinimumHeightForWidth(port->width());
    }
    // The fault this guards against: tiles taller when narrow.
    QVERIFY2(tile_heights[narrowest] > tile_heights[900], qPrintable(QString::number(tile_heights[narrowest])));
    QVERIFY(least[narrowest] > least[900] && least[900] >= 560);
  }

  // At the window's size a table of many rows has no scroll bar of its
  // own: it is as tall as all its rows, and the page scrolls to the last.
  void TableScrollsWithThePage() {
    DaemonState state{std::chrono::system_clock::now()};
    state.Apply(StreamUpdate::Snapshot(Projects({})));
    RecordingCommands commands;
    FakePauseClock clock;
    UsageWindowController usage(&state, &commands, &clock);
    usage.Show();
    QVERIFY(QTest::qWaitForWindowActive(usage.window()));
    QTRY_COMPARE(commands.calls().size(), size_t(1));
    v1::UsageReport report = Report();
    // Nine projects with one workspace each make 18 rows, and Report() adds 2, which gives the 20
    // awaited below.
    for (int i = 0; i < 9; ++i) {
      v1::UsageGroup* p = report.add_projects();
      p->set_name("project-" + std::to_string(i));
      p->add_workspaces()->set_name("ws-" + std::to_string(i));
    }
    QVERIFY(commands.Answer(0, report));
    UsageTable* table = usage.view()->table();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 20, kWaitMs);
    QScrollArea* page = usage.scroll();
    QCOMPARE(usage.window()->size(), QSize(900, 640));
    QTRY_VERIFY_WITH_TIMEOUT(page->verticalScrollBar()->isVisible(), kWaitMs);
    QVERIFY(!table->verticalScrollBar()->isVisible());
    // A hidden scroll bar could still have a range to scroll by wheel or key. A maximum of 0 means
    // the table has nothing to scroll inside itself.
    QCOMPARE(table->verticalScrollBar()->maximum(), 0);
    QVERIFY(table->height() >= table->FullHeight());
    QCOMPARE(page->verticalScrollBar()->maximum(), usage.view()->height() - page->viewport()->height());

    // Scrolled to the end, the last row stands inside the page.
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    // visualRect is in the coordinates of the table's viewport, so the row is mapped to the page's
    // viewport before the two are compared.
    QRect last = table->visualRect(table->model()->index(table->rowCount() - 1, 0));
    QRect in_page(table->viewport()->mapTo(page->viewport(), last.topLeft()), last.size());
    QVERIFY2(page->viewport()->rect().contains(in_page),
             qPrintable(QStringLiteral("row at %1,%2 in a page %3 high").arg(in_page.x()).arg(in_page.y()).arg(
                 page->viewport()->height())));
  }

  // Over orvikd with one imported response: for each period and scope the
  // window's tiles and table say what `orvik usage --json` says of them.
  void RealDaemonAgreesWithTheCommandLine() {
    LiveDaemon live;
    live.StartWithUsage();
    // A failed check inside the helper returns from the helper alone, so the test has to stop
    // itself here.
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(!live.state.projects().empty(), kWaitMs);
    FakePauseClock clock;
    // The window is never shown in this test, so there is no load on activation and no periodic
    // one. The loads come from the choices made below.
    UsageWindowController usage(&live.state, &live.commands, &clock);
    UsageView* view = usage.view();
    UsageModel* model = usage.model();

    QDate today = QDate::currentDate();
    const struct {
      Choice choice;
      QDate from;
      bool one_project;
    } cases[] = {
        {Choice::kWeek, {}, false},
        {Choice::kMonth, {}, true},
        {Choice::kCustom, today.addDays(-30), false},
        {Choice::kCustom, today.addDays(-30), true},
        {Choice::kLastMonth, {}, false},
    };
    for (const auto& c : cases) {
      view->Choose(c.choice);
      if (c.from.isValid()) {
        // To is set first because From can't go past it: with an earlier To still in place, From
        // would be held there.
        view->SetTo(today);
        view->SetFrom(c.from);
      }
      // Found by the project's id. findData gives -1 when the menu lacks it, which the next check
      // catches; index 0 is "All Projects".
      int scope = c.one_project ? view->scope()->findData(QStringLiteral("pusageaaaaaa")) : 0;
      QVERIFY(scope >= 0);
      view->scope()->setCurrentIndex(scope);
      Q_EMIT view->scope()->activated(scope);
      // The period, the dates and the scope each start a load of their own. The comparison has to
      // wait until nothing is loading and the report shown belongs to the period now chosen.
      QTRY_VERIFY_WITH_TIMEOUT(!model->loading() && model->report_period() == model->period(), kWaitMs);
      QVERIFY2(!model->error(), model->error().value_or("").c_str());

      // The period is passed in the model's own wire form, so both sides ask the daemon for the
      // same range.
      QStringList args = {"usage", "--period", QString::fromStdString(model->period().Wire()), "--json"};
      if (c.one_project) args << "--project" << "pusageaaaaaa";
      auto cli = live.home.Orvik(args);
      QVERIFY2(cli.code == 0, cli.err.constData());
      QJsonObject report = QJsonDocument::fromJson(cli.out).object();
      QVERIFY2(!report.isEmpty(), cli.out.constData());
      QJsonObject t = report.value("totals").toObject();
      QString what = args.join(' ');

      std::vector<UsageTile> tiles = view->shown_tiles();
      QCOMPARE(tiles.size(), size_t(6));
      QCOMPARE(tiles[0].value, Cost(t.value("cost").toObject()));
      QCOMPARE(tiles[1].value, UsageFormat::Usd(t.value("plansUsd").toDouble()));
      QCOMPARE(tiles[2].value, UsageFormat::Thousands(Int(t, "prsMerged")));
      int64_t prs = Int(t, "prsMerged");
      // With no merged request there is nothing to divide by and the tile shows a dash. Otherwise
      // the unpriced responses of the total cost mark this figure too.
      QCOMPARE(tiles[3].value, prs < 1 ? std::string("\u2014")
                                       : UsageModel::CostText(t.value("costPerPrUsd").toDouble(),
                                                              Int(t.value("cost").toObject(), "unpricedResponses")));
      QJsonObject tokens = t.value("tokens").toObject();
      // Unlike the sum in ExpectedRow, this one includes output: the tile's note speaks of the
      // cache as soon as there are tokens of any kind.
      int64_t all = Int(tokens, "input") + Int(tokens, "output") + Int(tokens, "cacheRead") +
                    Int(tokens, "cacheWrite5m") + Int(tokens, "cacheWrite1h");
      std::string note = "List price";
      if (all >= 1) {
        note += " \u00b7 " + UsageFormat::Percent(t.value("cacheHitRatio").toDouble()) + " cache hits \u00b7 saved " +
                UsageFormat::Usd(t.value("cacheSavingsUsd").toDouble());
      }
      QCOMPARE(tiles[0].note, std::optional<std::string>(note));
      QCOMPARE(tiles[4].value, UsageFormat::Hours(Int(t, "agentSeconds")));
      QCOMPARE(tiles[5].value, UsageFormat::Hours(Int(t, "waitedSeconds")));

      // Each project is followed directly by its workspaces, in the order of the report, so the
      // comparison covers the order of the rows as well as their cells.
      QList<QStringList> want;
      for (const QJsonValue& p : report.value("projects").toArray()) {
        want << ExpectedRow(p.toObject());
        for (const QJsonValue& w : p.toObject().value("workspaces").toArray()) want << ExpectedRow(w.toObject());
      }
      QList<QStringList> shown;
      for (int r = 0; r < view->table()->rowCount(); ++r) shown << ShownRow(view->table(), r);
      QVERIFY2(shown == want, qPrintable(what + "\n" + cli.out));
      if (c.from.isValid()) {  // the last 30 days hold the response of a minute ago
        // Guards against two empty answers agreeing with each other. The presets aren't held to
        // this, since a week that has just begun or last month may hold no usage.
        QVERIFY2(!want.isEmpty() && tiles[0].value != "$0.00", qPrintable(what + "\n" + cli.out));
      }
    }
  }
};

// Supplies main() with the application object the widgets need. The class is declared with
// Q_OBJECT in this source file, so its generated code has to be included below it.
QTEST_MAIN(UsageWindowTest)
#include "usage_window_test.moc"
