// The sidebar list offscreen over a mirror fed from snapshots: the items
// it shows and speaks, updates in place, keys and clicks through the
// controller, context menus and the Qt dialogs behind the actions.
#include "app/Corvane/Sidebar/sidebar_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "app/Corvane/Sidebar/banded_scroll_bar.h"
#include "app/Corvane/Sidebar/project_drag.h"
#include "app/Corvane/Sidebar/qt_action_seams.h"
#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_delegate.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/Sidebar/sidebar_item_model.h"
#include "app/Corvane/Sidebar/sidebar_row.h"
#include "app/Corvane/State/shown_as_text_testing.h"

using corvane::sidebar::ActionSeams;
using corvane::sidebar::Alert;
using corvane::sidebar::BandedScrollBar;
using corvane::sidebar::MenuEntry;
using corvane::sidebar::QtActionSeams;
using corvane::sidebar::SidebarActions;
using corvane::sidebar::SidebarController;
using corvane::sidebar::SidebarItemModel;
using corvane::sidebar::SidebarRow;
using corvane::sidebar::SidebarView;
using corvane::sidebar::testing::Fixture;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;
namespace state = corvane::state;

namespace {

// The items as "key[child child(grandchild)]", hidden parts included.
std::string Items(const SidebarItemModel& m, const QModelIndex& parent = QModelIndex()) {
  std::string out;
  for (int i = 0; i < m.rowCount(parent); ++i) {
    const QModelIndex index = m.index(i, 0, parent);
    if (!out.empty()) out += " ";
    out += index.data(SidebarItemModel::kIdRole).toString().toStdString();
    if (m.rowCount(index) > 0) out += (parent.isValid() ? "(" : "[") + Items(m, index) + (parent.isValid() ? ")" : "]");
  }
  return out;
}

// Every item in order with what it shows and speaks, one per line.
std::string Dump(const SidebarItemModel& m, const QModelIndex& parent = QModelIndex()) {
  std::string out;
  for (int i = 0; i < m.rowCount(parent); ++i) {
    const QModelIndex index = m.index(i, 0, parent);
    const std::string id = index.data(SidebarItemModel::kIdRole).toString().toStdString();
    if (m.parent(index) != parent || m.IndexOf(id) != index) out += "misplaced ";
    for (int role : {int(SidebarItemModel::kIdRole), int(Qt::DisplayRole), int(Qt::AccessibleTextRole),
                     int(Qt::ToolTipRole)}) {
      out += index.data(role).toString().toStdString() + "|";
    }
    out += "\n" + Dump(m, index);
  }
  return out;
}

// The mirror's changes reach the items on the event loop's next turn.
bool Settled(const SidebarItemModel& m) {
  return QTest::qWaitFor([&] { return !m.pending(); });
}

// Three projects: one waiting workspace, a pinned one, two with sessions.
void Build(Fixture& f) {
  f.Project("p", "app", 0);
  f.Project("q", "tools", 1);
  f.Project("e", "empty", 2);
  f.Workspace("wait", "p", 1).mutable_activity()->set_severity(v1::SEVERITY_WAITING);
  f.Workspace("pin", "q", 2).set_pinned(true);
  f.Workspace("alpha", "p", 3);
  f.Session("a1", "alpha", 1);
  f.Session("a2", "alpha", 2);
  f.Workspace("beta", "q", 4);
  f.Workspace("bravo", "q", 5);
}

// A view over the fixture with commands that never reach a daemon.
struct Rig {
  explicit Rig(Fixture& f)
      : settings(dir.path() + "/corvane.conf", QSettings::IniFormat),
        controller(f.State(), settings),
        commands([]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
          return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
        }),
        actions(controller, f.State(), commands, {}),
        view(controller, actions, f.State(), [this](const std::string& s) { copied.push_back(s); }) {
    view.SetClock([this] { return clock; });
    view.resize(280, 600);
    view.show();
  }
  QTreeView* list() { return view.list(); }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(list(), static_cast<Qt::Key>(key), mods);
  }
  std::string Selected() { return controller.selection().value_or("-"); }

  QTemporaryDir dir;
  QSettings settings;
  SidebarController controller;
  state::DaemonCommands commands;
  SidebarActions actions;
  std::vector<std::string> copied;
  std::chrono::milliseconds clock{0};
  SidebarView view;
};

QString Texts(const std::vector<MenuEntry>& entries) {
  return QString::fromStdString(corvane::sidebar::testing::MenuTexts(entries));
}

template <typename T>
T* WaitFor(QWidget* parent) {
  T* found = nullptr;
  if (!QTest::qWaitFor([&] { return (found = parent->findChild<T*>()) != nullptr && found->isVisible(); })) {
    return nullptr;
  }
  return found;
}

// One item painted by the delegate on an opaque image of the list's base.
QImage Paint(const corvane::sidebar::SidebarDelegate& delegate, QTreeView* list, const QModelIndex& index,
             QStyle::State extra, const QPalette& palette, double dpr) {
  QStyleOptionViewItem option;
  option.initFrom(list);
  option.palette = palette;
  option.state = QStyle::State_Enabled | QStyle::State_Active | extra;
  const int height = delegate.sizeHint(option, index).height();
  option.rect = QRect(0, 0, 260, height);
  QImage image(QSize(260, height) * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(palette.color(QPalette::Base));
  QPainter p(&image);
  delegate.paint(&p, option, index);
  return image;
}

// The handle of a vertical bar, where the style puts it.
QRect HandleOf(const QScrollBar& bar) {
  QStyleOptionSlider opt;
  opt.initFrom(&bar);
  opt.orientation = bar.orientation();
  opt.minimum = bar.minimum();
  opt.maximum = bar.maximum();
  opt.sliderPosition = bar.sliderPosition();
  opt.sliderValue = bar.value();
  opt.singleStep = bar.singleStep();
  opt.pageStep = bar.pageStep();
  opt.subControls = QStyle::SC_All;
  return bar.style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar);
}

