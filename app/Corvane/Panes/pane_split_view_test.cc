// Split views offscreen: placement by ratio, window resizes, and divider
// drags from synthetic mouse events on a clock the test moves.
#include "app/Corvane/Panes/pane_split_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <memory>
#include <vector>

using corvane::panes::PaneSplitView;
using corvane::state::MonotonicTime;
namespace v1 = corvane::v1;

namespace {

struct Report {
  std::vector<uint32_t> path;
  double ratio;
};

// A split view with two plain children, its reports and its clock.
struct Fixture {
  MonotonicTime now;
  std::vector<Report> reports;
  std::unique_ptr<PaneSplitView> split;
  QWidget* first;
  QWidget* second;

  Fixture(v1::SplitDirection direction, double ratio, QSize size) {
    split = std::make_unique<PaneSplitView>(direction, ratio, std::vector<uint32_t>{1, 0}, [this] { return now; });
    first = new QWidget(split.get());
    second = new QWidget(split.get());
    split->on_resize = [this](const std::vector<uint32_t>& path, double r) { reports.push_back({path, r}); };
    split->resize(size);
    split->LayoutByRatio();
  }

  void Mouse(QEvent::Type type, QPoint at) {
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // The handle over the divider takes the mouse; at is in the split's
    // coordinates.
    QWidget* handle = split->handle();
    QPointF local = handle->mapFrom(split.get(), QPointF(at));
    QMouseEvent e(type, local, handle->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(handle, &e);
  }
  // Along the axis of a side-by-side split, at mid height.
  void Press(int x) { Mouse(QEvent::MouseButtonPress, QPoint(x, split->height() / 2)); }
  void MoveTo(int x, int ms_later) {
    now += std::chrono::milliseconds(ms_later);
    Mouse(QEvent::MouseMove, QPoint(x, split->height() / 2));
  }
  void Release(int x, int ms_later) {
    now += std::chrono::milliseconds(ms_later);
    Mouse(QEvent::MouseButtonRelease, QPoint(x, split->height() / 2));
  }
  QList<double> Ratios() const {
    QList<double> out;
    for (const Report& r : reports) out << r.ratio;
    return out;
  }
};

}  // namespace

class PaneSplitViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Placement_data() {
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QRect>("first");
    QTest::addColumn<QRect>("second");
    // 802 wide less the 1 pixel divider shares 801: 400.5 rounds up.
    QTest::newRow("side by side") << int(v1::SPLIT_DIRECTION_HORIZONTAL) << 0.5 << QRect(0, 0, 401, 300)
                                  << QRect(402, 0, 400, 300);
    QTest::newRow("unspecified is side by side")
        << int(v1::SPLIT_DIRECTION_UNSPECIFIED) << 0.25 << QRect(0, 0, 200, 300) << QRect(201, 0, 601, 300);
    QTest::newRow("unknown direction is side by side") << 7 << 0.5 << QRect(0, 0, 401, 300) << QRect(402, 0, 400, 300);
    QTest::newRow("stacked, first on top")
        << int(v1::SPLIT_DIRECTION_VERTICAL) << 0.5 << QRect(0, 0, 802, 150)  // A = 299
        << QRect(0, 151, 802, 149);
    QTest::newRow("ratio above one") << int(v1::SPLIT_DIRECTION_HORIZONTAL) << 3.0 << QRect(0, 0, 801, 300)
                                     << QRect(802, 0, 0, 300);
    QTest::newRow("ratio below zero") << int(v1::SPLIT_DIRECTION_HORIZONTAL) << -1.0 << QRect(0, 0, 0, 300)
                                      << QRect(1, 0, 801, 300);
  }
  void Placement() {
    QFETCH(int, direction);
    QFETCH(double, ratio);
    QFETCH(QRect, first);
    QFETCH(QRect, second);
    Fixture f(static_cast<v1::SplitDirection>(direction), ratio, QSize(802, 300));
    QCOMPARE(f.first->geometry(), first);
    QCOMPARE(f.second->geometry(), second);
  }

  void SingleChildFillsTheSplit() {
    Fixture f(v1::SPLIT_DIRECTION_HORIZONTAL, 0.3, QSize(500, 200));
    delete f.first;
    f.split->LayoutByRatio();
    QCOMPARE(f.second->geometry(), QRect(0, 0, 500, 200));
    QVERIFY(f.split->DividerRect().isEmpty());
  }

  void ResizeKeepsRatioAndReportsNothing() {
    Fixture f(v1::SPLIT_DIRECTION_HORIZONTAL, 0.3, QSize(1001, 200));
    QCOMPARE(f.first->width(), 300);
    f.split->show();
    for (int w : {401, 2001, 101}) {
      f.split->resize(w, 150);
      QCOMPARE(f.first->width(), corvane::state::PlaceByRatio(w - 1, 0.3).first);
      QCOMPARE(f.second->geometry().right(), w - 1);
    }
    QCOMPARE(f.split->ratio(), 0.3);
    QVERIFY(f.reports.empty());
  }

