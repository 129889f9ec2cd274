/*
 * Lays out a row of tab views inside a scroll area, with two fixed buttons to its right, and keeps
 * them in step with the tab model and the daemon state. A changed tab list goes through SyncTabs,
 * which reuses or makes views by id, then places them and hands each its facts. Changes of
 * selection, focus, editing, sessions or connection skip that and only refresh the facts. Views
 * are found by tab id in one map, so the map must be current before anything is placed or
 * refreshed. User actions leave through the model's callbacks.
 */
#include "app/Corvane/Panes/tab_strip_view.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <set>

#include "app/Corvane/Panes/glyphs.h"
#include "app/Corvane/Panes/pane_layout_menu.h"
#include "app/Corvane/Panes/strip_chrome.h"
#include "app/Corvane/Shortcuts/linux_keys.h"

namespace corvane::panes {

namespace v1 = corvane::v1;
using corvane::shortcuts::ShortcutId;
using corvane::state::TabStripModel;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TabStripView::TabStripView(TabStripModel* model, const corvane::state::DaemonState* state, QWidget* parent)
    : QWidget(parent), model_(model), state_(state) {
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Relayout sizes the area itself; a resizable scroll widget would be stretched or squeezed to
  // the viewport instead.
  scroller_->setWidgetResizable(false);
  scroller_->viewport()->setAutoFillBackground(false);
  // Made without a parent because setWidget takes ownership.
  area_ = new QWidget;
  scroller_->setWidget(area_);
  // setWidget turns filling on; the strip's bottom line must show through.
  area_->setAutoFillBackground(false);
  // The viewport is watched for resizes, which change the tab width, and the area for double
  // clicks beside the tabs.
  scroller_->viewport()->installEventFilter(this);
  area_->installEventFilter(this);
  row->addWidget(scroller_, 1);

  auto* buttons = new QWidget(this);
  auto* button_row = new QHBoxLayout(buttons);
  button_row->setContentsMargins(4, 0, 4, 0);
  button_row->setSpacing(2);
  new_tab_ = new PlatterButton(6, buttons);
  new_tab_->setFixedSize(22, 22);
  new_tab_->setIconSize(QSize(12, 12));
  {
    const corvane::shortcuts::Shortcut& entry = corvane::shortcuts::Get(ShortcutId::kNewShellTab);
    const QString title = Q(entry.title);
    const QString chord = corvane::shortcuts::NativeChord(ShortcutId::kNewShellTab);
    new_tab_->setAccessibleName(title);
    // The chord is added only when the shortcut is enabled and has one, as in "New Shell Tab
    // (Ctrl+Shift+T)".
    new_tab_->setToolTip(entry.enabled && !chord.isEmpty() ? title + QStringLiteral(" (") + chord + QLatin1Char(')')
                                                           : title);
  }
  connect(new_tab_, &QToolButton::clicked, this, [this] { model_->on_new_tab(); });
  layout_ = new PlatterButton(6, buttons);
  layout_->setFixedSize(16, 22);
  layout_->setIconSize(QSize(9, 9));
  layout_->setToolTip(QStringLiteral("Splits and Zoom"));
  layout_->setAccessibleName(QStringLiteral("Splits and Zoom"));
  connect(layout_, &QToolButton::clicked, this, [this] {
    // The menu may report a choice after the model is gone; the guarded pointer then drops it.
    QPointer<TabStripModel> model(model_);
    PaneLayoutMenu::Show([model](ShortcutId id) {
      if (model) model->on_layout(id);
    });
  });
  button_row->addWidget(new_tab_);
  button_row->addWidget(layout_);
  row->addWidget(buttons);

  // SyncTabs ends in both Relayout and Refresh, so a changed list needs no other slot.
  connect(model_, &TabStripModel::TabsChanged, this, &TabStripView::SyncTabs);
  connect(model_, &TabStripModel::SelectedChanged, this, &TabStripView::ShowSelected);
  for (auto signal : {&TabStripModel::SelectedChanged, &TabStripModel::FocusedChanged, &TabStripModel::EditingChanged,
                      &TabStripModel::ShowNumbersChanged}) {
    connect(model_, signal, this, &TabStripView::Refresh);
  }
  for (auto signal : {&corvane::state::DaemonState::SessionsChanged, &corvane::state::DaemonState::NotificationsChanged,
                      &corvane::state::DaemonState::ConnectedChanged}) {
    connect(state_, signal, this, &TabStripView::Refresh);
  }
  // Signals sent before the connections were made are lost, so the first drawing is done by hand.
  RefreshButtons();
  SyncTabs();
}

TabStripView::~TabStripView() = default;

TabItemView* TabStripView::Tab(const std::string& id) const {
  auto it = tabs_.find(id);
  return it == tabs_.end() ? nullptr : it->second;
}

// Moves the views of surviving ids from the old map to the new one, so what remains in the old map
// is gone from the model. Going from a, b, c, d to c, a moves c and a over and leaves b and d to
// be deleted.
void TabStripView::SyncTabs() {
  std::map<std::string, TabItemView*> kept;
  for (const v1::TabItem& tab : model_->tabs()) {
    if (kept.count(tab.id())) continue;  // a repeated id draws once
    auto it = tabs_.find(tab.id());
    if (it != tabs_.end()) {
      kept.emplace(tab.id(), it->second);
      tabs_.erase(it);
    } else {
      auto* view = new TabItemView(model_, tab.id(), area_);
      // A child added to a parent already on screen stays hidden until shown.
      view->show();
      kept.emplace(tab.id(), view);
    }
  }
  for (auto& [id, view] : tabs_) {
    // Deletion waits for the event loop, so the view is hidden now.
    view->hide();
    // The tab may be the one whose click led here.
    view->deleteLater();
  }
  // Relayout and Refresh look views up in this map, so it is replaced first.
  tabs_ = std::move(kept);
  Relayout();
  Refresh();
}

void TabStripView::Refresh() {
  const auto& tabs = model_->tabs();
  const int count = static_cast<int>(tabs.size());
  const bool connected = state_->connected();
  for (int i = 0; i < count; ++i) {
    const v1::TabItem& tab = tabs[static_cast<size_t>(i)];
    TabItemView* view = Tab(tab.id());
    if (!view) continue;
    TabItemView::Facts facts;
    // A tab may name a session the mirror lacks; its facts then carry a null session.
    auto session = state_->sessions().find(tab.session_id());
    facts.session = session == state_->sessions().end() ? nullptr : &session->second;
    facts.connected = connected;
    facts.unread = corvane::state::UnreadCount(*state_, tab.session_id());
    facts.selected = tab.id() == model_->selected();
    facts.focused = model_->focused();
    facts.editing = model_->editing() == tab.id();
    facts.number =
        corvane::state::TabNumber(i, count, model_->show_numbers(), model_->focused(), model_->editing().has_value());
    facts.shown = corvane::state::ShownTitle(tab, facts.session, *state_);
    view->Update(tab, facts);
  }
  new_tab_->setEnabled(connected);
  layout_->setEnabled(connected);
}

void TabStripView::Relayout() {
  const QSize visible = scroller_->viewport()->size();
  const auto& tabs = model_->tabs();
  // Never wider than the area, so that a tab scrolled into view shows
  // whole: its title elided and its close button in place, not cut under
  // the buttons.
  const int width =
      std::min(corvane::state::TabWidth(visible.width(), static_cast<int>(tabs.size())), std::max(visible.width() - 8, 1));
  int x = 4;
  std::set<std::string> placed;
  for (const v1::TabItem& tab : tabs) {
    TabItemView* view = Tab(tab.id());
    if (!view || !placed.insert(tab.id()).second) continue;  // a repeated id keeps its first place
    view->setGeometry(x, 0, width, visible.height());
    x += width + 2;
  }
  // Takes back the gap after the last tab and adds the right margin. Ten tabs of 120 leave x at 4
  // + 10 * 122 = 1224, so the content is 1226 wide.
  const int content = tabs.empty() ? 0 : x - 2 + 4;
  // At least as wide as the viewport, so the free space after the last tab still belongs to the
  // area and takes double clicks.
  area_->resize(std::max(content, visible.width()), visible.height());
  ShowSelected();
}

void TabStripView::ShowSelected() {
  if (TabItemView* view = Tab(model_->selected())) scroller_->ensureWidgetVisible(view, 0, 0);
}

void TabStripView::RefreshButtons() {
  // Icons are rendered in a fixed colour, so a palette change has to make them anew.
  const QColor secondary = SecondaryColor(this);
  new_tab_->setIcon(Glyphs::Icon("plus", secondary, QSize(12, 12)));
  layout_->setIcon(Glyphs::Icon("chevron.down", secondary, QSize(9, 9)));
}

bool TabStripView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroller_->viewport() && event->type() == QEvent::Resize) {
    // The viewport already has its new size when this event arrives. The event is not consumed.
    Relayout();
  } else if (watched == area_ && event->type() == QEvent::MouseButtonDblClick) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && state_->connected()) model_->on_new_tab();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TabStripView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

void TabStripView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    RefreshButtons();
    Refresh();
  }
  QWidget::changeEvent(event);
}

}  // namespace corvane::panes