void Hover(QScrollBar& bar, QEvent::Type type, QPoint at) {
  QHoverEvent event(type, at, bar.mapToGlobal(at), at);
  QApplication::sendEvent(&bar, &event);
}

void Press(QScrollBar& bar, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, bar.mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(&bar, &event);
}

// Equal but for the rounding of blending a kept painting in.
bool Near(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 3 || std::abs(qGreen(p) - qGreen(q)) > 3 ||
          std::abs(qBlue(p) - qBlue(q)) > 3) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

class SidebarViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Session rows show wherever their workspace's row comes to be: when a
  // workspace gains sessions, moves to another section or is unfolded.
  void SessionRowsShowAsRowsCome() {
    Fixture f;
    Build(f);
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    auto shown = [&](const std::string& id) {
      const QModelIndex index = m.IndexOf(id);
      return index.isValid() && rig.list()->visualRect(index).height() > 0;
    };
    QVERIFY(shown("alpha/a1") && shown("alpha/a2"));
    f.Session("b1", "beta", 6);
    f.Session("b2", "beta", 7);
    f.State();
    QVERIFY(Settled(m));
    QVERIFY(shown("beta/b1") && shown("beta/b2"));
    for (auto* w : {f.snapshot().mutable_workspaces(2), f.snapshot().mutable_workspaces(3)}) {
      w->mutable_activity()->set_severity(v1::SEVERITY_WAITING);
    }
    f.State();
    QVERIFY(Settled(m));
    QCOMPARE(Items(m).substr(0, Items(m).find(']') + 1),
             std::string("attention[alpha(alpha/a1 alpha/a2) wait beta(beta/b1 beta/b2)]"));
    QVERIFY(shown("alpha/a1") && shown("alpha/a2") && shown("beta/b1") && shown("beta/b2"));
    rig.controller.SetCollapsed("workspace:alpha", true);
    QVERIFY(!m.IndexOf("alpha/a1").isValid());
    rig.controller.SetCollapsed("workspace:alpha", false);
    QVERIFY(shown("alpha/a1") && shown("alpha/a2"));
  }

  void ShowsSectionsRowsAndLabels() {
    Fixture f;
    Build(f);
    f.Workspace("evil", "e", 6).set_title("x\u202Ey\x1b");
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    QCOMPARE(Items(m), std::string("attention[wait] pinned[pin] project:p[alpha(alpha/a1 alpha/a2)] "
                                   "project:q[beta bravo] project:e[evil]"));
    // Headers are not selectable, rows are; collapsed sections fold.
    QVERIFY(!(m.flags(m.IndexOf("project:p")) & Qt::ItemIsSelectable));
    QVERIFY(m.flags(m.IndexOf("alpha/a1")) & Qt::ItemIsSelectable);
    QVERIFY(rig.list()->isExpanded(m.IndexOf("project:p")));
    // Labels and titles: as the row data speaks them, outside text escaped.
    const QModelIndex evil = m.IndexOf("evil");
    const QString shown = evil.data(Qt::DisplayRole).toString();
    QVERIFY(!shown.contains(QChar(0x202E)) && !shown.contains(QChar(0x1b)));
    QCOMPARE(m.IndexOf("beta").data(Qt::AccessibleTextRole).toString().toStdString(),
             SidebarRow::SpokenLabel(*m.RowAt(m.IndexOf("beta")), true, std::chrono::system_clock::now()));
    QVERIFY(!evil.data(Qt::AccessibleTextRole).toString().contains(QChar(0x202E)));
    QVERIFY(m.IsSession(m.IndexOf("alpha/a2")));
    // Headers: a project counts what it lends above; groups their rows.
    QCOMPARE(m.IndexOf("project:q").data(Qt::AccessibleTextRole).toString(),
             QString("tools, 3 workspaces, above: 1 pinned"));
    QCOMPARE(m.IndexOf("project:p").data(Qt::AccessibleTextRole).toString(),
             QString("app, 2 workspaces, above: 1 waiting"));
    QCOMPARE(m.IndexOf("project:e").data(Qt::AccessibleDescriptionRole).toString(), QString("expanded"));
    QCOMPARE(m.IndexOf("pinned").data(Qt::AccessibleTextRole).toString(), QString("Pinned, 1"));
    // A workspace waits: its badge is redrawn as time passes.
    QVERIFY(rig.view.waiting_redraw() == false);
    f.snapshot().mutable_workspaces(0)->mutable_activity()->set_status(v1::SESSION_STATUS_WAITING);
    f.State();
    QTRY_VERIFY(rig.view.waiting_redraw());
    // Tooltips: a project's lent counts; a row's session button and marks.
    QCOMPARE(m.IndexOf("project:q").data(Qt::ToolTipRole).toString(),
             QString("Workspaces of this project shown in Needs attention or Pinned"));
    QCOMPARE(m.IndexOf("alpha").data(Qt::ToolTipRole).toString(), QString("Hide Sessions"));
    QVERIFY(m.IndexOf("beta").data(Qt::ToolTipRole).isNull());
    // Painting every kind of item runs through the delegate.
    QVERIFY(!rig.view.grab().isNull());
  }

  // The list's scroll bar, drawn in bands, looks as Qt's own bar does at
  // the same place, scrolled to the top, the middle and the end.
  void ScrollBarPaintsAsQtDraws() {
    Fixture f;
    Build(f);
    for (int i = 0; i < 60; ++i) f.Workspace("more" + std::to_string(i), "q", 10 + i);
    Rig rig(f);
    QScrollBar* bar = rig.list()->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
    QVERIFY(bar->height() > 200);
    QScrollBar plain(Qt::Vertical);
    plain.setPalette(bar->palette());
    plain.resize(bar->size());
    plain.setRange(bar->minimum(), bar->maximum());
    plain.setPageStep(bar->pageStep());
    for (int value : {bar->minimum(), (bar->minimum() + bar->maximum()) / 2, bar->maximum()}) {
      bar->setValue(value);
      plain.setValue(value);
      QVERIFY2(Near(bar->grab().toImage(), plain.grab().toImage()), std::to_string(value).c_str());
    }

    // The bar keeps the bands the handle did not touch: each change below
    // is painted over the bands kept from the one before it.
    auto* banded = dynamic_cast<BandedScrollBar*>(bar);
    QVERIFY(banded != nullptr);
    QPalette dark = bar->palette();
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::Button, QColor(60, 60, 60));
    const int top = bar->minimum(), end = bar->maximum();
    const std::vector<std::pair<std::string, std::function<void(QScrollBar&)>>> steps = {
        {"a step back from the end", [](QScrollBar& b) { b.setValue(b.value() - b.pageStep() / 2); }},
        {"back at the end", [end](QScrollBar& b) { b.setValue(end); }},
        {"a longer range", [end](QScrollBar& b) { b.setMaximum(end * 3); }},
        {"a shorter range", [end](QScrollBar& b) { b.setMaximum(end / 3 + 1); }},
        {"at the top", [top](QScrollBar& b) { b.setValue(top); }},
        {"a step down", [](QScrollBar& b) { b.setValue(b.value() + b.singleStep()); }},
        {"a dark palette", [dark](QScrollBar& b) { b.setPalette(dark); }},
        {"disabled", [](QScrollBar& b) { b.setEnabled(false); }},
        {"enabled, in the middle", [](QScrollBar& b) {
           b.setEnabled(true);
           b.setValue((b.minimum() + b.maximum()) / 2);
         }},
        {"shorter", [](QScrollBar& b) { b.resize(b.width(), b.height() - 37); }},
        // The pointer, as the application hands it to the bar: over the
        // handle, dragging it, over an arrow, gone.
        {"hovering the handle", [](QScrollBar& b) { Hover(b, QEvent::HoverEnter, HandleOf(b).center()); }},
        {"a step over the handle", [](QScrollBar& b) { Hover(b, QEvent::HoverMove, HandleOf(b).center() + QPoint(0, 1)); }},
        {"pressing the handle", [](QScrollBar& b) { Press(b, QEvent::MouseButtonPress, HandleOf(b).center(), Qt::LeftButton); }},
        {"a step of the drag", [](QScrollBar& b) { Press(b, QEvent::MouseMove, HandleOf(b).center() + QPoint(0, 30), Qt::LeftButton); }},
        {"a step of the drag again", [](QScrollBar& b) { Press(b, QEvent::MouseMove, HandleOf(b).center() + QPoint(0, 30), Qt::LeftButton); }},
        {"letting go", [](QScrollBar& b) { Press(b, QEvent::MouseButtonRelease, HandleOf(b).center(), Qt::NoButton); }},
        {"hovering the lower arrow", [](QScrollBar& b) { Hover(b, QEvent::HoverMove, QPoint(b.width() / 2, b.height() - 3)); }},
        {"pressing the lower arrow", [](QScrollBar& b) { Press(b, QEvent::MouseButtonPress, QPoint(b.width() / 2, b.height() - 3), Qt::LeftButton); }},
        {"letting the arrow go", [](QScrollBar& b) { Press(b, QEvent::MouseButtonRelease, QPoint(b.width() / 2, b.height() - 3), Qt::NoButton); }},
        {"the pointer gone", [](QScrollBar& b) { Hover(b, QEvent::HoverLeave, QPoint(-1, -1)); }},
    };
    // Bands of 90 device lines.
    const int band = std::max(1, int(90 / bar->devicePixelRatioF()));
    const int bands = (bar->height() + band - 1) / band;
    for (const auto& [what, step] : steps) {
      const int painted = banded->bands_painted();
      step(*bar);
      step(plain);
      QVERIFY2(Near(bar->grab().toImage(), plain.grab().toImage()), what.c_str());
      // A move of the handle alone paints some of the bands again, not all.
      if (what.starts_with("a step")) QVERIFY2(banded->bands_painted() - painted < bands, what.c_str());
      QCOMPARE(bar->value(), plain.value());
    }
  }

  // A clear band of 8 pixels stays above the first header, in the list's
  // background, also after the list lays itself out again.
  void TopBand() {
    Fixture f;
    Build(f);
    Rig rig(f);
    QTRY_COMPARE(rig.list()->viewport()->geometry().top(), 8);
    f.Workspace("between", "q", 4).set_name("bb");
    f.State();
    QVERIFY(Settled(rig.view.model()));
    rig.list()->doItemsLayout();
    QCOMPARE(rig.list()->viewport()->geometry().top(), 8);
    const QImage shown = rig.list()->grab().toImage();
    QCOMPARE(shown.pixelColor(shown.width() / 2, 3), rig.list()->palette().color(QPalette::Base));
  }

  void UpdatesInPlace() {
    Fixture f;
    Build(f);
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&m, &QAbstractItemModel::dataChanged);
    QPersistentModelIndex bravo = m.IndexOf("bravo");

    // A new title changes data only.
    f.snapshot().mutable_workspaces(4)->set_title("renamed");
    f.State();
    QVERIFY(Settled(m));
    QCOMPARE(inserts.count() + removes.count() + resets.count(), 0);
    QVERIFY(changes.count() > 0);
    QCOMPARE(bravo.data(Qt::DisplayRole).toString(), QString("renamed"));

    // A new workspace is one insertion where it belongs; rows around it stay.
    f.Workspace("between", "q", 4).set_name("bb");
    f.State();
    QVERIFY(Settled(m));
    QCOMPARE(Items(m), std::string("attention[wait] pinned[pin] project:p[alpha(alpha/a1 alpha/a2)] "
                                   "project:q[beta between bravo] project:e"));
    QCOMPARE(inserts.count(), 1);
    QVERIFY(bravo.isValid());
    QCOMPARE(bravo.data(SidebarItemModel::kIdRole).toString(), QString("bravo"));

    // A session gone folds the session rows away: one removal.
    inserts.clear();
    f.snapshot().mutable_sessions()->RemoveLast();
    f.State();
    QVERIFY(Settled(m));
    QCOMPARE(Items(m), std::string("attention[wait] pinned[pin] project:p[alpha] project:q[beta between bravo] "
                                   "project:e"));
    QCOMPARE(removes.count(), 1);
    QCOMPARE(inserts.count(), 0);
    QCOMPARE(resets.count(), 0);
  }

  // Through rows moving between sections, sections reordering, rows and
  // session rows coming, going and folding, the items updated in place are
  // the ones a model built afresh shows, and every shown session row is
  // laid out.
  void ReconcileMatchesAFreshModel() {
    Fixture f;
    Build(f);
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    auto ws = [&](const std::string& id) -> v1::Workspace& {
      for (v1::Workspace& w : *f.snapshot().mutable_workspaces()) {
        if (w.id() == id) return w;
      }
      return f.Workspace(id, "p", 99);
    };
    auto session = [&](const std::string& id) -> v1::Session& {
      for (v1::Session& s : *f.snapshot().mutable_sessions()) {
        if (s.id() == id) return s;
      }
      return f.Session(id, "alpha", 99);
    };
    struct Step {
      const char* name;
      std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"sessions come to beta", [&] { f.Session("b1", "beta", 6); f.Session("b2", "beta", 7); }},
        {"alpha and beta wait", [&] {
           ws("alpha").mutable_activity()->set_severity(v1::SEVERITY_WAITING);
           ws("beta").mutable_activity()->set_severity(v1::SEVERITY_WAITING);
         }},
        {"wait is done, bravo pinned", [&] {
           ws("wait").mutable_activity()->set_severity(v1::SEVERITY_NONE);
           ws("bravo").set_pinned(true);
         }},
        {"the empty project moves first", [&] { f.snapshot().mutable_projects(2)->set_position(0); }},
        {"pin removed, gamma comes", [&] {
           f.snapshot().mutable_workspaces()->DeleteSubrange(1, 1);
           f.Workspace("gamma", "e", 8);
         }},
        {"alpha's sessions end and fold", [&] {
           session("a1").set_status(v1::SESSION_STATUS_EXITED);
           session("a2").set_status(v1::SESSION_STATUS_EXITED);
         }},
        {"beta renamed, a session gone", [&] {
           ws("beta").set_title("renamed");
           f.snapshot().mutable_sessions()->RemoveLast();
         }},
        {"all back in their projects", [&] {
           for (v1::Workspace& w : *f.snapshot().mutable_workspaces()) {
             w.mutable_activity()->set_severity(v1::SEVERITY_NONE);
             w.set_pinned(false);
           }
         }},
        {"a workspace comes before beta and its sessions", [&] {
           f.Session("b3", "beta", 9);
           f.Workspace("early", "q", 0);
         }},
    };
    for (const Step& step : steps) {
      step.change();
      f.State();
      QVERIFY2(Settled(m), step.name);
      SidebarItemModel fresh(rig.controller, f.Mirror());
      QVERIFY2(Dump(m) == Dump(fresh), (std::string(step.name) + ":\n" + Dump(m) + "\n" + Dump(fresh)).c_str());
      for (int i = 0; i < m.rowCount(); ++i) {
        const QModelIndex header = m.index(i, 0);
        if (m.SectionAt(header)->collapsed) continue;
        for (int j = 0; j < m.rowCount(header); ++j) {
          const QModelIndex row = m.index(j, 0, header);
          for (int k = 0; k < m.rowCount(row); ++k) {
            QVERIFY2(rig.list()->visualRect(m.index(k, 0, row)).height() > 0, step.name);
          }
        }
      }
    }
    QCOMPARE(resets.count(), 0);
  }

  // A burst of the mirror's events is one refresh on the next turn; only
  // the rows that look different are told.
  void BurstIsOneRefresh() {
    Fixture f;
    Build(f);
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    QVERIFY(Settled(m));
    QSignalSpy refreshes(&m, &SidebarItemModel::AboutToRefresh);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&m, &QAbstractItemModel::dataChanged);
    auto apply = [&](const v1::Event& e) { f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Event(e)); };
    for (int n = 0; n < 50; ++n) {
      v1::Event e;
      v1::Session* s = e.mutable_session_changed();
      *s = f.snapshot().sessions(0);
      s->set_status(n % 2 == 0 ? v1::SESSION_STATUS_WORKING : v1::SESSION_STATUS_IDLE);
      apply(e);
    }
    v1::Event renamed;
    *renamed.mutable_workspace_changed() = f.snapshot().workspaces(4);
    renamed.mutable_workspace_changed()->set_title("renamed");
    apply(renamed);
    QCOMPARE(refreshes.count(), 0);
    QVERIFY(Settled(m));
    QCOMPARE(refreshes.count(), 1);
    QCOMPARE(resets.count(), 0);
    // The session ends where it started (idle); only bravo's title differs.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].value<QModelIndex>(), m.IndexOf("bravo"));
    QCOMPARE(changes[0][1].value<QModelIndex>(), m.IndexOf("bravo"));
  }

  // The leading column shows and hides a workspace's session rows; headers
  // take the height of what they show.
  // Kept paintings look as painting afresh does, and a new hover,
  // selection, palette or row data shows at once.
  void KeptPaintingsFollowTheLook() {
    using corvane::sidebar::SidebarDelegate;
    Fixture f;
    Build(f);
    f.Workspace("ended", "e", 6);
    f.Session("e1", "ended", 1).set_status(v1::SESSION_STATUS_EXITED);
    f.Session("e2", "ended", 2);
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    SidebarDelegate kept, fresh;
    fresh.SetCacheEnabled(false);
    QPalette light = rig.list()->palette();
    QPalette dark = light;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    dark.setColor(QPalette::Highlight, QColor(20, 90, 200));

    struct Case {
      const char* id;
      QStyle::State state;
    };
    const Case cases[] = {
        {"attention", {}},  {"project:p", QStyle::State_MouseOver}, {"project:e", {}},
        {"wait", {}},       {"pin", QStyle::State_Selected},        {"alpha", QStyle::State_MouseOver},
        {"alpha", {}},      {"alpha/a1", QStyle::State_Selected},   {"alpha/a2", {}},
        {"bravo", {}},      {"bravo", QStyle::State_Selected},      {"bravo", QStyle::State_MouseOver},
    };
    for (const QPalette* palette : {&light, &dark}) {
      for (double dpr : {1.0, 2.0}) {
        for (const Case& c : cases) {
          const QModelIndex index = m.IndexOf(c.id);
          QVERIFY2(index.isValid(), c.id);
          // Three times: the first paints in place, the second paints and
          // keeps, the third draws what was kept.
          for (int round = 0; round < 3; ++round) {
            QVERIFY2(Near(Paint(kept, rig.list(), index, c.state, *palette, dpr),
                          Paint(fresh, rig.list(), index, c.state, *palette, dpr)),
                     c.id);
          }
        }
      }
    }
    QVERIFY(kept.CachedCount() > 0);

    // Each change of look, after the old look was kept.
    const QModelIndex bravo = m.IndexOf("bravo");
    const QImage before = Paint(kept, rig.list(), bravo, {}, light, 1);
    QVERIFY(!Near(before, Paint(fresh, rig.list(), bravo, QStyle::State_Selected, light, 1)));
    QVERIFY(!Near(before, Paint(fresh, rig.list(), bravo, {}, dark, 1)));
    f.snapshot().mutable_workspaces(4)->set_title("renamed bravo");
    f.snapshot().mutable_workspaces(4)->mutable_activity()->set_severity(v1::SEVERITY_ATTENTION);
    f.State();
    QVERIFY(Settled(m));
    const QModelIndex renamed = m.IndexOf("bravo");
    const QImage after = Paint(kept, rig.list(), renamed, {}, light, 1);
    QVERIFY(!Near(before, after));
    QVERIFY(Near(after, Paint(fresh, rig.list(), renamed, {}, light, 1)));
    // A palette changed in place (same colours elsewhere) is a new palette.
    QPalette tinted = light;
    tinted.setColor(QPalette::PlaceholderText, QColor(200, 0, 0));
    QVERIFY(Near(Paint(kept, rig.list(), renamed, {}, tinted, 1), Paint(fresh, rig.list(), renamed, {}, tinted, 1)));
    // A new font drops what was kept.
    QFont big = rig.list()->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    rig.list()->setFont(big);
    QVERIFY(Near(Paint(kept, rig.list(), renamed, {}, light, 1), Paint(fresh, rig.list(), renamed, {}, light, 1)));
    QCOMPARE(kept.CachedCount(), 0);  // shown once: painted in place
    QVERIFY(Near(Paint(kept, rig.list(), renamed, {}, light, 1), Paint(fresh, rig.list(), renamed, {}, light, 1)));
    QCOMPARE(kept.CachedCount(), 1);
  }

  void FoldChevronAndHeaders() {
    using corvane::sidebar::SidebarDelegate;
    Fixture f;
    Build(f);
    f.Project("s", "solo", 3);
    f.Workspace("only", "s", 7).set_pinned(true);
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    QVERIFY(Settled(m));
    const QPoint chevron = SidebarDelegate::LeadingRect(rig.list()->visualRect(m.IndexOf("alpha"))).center();
    QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, {}, chevron);
    QVERIFY(rig.controller.collapsed().contains("workspace:alpha"));
    QVERIFY(!m.IndexOf("alpha/a1").isValid());
    QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, {}, chevron);
    QVERIFY(!rig.controller.collapsed().contains("workspace:alpha"));
    QVERIFY(m.IndexOf("alpha/a1").isValid());
    // A row without session rows has no chevron: a click selects it.
    QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, {},
                      SidebarDelegate::LeadingRect(rig.list()->visualRect(m.IndexOf("beta"))).center());
    QCOMPARE(rig.Selected(), std::string("beta"));

    auto height = [&](const std::string& key) { return rig.list()->visualRect(m.IndexOf(key)).height(); };
    QCOMPARE(height("attention"), SidebarDelegate::kHeaderHeight + SidebarDelegate::kFirstPad);
    QCOMPARE(height("project:q"), SidebarDelegate::kHeaderHeight);
    // Every workspace of solo is shown above: one compact line.
    QCOMPARE(height("project:s"), SidebarDelegate::kSummaryHeight);
    // Folded, a project adds its summary line; an empty one has none.
    rig.controller.SetCollapsed("project:q", true);
    rig.controller.SetCollapsed("project:e", true);
    QTRY_COMPARE(height("project:q"), SidebarDelegate::kHeaderHeight + SidebarDelegate::kSummaryHeight);
    QCOMPARE(height("project:e"), SidebarDelegate::kHeaderHeight);
    QCOMPARE(m.HeaderAt(m.IndexOf("project:q"))->summary->text, std::string("2 workspaces"));

    // The review text of a project ends its spoken label.
    m.SetReviews([](const std::string& project) {
      return project == "q" ? std::optional<std::string>("2 reviews") : std::nullopt;
    });
    QVERIFY(Settled(m));
    QCOMPARE(m.IndexOf("project:q").data(Qt::AccessibleTextRole).toString(),
             QString("tools, 3 workspaces, above: 1 pinned, 2 reviews"));
    QVERIFY(!rig.view.grab().isNull());
  }

  // Git allows "<" and ">" in branch names: the marks' tooltip shows them.
  void MarkTooltipsShowBranchNamesAsText() {
    Fixture f;
    f.Project("p", "app", 0);
    v1::Workspace& w = f.Workspace("w", "p", 1);
    w.mutable_git()->set_upstream("origin/<b>x</b><img src=q>");
    w.mutable_git()->set_ahead_upstream(2);
    w.mutable_git()->set_base("<i>main</i>");
    w.mutable_git()->set_ahead_base(1);
    Rig rig(f);
    const QString tip = rig.view.model().IndexOf("w").data(Qt::ToolTipRole).toString();
    QCOMPARE(corvane::state::TipShown(tip), QString("2 commits not pushed to origin/<b>x</b><img src=q>\n"
                                                    "1 commit not on <i>main</i>"));
  }

  // The detail line's marks drop the git marks first, then the number.
  void MarksFitTheWidth() {
    using corvane::sidebar::SidebarDelegate;
    Fixture f;
    f.Project("p", "app", 0);
    v1::Workspace& w = f.Workspace("w", "p", 1);
    w.set_branch("feature");
    w.mutable_change_request()->set_number(1234);
    w.mutable_git()->set_ahead_upstream(2);
    w.mutable_git()->set_behind_upstream(11);
    w.mutable_git()->set_unpublished(true);
    w.mutable_diff()->set_added(12);
    w.mutable_diff()->set_removed(3);
    w.mutable_stack()->add_layers()->set_needs_restack(true);
    const auto& sections = corvane::sidebar::SidebarModel::Sections(f.State(), {}, false, std::nullopt);
    const corvane::sidebar::Row& row = sections[0].rows[0];
    corvane::sidebar::TextMeasures fm(QApplication::font());
    auto texts = [](const std::vector<SidebarRow::Mark>& marks) {
      std::string out;
      for (const auto& m : marks) out += (out.empty() ? "" : " ") + m.text;
      return out;
    };
    const int all = SidebarDelegate::MarksWidth(SidebarRow::Marks(row, true, true), fm);
    const int number = SidebarDelegate::MarksWidth(SidebarRow::Marks(row, true, false), fm);
    const std::string full = "#1234 \u2601 \u21912 \u219311 \u21bb +12 \u22123";
    struct Case {
      int width;
      std::string marks;
    } cases[] = {
        {all + 400, full},
        {all + 44, full},  // the text keeps 40 points of itself
        {all + 43, "#1234 \u21bb +12 \u22123"},
        {number + 44, "#1234 \u21bb +12 \u22123"},
        {number + 43, "\u21bb +12 \u22123"},
        {10, "\u21bb +12 \u22123"},
    };
    for (const Case& c : cases) {
      QCOMPARE(texts(SidebarDelegate::FittingMarks(row, fm, c.width, 200)), c.marks);
    }
    // Without a text before them the marks may take the whole line.
    QCOMPARE(texts(SidebarDelegate::FittingMarks(row, fm, all, 0)), full);
    QCOMPARE(SidebarRow::Marks(row, true, true).front().gap, 0);
    // Kept measures answer as the font's metrics do, the second time too.
    const QFontMetrics metrics(QApplication::font());
    for (int round = 0; round < 2; ++round) {
      for (const QString& text : {QString(), QString("a"), QString("feature/very-long-branch-name \u2191 4"),
                                  QString::fromUtf8("\u65e5\u672c\u8a9e \U0001F600 caf\u00e9")}) {
        QCOMPARE(fm.Advance(text), metrics.horizontalAdvance(text));
        for (int width : {0, 10, 60, 2000}) {
          QCOMPARE(fm.Elided(text, width), metrics.elidedText(text, Qt::ElideRight, width));
        }
      }
    }
  }

  // Kept lines paint what drawText paints, pixel for pixel: placed in the
  // rectangle by each alignment, clipped where they overflow it, and
  // through drawText itself where they are not one plain line.
  void KeptLinesPaintAsDrawText() {
    QFont bold = QApplication::font();
    bold.setPointSizeF(bold.pointSizeF() * 0.85);
    bold.setWeight(QFont::DemiBold);
    const QString texts[] = {
        QString("feature/very-long-branch-name \u2191 4"),
        QString("trailing  "),
        QString::fromUtf8("\u65e5\u672c\u8a9e \U0001F600 caf\u00e9 e\u0301"),
        QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd abc"),  // right to left
        QString("tab\there"),
        QString("two\nlines"),
    };
    const int flags[] = {
        Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter, Qt::AlignCenter,
        Qt::AlignLeft | Qt::AlignBottom,  Qt::AlignLeft | Qt::AlignTop,
    };
    const QRect rects[] = {QRect(3, 2, 150, 16), QRect(5, 7, 40, 9), QRect(0, 0, 220, 30)};
    for (const QFont& font : {QApplication::font(), bold}) {
      corvane::sidebar::TextMeasures kept(font);
      for (double dpr : {1.0, 2.0}) {
        auto paint = [&](auto draw) {
          QImage image(QSize(240, 40) * dpr, QImage::Format_ARGB32_Premultiplied);
          image.setDevicePixelRatio(dpr);
          image.fill(Qt::white);
          QPainter p(&image);
          p.translate(2, 1);
          p.setFont(font);
          p.setPen(QColor(20, 40, 200));
          draw(p);
          return image;
        };
        for (int round = 0; round < 2; ++round) {
          for (const QString& text : texts) {
            for (int f : flags) {
              for (const QRect& r : rects) {
                const QImage expected = paint([&](QPainter& p) { p.drawText(r, f, text); });
                const QImage got = paint([&](QPainter& p) { kept.Draw(&p, r, f, text); });
                QVERIFY2(got == expected, qPrintable(QString("%1 %2 %3x%4").arg(text).arg(f).arg(r.width()).arg(dpr)));
              }
            }
            const QPointF baseline(4.5, 20);
            QVERIFY2(paint([&](QPainter& p) { kept.Draw(&p, baseline, text); }) ==
                         paint([&](QPainter& p) { p.drawText(baseline, text); }),
                     qPrintable(text));
          }
        }
      }
      // Another font on the painter is drawText's.
      QImage a(100, 20, QImage::Format_ARGB32_Premultiplied), b = a;
      a.fill(Qt::white);
      b.fill(Qt::white);
      QFont big = font;
      big.setPointSizeF(font.pointSizeF() * 2);
      for (QImage* image : {&a, &b}) {
        QPainter p(image);
        p.setFont(big);
        if (image == &a) kept.Draw(&p, QRect(0, 0, 100, 20), Qt::AlignLeft | Qt::AlignVCenter, texts[0]);
        if (image == &b) p.drawText(QRect(0, 0, 100, 20), Qt::AlignLeft | Qt::AlignVCenter, texts[0]);
      }
      QVERIFY(a == b);
    }
  }

  void KeysAndClicks() {
    Fixture f;
    Build(f);
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    int activated = 0;
    rig.controller.on_activate = [&] { ++activated; };
    rig.list()->setFocus();
    rig.controller.Select("alpha", true);
    QCOMPARE(rig.list()->currentIndex(), m.IndexOf("alpha"));

    // Down moves through the list into the session rows; the controller
    // follows.
    rig.Key(Qt::Key_Down);
    QCOMPARE(rig.Selected(), std::string("alpha/a1"));
    // Left goes back to the workspace, left again folds its sessions,
    // right shows them.
    rig.Key(Qt::Key_Left);
    QCOMPARE(rig.Selected(), std::string("alpha"));
    rig.Key(Qt::Key_Left);
    QVERIFY(!m.IndexOf("alpha/a1").isValid());
    rig.Key(Qt::Key_Right);
    QVERIFY(m.IndexOf("alpha/a1").isValid());

    // Type-select by prefix; Ctrl, Alt or Meta leave the letter alone.
    rig.Key(Qt::Key_B);
    QCOMPARE(rig.Selected(), std::string("beta"));
    rig.clock += std::chrono::milliseconds(100);
    rig.Key(Qt::Key_R);
    QCOMPARE(rig.Selected(), std::string("bravo"));
    rig.clock += std::chrono::seconds(5);
    for (auto mod : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
      rig.Key(Qt::Key_W, mod);
      QCOMPARE(rig.Selected(), std::string("bravo"));
    }
    rig.Key(Qt::Key_W);
    QCOMPARE(rig.Selected(), std::string("wait"));

    // Return and double-click open the row.
    rig.Key(Qt::Key_Return);
    QCOMPARE(activated, 1);
    const QRect beta = rig.list()->visualRect(m.IndexOf("beta"));
    QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, {}, beta.center());
    QTest::mouseDClick(rig.list()->viewport(), Qt::LeftButton, {}, beta.center());
    QCOMPARE(rig.Selected(), std::string("beta"));
    QCOMPARE(activated, 2);

    // A header click folds and unfolds its group, kept by the controller.
    QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, {},
                      rig.list()->visualRect(m.IndexOf("project:p")).center());
    QVERIFY(rig.controller.collapsed().contains("project:p"));
    QVERIFY(!rig.list()->isExpanded(m.IndexOf("project:p")));
    QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, {},
                      rig.list()->visualRect(m.IndexOf("project:p")).center());
    QVERIFY(!rig.controller.collapsed().contains("project:p"));
    QVERIFY(rig.list()->isExpanded(m.IndexOf("project:p")));
  }

  void SelectionRepairs() {
    Fixture f;
    Build(f);
    Rig rig(f);
    // Shown and connected: the launch selection is made.
    QVERIFY(rig.controller.selection().has_value());
    rig.controller.Select("alpha/a2", true);
    // The session vanishes: its workspace takes the selection, in the list
    // too.
    f.snapshot().mutable_sessions()->RemoveLast();
    f.State();
    QVERIFY(Settled(rig.view.model()));
    QCOMPARE(rig.Selected(), std::string("alpha"));
    QCOMPARE(rig.list()->currentIndex(), rig.view.model().IndexOf("alpha"));
    // Likewise when an event removes it, after events that change no
    // membership.
    v1::Session a2 = f.snapshot().sessions(0);
    a2.set_id("a2");
    a2.mutable_created_at()->set_seconds(2);
    v1::Event added;
    *added.mutable_session_changed() = a2;
    f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Event(added));
    QVERIFY(Settled(rig.view.model()));
    rig.controller.Select("alpha/a2", true);
    a2.set_title("renamed");
    *added.mutable_session_changed() = a2;
    f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Event(added));
    QVERIFY(Settled(rig.view.model()));
    QCOMPARE(rig.Selected(), std::string("alpha/a2"));
    v1::Event removed;
    removed.set_session_removed("a2");
    f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Event(removed));
    QVERIFY(Settled(rig.view.model()));
    QCOMPARE(rig.Selected(), std::string("alpha"));
  }

  void MenusAndFooter() {
    Fixture f;
    Build(f);
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    QCOMPARE(Texts(rig.view.MenuAt(m.IndexOf("beta"))),
             QString("Pin, Archive, Rename\u2026, Delete\u2026, -, Copy Path, Reveal in Sidebar"));
    QVERIFY(!rig.view.MenuAt(m.IndexOf("project:q")).empty());
    QVERIFY(rig.view.MenuAt(m.IndexOf("attention")).empty());

    // The QMenu has the entries; an action runs after the menu is gone.
    int ran = 0;
    std::vector<MenuEntry> entries = {{"One", true, [&] { ++ran; }}, {"", true, nullptr}, {"Two", false, [] {}}};
    QMenu* menu = SidebarView::BuildMenu(std::move(entries), &rig.view);
    QCOMPARE(menu->actions().size(), 3);
    QVERIFY(menu->actions()[1]->isSeparator());
    QVERIFY(!menu->actions()[2]->isEnabled());
    menu->actions()[0]->trigger();
    QCOMPARE(ran, 0);
    QTRY_COMPARE(ran, 1);

    // Disconnected: daemon entries and New Workspace go grey, the Archived
    // toggle still works.
    f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Disconnected());
    QCOMPARE(Texts(rig.view.MenuAt(m.IndexOf("beta"))),
             QString("[Pin], [Archive], [Rename\u2026], [Delete\u2026], -, Copy Path, Reveal in Sidebar"));
    QVERIFY(!rig.view.new_workspace_button()->isEnabled());
    QVERIFY(rig.view.archived_button()->isEnabled());
    QVERIFY(rig.view.archived_button()->toolTip().startsWith("Show Archived Workspaces ("));
    rig.view.archived_button()->click();
    QVERIFY(rig.controller.show_archived());
    QVERIFY(rig.view.archived_button()->toolTip().startsWith("Hide Archived Workspaces ("));
    QVERIFY(rig.view.model().IndexOf("archived").isValid());

    // A palette forced later (the window's dark chrome) redraws the plus in
    // the button's text colour, not dark on dark.
    QPalette dark = rig.view.palette();
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Button, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    rig.view.setPalette(dark);
    const QImage plus = rig.view.new_workspace_button()->icon().pixmap(QSize(16, 16)).toImage();
    QCOMPARE(plus.pixelColor(plus.width() / 2, plus.height() / 2).rgb(), QColor(0xee, 0xee, 0xee).rgb());
  }

  void ProjectDragPayloads() {
    using corvane::sidebar::ProjectDragId;
    using corvane::sidebar::ProjectDragPayload;
    for (const std::string id : {"p", "a \"quoted\" \\ id", "\u00e9\x01", "\xef\xbb\xbfp"}) {
      QCOMPARE(ProjectDragId(ProjectDragPayload(id).toStdString()), std::optional(id));
    }
    QCOMPARE(ProjectDragPayload("x"), QByteArray(R"({"id":"x"})"));
    for (const char* bad : {"", "{}", R"({"id":""})", R"({"id":3})", R"(["x"])", R"({"id":"x")", "\xff"}) {
      QCOMPARE(ProjectDragId(bad), std::nullopt);
    }
    QCOMPARE(ProjectDragId(R"({"other":1,"id":"x"})"), std::optional<std::string>("x"));
  }

  void ProjectDrops() {
    Fixture f;
    Build(f);
    Rig rig(f);
    SidebarItemModel& m = rig.view.model();
    QWidget* viewport = rig.list()->viewport();
    auto header = [&](const std::string& key) { return rig.list()->visualRect(m.IndexOf(key)).center(); };
    // Sends a drag of the payload to a point, then drops it there.
    auto drop = [&](const QByteArray& payload, QPoint at, std::optional<std::string>* target) {
      QMimeData mime;
      mime.setData(corvane::sidebar::kProjectMimeType, payload);
      QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &enter);
      QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &move);
      *target = rig.view.project_target();
      QDropEvent ev(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &ev);
      return ev.isAccepted();
    };
    std::optional<std::string> target;
    QVERIFY(drop(corvane::sidebar::ProjectDragPayload("e"), header("project:p"), &target));
    QCOMPARE(target, std::optional<std::string>("p"));
    QCOMPARE(rig.view.project_target(), std::nullopt);
    // Onto itself, a bad payload, or over a row: refused.
    QVERIFY(!drop(corvane::sidebar::ProjectDragPayload("p"), header("project:p"), &target));
    QVERIFY(!drop("{", header("project:q"), &target));
    QVERIFY(!drop(corvane::sidebar::ProjectDragPayload("e"), header("beta"), &target));
    QCOMPARE(target, std::nullopt);
    // Just under the last project group: the end.
    const QRect last = rig.list()->visualRect(m.IndexOf("project:e"));
    QVERIFY(drop(corvane::sidebar::ProjectDragPayload("p"), QPoint(last.center().x(), last.bottom() + 10), &target));
    QCOMPARE(target, std::optional<std::string>(""));
    QVERIFY(!drop(corvane::sidebar::ProjectDragPayload("p"),
                  QPoint(last.center().x(), last.bottom() + 1 + SidebarView::kEndZoneHeight + 4), &target));
    // Only the headers of known projects start a drag.
    QCOMPARE(rig.view.ProjectAt(header("project:q")), std::optional<std::string>("q"));
    QCOMPARE(rig.view.ProjectAt(header("pinned")), std::nullopt);
  }

  void QtDialogs() {
    QWidget window;
    window.resize(400, 300);
    window.show();
    ActionSeams seams = QtActionSeams(&window);

    // The alert answers with the index of the button pressed.
    QFuture<int> answer =
        seams.present(Alert{"Archive \u201cx\u201d?", "It has live sessions.", {"Kill Sessions and Archive", "Cancel"}, 0});
    auto* box = WaitFor<QMessageBox>(&window);
    QVERIFY(box != nullptr);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->text(), QString("Archive \u201cx\u201d?"));
    QPushButton* cancel = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == "Cancel") cancel = qobject_cast<QPushButton*>(b);
    }
    QVERIFY(cancel != nullptr);
    cancel->click();
    QTRY_VERIFY(answer.isFinished());
    QCOMPARE(answer.result(), 1);

    // The folder chooser, cancelled, gives none.
    auto folder = seams.choose_folder();
    auto* chooser = WaitFor<QFileDialog>(&window);
    QVERIFY(chooser != nullptr);
    chooser->reject();
    QTRY_VERIFY(folder.isFinished());
    QCOMPARE(folder.result(), std::nullopt);

    // An alert whose window goes answers -1.
    auto* other = new QWidget;
    other->show();
    QFuture<int> lost = QtActionSeams(other).present(Alert{"t", "i", {}, std::nullopt});
    QVERIFY(WaitFor<QMessageBox>(other) != nullptr);
    delete other;
    QTRY_VERIFY(lost.isFinished());
    QCOMPARE(lost.result(), -1);

    seams.copy("raw\x1bpath");
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("raw\x1bpath"));
  }
};

QTEST_MAIN(SidebarViewTest)
#include "sidebar_view_test.moc"