  void ClickWithoutMovement() {
    Fixture f(v1::SPLIT_DIRECTION_HORIZONTAL, 0.5, QSize(1001, 200));
    f.Press(500);
    QVERIFY(f.split->isDragging());
    f.Release(500, 10);
    QVERIFY(!f.split->isDragging());
    QVERIFY(f.reports.empty());
    QVERIFY(!f.split->drag().awaiting);
  }

  // A = 1000: the divider sits at x = first, so x / 1000 is the ratio.
  void DragReportsAtMostEveryInterval() {
    Fixture f(v1::SPLIT_DIRECTION_HORIZONTAL, 0.5, QSize(1001, 200));
    f.Press(500);
    f.MoveTo(600, 0);    // the first movement at once
    f.MoveTo(650, 100);  // 0.1 s later: held back
    f.MoveTo(650, 60);   // 0.16 s after the report, and changed since
    f.MoveTo(700, 100);  // too soon after that
    f.MoveTo(700, 150);  // 0.15 s exactly
    f.MoveTo(720, 10);   // too soon
    f.Release(720, 0);   // so the release reports it
    QCOMPARE(f.Ratios(), (QList<double>{0.6, 0.65, 0.7, 0.72}));
    for (const Report& r : f.reports) QCOMPARE(r.path, (std::vector<uint32_t>{1, 0}));
    QCOMPARE(f.first->width(), 720);
    QCOMPARE(f.split->ratio(), 0.72);
    QVERIFY(f.split->drag().awaiting);
    QCOMPARE(f.split->drag().awaiting->ratio, 0.72);
    QVERIFY(f.split->drag().awaiting->until == f.now + std::chrono::seconds(1));
  }

  void DragStopsAtTheLimits() {
    Fixture f(v1::SPLIT_DIRECTION_HORIZONTAL, 0.5, QSize(802, 200));  // A = 801
    f.Press(401);
    f.MoveTo(790, 0);
    QCOMPARE(f.first->width(), 720);  // floor(720.9)
    f.MoveTo(-50, 200);
    QCOMPARE(f.first->width(), 81);  // ceil(80.1)
    f.Release(-50, 10);
    for (double r : f.Ratios()) QVERIFY2(r >= 0.1 && r <= 0.9, qPrintable(QString::number(r)));
    QCOMPARE(f.Ratios().size(), 2);  // the release repeats the last report: nothing more
    QVERIFY(f.split->drag().awaiting);
  }

  void StackedDragUsesHeight() {
    Fixture f(v1::SPLIT_DIRECTION_VERTICAL, 0.5, QSize(300, 401));  // A = 400
    f.Mouse(QEvent::MouseButtonPress, QPoint(150, 200));
    f.now += std::chrono::milliseconds(5);
    f.Mouse(QEvent::MouseMove, QPoint(150, 100));
    f.Mouse(QEvent::MouseButtonRelease, QPoint(150, 100));
    QCOMPARE(f.Ratios(), (QList<double>{0.25}));
    QCOMPARE(f.first->geometry(), QRect(0, 0, 300, 100));
    QCOMPARE(f.second->geometry(), QRect(0, 101, 300, 300));
  }

  void OnlyALeftPressOnTheDividerDrags() {
    Fixture f(v1::SPLIT_DIRECTION_HORIZONTAL, 0.5, QSize(1001, 200));
    f.split->drag().awaiting = corvane::state::DividerDrag::Awaiting{0.4, f.now};
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 10), QPointF(1, 10), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(f.split->handle(), &right);
    QVERIFY(!f.split->isDragging());
    QVERIFY(f.split->drag().awaiting);  // only a new drag forgets it
    // A press 2 pixels beside the line still grabs it, and keeps the
    // divider where it was until the mouse moves.
    f.Press(502);
    QVERIFY(f.split->isDragging());
    QVERIFY(!f.split->drag().awaiting);
    f.MoveTo(602, 0);
    QCOMPARE(f.first->width(), 600);
  }

  void HandleCoversTheDividerAlone() {
    Fixture f(v1::SPLIT_DIRECTION_HORIZONTAL, 0.5, QSize(1001, 200));
    QCOMPARE(f.split->DividerRect(), QRect(500, 0, 1, 200));
    QCOMPARE(f.split->handle()->geometry(), QRect(498, 0, 5, 200));
    QCOMPARE(f.split->handle()->cursor().shape(), Qt::SplitHCursor);
    // The panes do not inherit the resize cursor.
    QCOMPARE(f.first->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(f.split->cursor().shape(), Qt::ArrowCursor);
    Fixture stacked(v1::SPLIT_DIRECTION_VERTICAL, 0.5, QSize(300, 401));
    QCOMPARE(stacked.split->handle()->geometry(), QRect(0, 198, 300, 5));
    QCOMPARE(stacked.split->handle()->cursor().shape(), Qt::SplitVCursor);
  }
};

QTEST_MAIN(PaneSplitViewTest)
#include "pane_split_view_test.moc"
