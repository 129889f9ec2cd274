/*
 * Shows the selected workspace in the inspector panel and keeps it in step with the model. Every
 * model signal goes through Schedule, which queues one Sync; Sync reads the workspace, picks the
 * placeholder or the scrolled page, calls Build only when what is shown has changed, and refreshes
 * the footer. Build lays out the sections in a fixed order and reuses a widget from the previous
 * build when its key, which holds the inputs it shows, is unchanged. The section methods make
 * plain widgets and leave outside actions to callbacks such as open_url, fix_layer and
 * open_accounts, tested for being set when the user clicks.
 */
#include "app/Corvane/Window/inspector_view.h"

#include <google/protobuf/util/message_differencer.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "app/Corvane/Panes/glyphs.h"
#include "app/Corvane/Sidebar/git_marks.h"
#include "app/Corvane/State/plain_tip.h"
#include "app/Corvane/Window/chrome_appearance.h"
#include "app/Corvane/Window/diff_summary.h"
#include "app/Corvane/Window/elided_label.h"
#include "app/Corvane/Window/inspector_texts.h"
#include "app/Corvane/Window/palette_follow.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using panes::Glyphs;
using state::PlainTip;
using vitrel::VisibleText;

namespace {

// For text that is ready to show: the panel's own words and what InspectorTexts and the model have
// already made visible. Raw names from the daemon go through Shown instead, and nothing should
// pass through both, or it would be escaped twice.
QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Shown(const std::string& outside) { return Q(VisibleText::Escape(outside)); }

// The colour comes from the palette of the widget given, so the same tint can give another colour
// on a light panel than on a dark one. Callers therefore keep the Tint and ask again, rather than
// storing the QColor.
QColor TintColor(Tint tint, const QWidget* on) {
  switch (tint) {
    case Tint::kPrimary: return on->palette().color(QPalette::WindowText);
    case Tint::kSecondary: return SecondaryTextColor(on->palette(), false);
    case Tint::kGreen: return HueColor(Hue::kGreen, AppearanceOf(on->palette()));
    case Tint::kOrange: return HueColor(Hue::kOrange, AppearanceOf(on->palette()));
    case Tint::kRed: return HueColor(Hue::kRed, AppearanceOf(on->palette()));
    case Tint::kPurple: return HueColor(Hue::kPurple, AppearanceOf(on->palette()));
  }
  // Reached only by a value outside the enumeration; the result is then an invalid QColor.
  return {};
}

// Sizes as the design gives them, against a body text of 13.
QFont Sized(double size, bool bold = false, bool mono = false) {
  QFont font = mono ? QFont(QStringLiteral("monospace")) : QFont();
  if (mono) font.setStyleHint(QFont::Monospace);
  // Scales the application's default font by size / 13, so the panel follows the user's font
  // setting. With a default of 10 points, size 11 gives 10 * 11 / 13, about 8.5 points, and size
  // 13 gives the full 10.
  font.setPointSizeF(QFont().pointSizeF() * size / 13.0);
  if (bold) font.setWeight(QFont::DemiBold);
  return font;
}

// A tinted text follows the palette it is drawn on.
void Paint(QWidget* w, Tint tint) {
  KeepTinted(w, [tint](const QWidget* on) { return TintColor(tint, on); });
}

QLabel* Text(const QString& text, double size, Tint tint, bool bold = false) {
  auto* label = new QLabel(text);
  // QLabel would otherwise guess the format, and a title or branch name that looks like HTML would
  // be drawn as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(Sized(size, bold));
  Paint(label, tint);
  return label;
}

QLabel* Wrapping(const QString& text, double size, Tint tint, bool bold = false) {
  QLabel* label = Text(text, size, tint, bold);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

ElidedLabel* Elided(const QString& text, Qt::TextElideMode mode, double size, Tint tint, bool mono) {
  auto* label = new ElidedLabel(mode);
  label->setFont(Sized(size, false, mono));
  Paint(label, tint);
  label->SetFullText(text);
  return label;
}

// The label has no parent while it is being made, so its own palette need not be that of the row
// it will sit in. The caller passes that row as like, and the colour and pixel ratio are taken
// from there until the label is parented.
QLabel* Icon(std::string_view glyph, int size, Tint tint, QWidget* like) {
  auto* label = new QLabel;
  label->setAlignment(Qt::AlignCenter);
  // Drawn on like's palette until the label has a parent of its own.
  auto draw = [glyph = std::string(glyph), size, tint, like = QPointer<QWidget>(like)](QWidget* w, const QWidget* on) {
    const QWidget* from = w->parentWidget() == nullptr && like ? like.data() : on;
    static_cast<QLabel*>(w)->setPixmap(
        Glyphs::Pixmap(glyph, QSize(size, size), TintColor(tint, from), from->devicePixelRatioF()));
  };
  FollowPalette(label, draw);
  return label;
}

// A vertical stack with its header, as every section is.
struct Section {
  QWidget* widget;
  QVBoxLayout* layout;
};

// The widget returned has no parent yet: it belongs to the caller until Add puts it in the
// sections layout. The layout belongs to the widget, so section methods add their rows to it and
// return only the widget.
Section NewSection(const QString& title) {
  auto* widget = new QWidget;
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  QLabel* header = Text(title, 11, Tint::kSecondary, true);
  header->setAccessibleName(title);
  layout->addWidget(header);
  return {widget, layout};
}

// The row starts without an owner, so each caller must hand it to setLayout or addLayout; the
// items put in it get their parent widget that way.
QHBoxLayout* Row(int spacing) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

QPushButton* SmallButton(const QString& title) {
  auto* button = new QPushButton(title);
  button->setFont(Sized(11));
  button->setAutoDefault(false);
  return button;
}

// One check: its glyph and name, the whole row a flat button that opens
// the check's page when it may be opened. Set again in place when the
// checks change.
class CheckRow : public QAbstractButton {
 public:
  explicit CheckRow(std::function<void(const QUrl&)> open) : open_(std::move(open)) {
    setFont(Sized(11));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (url_ && open_) open_(*url_);
    });
  }
  // Called again on the same row whenever the checks are updated, possibly for a different check,
  // so everything the row holds must be replaced here and nothing may linger from the check
  // before.
  void Set(const v1::CICheck& check, const std::string& host) {
    std::optional<Glyph> glyph = InspectorTexts::CiGlyph(check.state());
    const QString glyph_text = glyph ? Q(glyph->text) : QStringLiteral("\u2013");
    const Tint tint = glyph ? glyph->tint : Tint::kPrimary;
    const QString name = Shown(check.name());
    url_ = InspectorModel::OpenableUrl(check.url(), host);
    // A row without a link that may be opened is disabled, which stops its clicks and makes
    // paintEvent dim it; the tooltip set next says why.
    setEnabled(url_.has_value());
    setToolTip(PlainTip(Q(InspectorTexts::CheckHelp(check, host))));
    // The link, enabled state and tooltip are set before this early return because they can change
    // while the glyph and name stay the same, as when only the check's URL or the forge host
    // differs. What follows affects size and painting only. A new row always gets past it, since
    // glyph_ starts empty and glyph_text has at least the dash.
    if (glyph_text == glyph_ && tint == tint_ && name == text()) return;
    glyph_ = glyph_text;
    tint_ = tint;
    setText(name);
    setAccessibleName(name);
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    const QFontMetrics m = fontMetrics();
    // 12 for the glyph and 6 for the gap, the same 18 at which paintEvent starts the name. A
    // change to one must be made in the other.
    return {12 + 6 + m.horizontalAdvance(text()), m.height() + 2};
  }
  // Only the glyph and an ellipsis need to fit, so a long check name is elided in paintEvent
  // instead of forcing the row wider than the panel, which has no horizontal scroll bar.
  QSize minimumSizeHint() const override { return {12 + 6 + fontMetrics().horizontalAdvance(u'\u2026'), sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const qreal dim = isEnabled() ? 1.0 : 0.45;
    if (underMouse() && isEnabled()) p.fillRect(rect(), palette().color(QPalette::Midlight));
    QColor glyph = TintColor(tint_, this);
    glyph.setAlphaF(static_cast<float>(glyph.alphaF() * dim));
    p.setPen(glyph);
    p.drawText(QRect(0, 0, 12, height()), Qt::AlignCenter, glyph_);
    // Dimmed from the enabled ink: the disabled group's is already grey,
    // and dimmed again it faded into a light panel.
    QColor ink = palette().color(QPalette::Active, QPalette::WindowText);
    ink.setAlphaF(static_cast<float>(ink.alphaF() * dim));
    p.setPen(ink);
    const QRect name(18, 0, width() - 18, height());
    p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, name.width()));
  }
  void enterEvent(QEnterEvent* e) override {
    QAbstractButton::enterEvent(e);
    // The hover fill depends on underMouse, so entering and leaving must each ask for a repaint.
    update();
  }
  void leaveEvent(QEvent* e) override {
    QAbstractButton::leaveEvent(e);
    update();
  }

 private:
  std::function<void(const QUrl&)> open_;
  std::optional<QUrl> url_;
  QString glyph_;
  Tint tint_ = Tint::kPrimary;
};

// The Checks section: its header and one row per check, all of them, in
// the daemon's order. Rows are kept and set again when the checks change,
// so a run of check updates costs no new widgets.
class ChecksBox : public QWidget {
 public:
  explicit ChecksBox(std::function<void(const QUrl&)> open) : open_(std::move(open)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    header_ = Text(QString(), 11, Tint::kSecondary, true);
    layout_->addWidget(header_);
  }
  // Matches rows to checks by position. Going from 5 checks to 3 deletes the last two rows and
  // sets the first three again; going from 3 to 5 appends two. After this, rows_ has one entry per
  // check, in the same order as the layout.
  void Update(const v1::CISummary& ci, const std::string& host) {
    const QString header = Q(InspectorTexts::ChecksHeader(ci));
    if (header != header_->text()) {
      header_->setText(header);
      header_->setAccessibleName(header);
    }
    const size_t count = static_cast<size_t>(ci.checks_size());
    while (rows_.size() > count) {
      // Deleting the widget also takes it out of the layout; the pointer must leave rows_ in the
      // same step, or the loop below would call Set on a dead row.
      delete rows_.back();
      rows_.pop_back();
    }
    while (rows_.size() < count) {
      rows_.push_back(new CheckRow(open_));
      layout_->addWidget(rows_.back());
      rows_.back()->show();
    }
    for (size_t i = 0; i < count; ++i) rows_[i]->Set(ci.checks(static_cast<int>(i)), host);
  }

 private:
  std::function<void(const QUrl&)> open_;
  QVBoxLayout* layout_;
  QLabel* header_;
  std::vector<CheckRow*> rows_;
};

// The key under which a section's widget is kept from one build to the
// next: its kind and every input it shows.
std::string Key(std::initializer_list<std::string> parts) {
  // Each part is preceded by its length so that different lists cannot give the same key: {"ab",
  // "c"} becomes "2:ab1:c" and {"a", "bc"} becomes "1:a2:bc", where plain joining would give "abc"
  // for both. Parts may hold any bytes, including serialized messages.
  std::string key;
  for (const std::string& part : parts) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

}  // namespace

InspectorView::InspectorView(InspectorModel& model, state::ForgeCommands& commands, QWidget* parent)
    : QWidget(parent), model_(model), commands_(commands) {
  // A default that can be replaced: the click handlers look open_url up when they run, so a
  // function set later also applies to sections already built.
  open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  setMinimumWidth(260);
  setMaximumWidth(320);
  setAccessibleName(QStringLiteral("Inspector"));

  pages_ = new QStackedLayout(this);
  placeholder_ = Text(QStringLiteral("No workspace selected"), 12, Tint::kSecondary);
  placeholder_->setAlignment(Qt::AlignCenter);
  pages_->addWidget(placeholder_);

  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(16);
  // The sections have a container of their own so that Build can take them out and add them again
  // in order without touching the footer below, whose button, spinner and message live as long as
  // the view.
  auto* sections = new QWidget;
  sections_layout_ = new QVBoxLayout(sections);
  sections_layout_->setContentsMargins(0, 0, 0, 0);
  sections_layout_->setSpacing(16);
  column->addWidget(sections);

  auto* footer = new QWidget;
  auto* footer_layout = new QVBoxLayout(footer);
  footer_layout->setContentsMargins(0, 0, 0, 0);
  footer_layout->setSpacing(6);
  QHBoxLayout* buttons = Row(8);
  refresh_button_ = SmallButton(QStringLiteral("Refresh"));
  spinner_ = new QProgressBar;
  spinner_->setRange(0, 0);  // indeterminate
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(48, 8);
  spinner_->setAccessibleName(QStringLiteral("Refreshing"));
  spinner_->hide();
  buttons->addWidget(refresh_button_);
  buttons->addWidget(spinner_);
  buttons->addStretch(1);
  footer_layout->addLayout(buttons);
  refresh_message_ = Wrapping(QString(), 11, Tint::kRed);
  refresh_message_->hide();
  footer_layout->addWidget(refresh_message_);
  column->addWidget(footer);
  column->addStretch(1);
  // Comes after the page has its layout: QScrollArea requires that, and a layout added later would
  // leave the page unseen.
  scroll_->setWidget(page);
  pages_->addWidget(scroll_);

  // The returned future is dropped on purpose: the start, the end and a failure all come back
  // through the model's signals connected below.
  connect(refresh_button_, &QPushButton::clicked, this, [this] { model_.Refresh(commands_); });
  connect(&model_, &InspectorModel::InputsChanged, this, &InspectorView::Schedule);
  connect(&model_, &InspectorModel::RefreshingChanged, this, &InspectorView::Schedule);
  connect(&model_, &InspectorModel::RefreshErrorChanged, this, &InspectorView::Schedule);
  // A widget under construction is not visible, so this call returns early and the placeholder,
  // the first page added, stays current. The first real fill comes from showEvent.
  Sync();
}

InspectorView::~InspectorView() = default;

// Merges a burst of signals into one Sync on the next turn of the event loop. A refresh that
// starts by clearing an old error emits both RefreshErrorChanged and RefreshingChanged, yet the
// panel is synced once. Being queued, the call is also dropped by Qt if the view is destroyed
// first.
void InspectorView::Schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(this, &InspectorView::Sync, Qt::QueuedConnection);
}

void InspectorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Changes made while the panel was hidden were skipped by Sync, so the current state must be
  // read here and not left to the next signal.
  Sync();
}

void InspectorView::Sync() {
  // Cleared before any work and before the early returns; left set, it would make Schedule ignore
  // every later signal.
  scheduled_ = false;
  // A collapsed inspector does no work; it catches up when shown.
  if (!isVisible()) return;
  // Points into the mirror and is valid only until its next update, so it is read once here,
  // passed down, and never stored; shown_ below is a copy.
  const v1::Workspace* workspace = model_.Workspace();
  if (!workspace) {
    pages_->setCurrentWidget(placeholder_);
    // shown_ and the built sections are kept, so selecting the same unchanged workspace again only
    // switches the page back.
    return;
  }
  pages_->setCurrentWidget(scroll_);
  ProjectList list = model_.ProjectPullRequestsOf(workspace);
  std::string host = InspectorModel::HostOf(workspace);
  // InputsChanged also covers the projects and forge hosts, so the signal alone does not mean the
  // sections differ. The workspace is compared by value, along with the two values derived from
  // outside it, the list and the host. Any further input a section shows must be added here, or
  // its change would not cause a build.
  if (!shown_ || !google::protobuf::util::MessageDifferencer::Equals(*shown_, *workspace) || list != shown_list_ ||
      host != shown_host_) {
    Build(*workspace, list, host);
    shown_ = *workspace;
    shown_list_ = std::move(list);
    shown_host_ = std::move(host);
  }
  // Runs even without a build, because refreshing and the failure text are not part of the
  // comparison above.
  SyncFooter(workspace);
}

void InspectorView::SyncFooter(const v1::Workspace* workspace) {
  // With the project's list on show, the longer label makes clear that the button refreshes the
  // workspace and not the list: Refresh sends the workspace's id and no project.
  refresh_button_->setText(model_.ProjectPullRequestsShownOf(workspace) ? QStringLiteral("Refresh Workspace")
                                                                         : QStringLiteral("Refresh"));
  const bool refreshing = model_.IsRefreshingOf(workspace);
  refresh_button_->setEnabled(!refreshing);
  spinner_->setVisible(refreshing);
  std::optional<std::string> message = model_.RefreshMessageOf(workspace);
  // The message was made visible when the model stored it, hence Q and not Shown.
  refresh_message_->setText(message ? Q(*message) : QString());
  refresh_message_->setVisible(message.has_value());
}

void InspectorView::Add(std::string key, QWidget* section) {
  sections_layout_->addWidget(section);
  // At once, not at the next turn as a layout would on a shown panel.
  section->show();
  // The embedded pull-request list is kept under list_request_ and not under a key. If it were in
  // parts_ too, the next build would delete it as a leftover.
  if (section != pull_request_list_) parts_.push_back({std::move(key), section});
}

void InspectorView::Build(const v1::Workspace& workspace, const ProjectList& list, const std::string& host) {
  ++builds_;
  // Sections whose inputs did not change are kept; the rest are made anew.
  std::vector<Part> old = std::move(parts_);
  parts_.clear();
  // removeWidget only takes the widget out of the layout; it stays alive with its parent. Every
  // section is taken out so that the Add calls below decide the order, even when a new one comes
  // between two that are kept.
  for (const Part& part : old) sections_layout_->removeWidget(part.widget);
  if (pull_request_list_) sections_layout_->removeWidget(pull_request_list_);
  // The key must contain everything make reads, including values captured by click handlers. A
  // needless difference costs one rebuild, while a missing input would keep a section that shows
  // or does something outdated.
  auto place = [&](std::string key, const std::function<QWidget*()>& make) {
    for (Part& part : old) {
      if (part.widget && part.key == key) {
        Add(std::move(key), std::exchange(part.widget, nullptr));
        return;
      }
    }
    Add(std::move(key), make());
  };

  const v1::Stack* stack = InspectorModel::StackOf(&workspace);
  bool list_shown = false;
  if (stack) {
    // project_id is not shown, but the "Fix This Layer" action captures it, so it belongs to the
    // key.
    place(Key({"stack", stack->SerializeAsString(), host, workspace.project_id()}),
          [&] { return StackSection(*stack, workspace, host); });
  }
  if (workspace.has_change_request()) {
    const v1::ChangeRequest& pr = workspace.change_request();
    v1::ChangeRequest without_checks = pr;
    // Checks can change often during a run. Without them in the key, an update of the checks
    // leaves the pull request section, and any text selected in it, as it is; ChecksBox takes the
    // new checks in place.
    without_checks.clear_ci();
    const QDateTime at = now ? now() : QDateTime::currentDateTimeUtc();
    // The branch is here for the "Copy Branch Name" button, the drift because it comes from the
    // git status and not from the pull request, and the update text because it also depends on the
    // clock.
    place(Key({"pr", without_checks.SerializeAsString(), host, workspace.branch(),
               InspectorModel::Drift(workspace.has_git() ? &workspace.git() : nullptr).value_or(""),
               InspectorTexts::LastUpdated(pr, at, locale).value_or("")}),
          [&] { return PullRequestSection(pr, workspace, host); });
    if (!pr.ci().checks().empty()) {
      ChecksBox* checks = nullptr;
      for (Part& part : old) {
        // The bare key "checks" cannot equal one made by Key, which starts with a digit, and only
        // a ChecksBox is added under it; the cast relies on that. Unlike the other sections, the
        // box is reused whatever its contents, then updated.
        if (part.widget && part.key == "checks") checks = static_cast<ChecksBox*>(std::exchange(part.widget, nullptr));
      }
      if (!checks) checks = new ChecksBox([this](const QUrl& url) {
        if (open_url) open_url(url);
      });
      checks->Update(pr.ci(), host);
      Add("checks", checks);
    }
  } else if (!stack) {
    if (QWidget* embedded = PullRequestList(list, workspace, host)) {
      list_shown = true;
      Add({}, embedded);
    } else {
      // NoPullRequest reads only the kind and the host. For kOff, which is 3, with an empty host
      // the key is "4:none1:30:".
      place(Key({"none", std::to_string(static_cast<int>(list.kind)), list.host}),
            [&] { return NoPullRequest(list); });
    }
  }
  if (workspace.has_git()) {
    // The branch is part of the key because ShowsBaseRow compares the base with it.
    place(Key({"branch", workspace.git().SerializeAsString(), workspace.branch()}),
          [&] { return BranchSection(workspace); });
  }
  if (DiffSummaryOf(workspace)) {
    place(Key({"changes", workspace.diff().SerializeAsString()}), [&] { return ChangesSection(workspace); });
  }
  for (Part& part : old) delete part.widget;
  // The embedded list is not needed once the workspace has a pull request or a stack, or there is
  // no list to show. The request is reset with it, so that a later list starts from a new widget.
  if (!list_shown && pull_request_list_) {
    delete pull_request_list_;
    list_request_.reset();
  }
}

QWidget* InspectorView::StackSection(const v1::Stack& stack, const v1::Workspace& workspace, const std::string& host) {
  Section s = NewSection(QStringLiteral("Stack"));
  // The top of the stack first.
  for (int i = stack.layers_size() - 1; i >= 0; --i) s.layout->addWidget(LayerRow(stack.layers(i), workspace, host));
  if (!stack.base_branch().empty()) {
    auto* base = new QWidget;
    QHBoxLayout* row = Row(6);
    base->setLayout(row);
    row->addWidget(Icon("arrow.triangle.branch", 11, Tint::kSecondary, base));
    row->addWidget(Elided(Shown(stack.base_branch()), Qt::ElideMiddle, 11, Tint::kSecondary, true), 1);
    s.layout->addWidget(base);
  }
  return s.widget;
}

QWidget* InspectorView::LayerRow(const v1::StackLayer& layer, const v1::Workspace& workspace, const std::string& host) {
  auto* widget = new QWidget;
  QHBoxLayout* row = Row(6);
  widget->setLayout(row);

  QLabel* dot = layer.current() ? Icon("arrowtriangle.right.fill", 8, InspectorTexts::StateTint(layer.state()), widget)
                                : Icon("circle.fill", 6, InspectorTexts::StateTint(layer.state()), widget);
  dot->setFixedWidth(10);
  dot->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  dot->setContentsMargins(0, 4, 0, 0);
  row->addWidget(dot, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QHBoxLayout* title = Row(4);
  // Collects the row's parts in reading order for one accessible name, such as "#12, ✓, needs
  // restack, feature, Open · Approved". A part added to the row needs its words added here too.
  QStringList spoken;
  const QString number = Q(InspectorTexts::LayerNumber(layer));
  spoken << number;
  title->addWidget(Text(number, 12, Tint::kPrimary, layer.current()));
  if (std::optional<Glyph> ci = InspectorTexts::CiGlyph(layer.ci())) {
    title->addWidget(Text(Q(ci->text), 12, ci->tint));
    spoken << Q(ci->text);
  }
  if (layer.needs_restack()) {
    QLabel* restack = Icon("arrow.triangle.2.circlepath", 12, Tint::kOrange, widget);
    restack->setToolTip(QStringLiteral("Needs restack"));
    restack->setAccessibleName(QStringLiteral("needs restack"));
    title->addWidget(restack);
    spoken << QStringLiteral("needs restack");
  }
  title->addStretch(1);
  texts->addLayout(title);
  const QString branch = Shown(layer.branch());
  texts->addWidget(Elided(branch, Qt::ElideMiddle, 11, Tint::kSecondary, true));
  spoken << branch;
  if (std::optional<std::string> detail = InspectorTexts::LayerDetail(layer)) {
    texts->addWidget(Text(Q(*detail), 11, Tint::kSecondary));
    spoken << Q(*detail);
  }
  row->addLayout(texts, 1);
  row->addSpacing(4);

  auto* actions = new QToolButton;
  actions->setIcon(Glyphs::Icon("ellipsis.circle", palette().color(QPalette::WindowText)));
  actions->setAutoRaise(true);
  actions->setPopupMode(QToolButton::InstantPopup);
  actions->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  actions->setAccessibleName(QStringLiteral("Layer actions"));
  auto* menu = new QMenu(actions);
  // An action is added only when it can work, so a link on another host or without https gives no
  // entry at all.
  if (std::optional<QUrl> url = InspectorModel::OpenableUrl(layer.url(), host)) {
    // The URL is copied into the handler, as are the branch and project below: the layer lives in
    // the mirror, which may be updated while this row is kept.
    menu->addAction(QStringLiteral("Open PR in Browser"), this, [this, u = *url] {
      if (open_url) open_url(u);
    });
  }
  // Left out for the layer marked current, for a merged one, and for one without a branch name to
  // hand to fix_layer.
  if (!layer.current() && layer.state() != v1::CHANGE_STATE_MERGED && !layer.branch().empty()) {
    menu->addAction(QStringLiteral("Fix This Layer in a New Workspace"), this,
                    [this, b = layer.branch(), p = workspace.project_id()] {
                      if (fix_layer) fix_layer(b, p);
                    });
  }
  if (!layer.branch().empty()) {
    // The clipboard gets the branch name as it is, not the escaped form in the label, so that it
    // can be pasted into a git command.
    menu->addAction(QStringLiteral("Copy Branch Name"), this,
                    [b = layer.branch()] { QGuiApplication::clipboard()->setText(Q(b)); });
  }
  actions->setMenu(menu);
  // The menu can be empty, for instance for a merged layer with no branch name and no link that
  // may be opened; the button is then disabled and does not pop up nothing.
  actions->setEnabled(!menu->isEmpty());
  row->addWidget(actions, 0, Qt::AlignTop);

  widget->setAccessibleName(spoken.join(QStringLiteral(", ")));
  return widget;
}

QWidget* InspectorView::PullRequestSection(const v1::ChangeRequest& pr, const v1::Workspace& workspace,
                                           const std::string& host) {
  Section s = NewSection(Q(InspectorTexts::PullRequestHeader(pr)));
  QLabel* title = Wrapping(Shown(pr.title()), 13, Tint::kPrimary, true);
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 3);  // at most three lines
  s.layout->addWidget(title);
  s.layout->addWidget(Elided(Q(InspectorTexts::Branches(pr)), Qt::ElideMiddle, 11, Tint::kSecondary, true));
  if (std::optional<std::string> facts = InspectorTexts::PullRequestFacts(pr)) {
    s.layout->addWidget(Text(Q(*facts), 11, Tint::kPrimary));
  }
  if (std::optional<std::string> drift = InspectorModel::Drift(workspace.has_git() ? &workspace.git() : nullptr)) {
    auto* line = new QWidget;
    QHBoxLayout* row = Row(4);
    line->setLayout(row);
    row->addWidget(Icon("exclamationmark.triangle", 11, Tint::kOrange, line), 0, Qt::AlignTop);
    row->addWidget(Wrapping(Q(*drift), 11, Tint::kOrange), 1);
    s.layout->addWidget(line);
  }
  const QDateTime at = now ? now() : QDateTime::currentDateTimeUtc();
  if (std::optional<std::string> updated = InspectorTexts::LastUpdated(pr, at, locale)) {
    s.layout->addWidget(Text(Q(*updated), 11, Tint::kSecondary));
  }
  QHBoxLayout* buttons = Row(8);
  QPushButton* open = SmallButton(QStringLiteral("Open PR in Browser"));
  std::optional<QUrl> url = InspectorModel::OpenableUrl(pr.url(), host);
  // The button stays in place but disabled when the link may not be opened, unlike a layer's menu,
  // where the entry is left out.
  open->setEnabled(url.has_value());
  if (url) {
    connect(open, &QPushButton::clicked, this, [this, u = *url] {
      if (open_url) open_url(u);
    });
  }
  buttons->addWidget(open);
  if (!workspace.branch().empty()) {
    QPushButton* copy = SmallButton(QStringLiteral("Copy Branch Name"));
    // The workspace's branch, not the pull request's head.
    connect(copy, &QPushButton::clicked, this,
            [b = workspace.branch()] { QGuiApplication::clipboard()->setText(Q(b)); });
    buttons->addWidget(copy);
  }
  buttons->addStretch(1);
  s.layout->addLayout(buttons);
  return s.widget;
}

QWidget* InspectorView::PullRequestList(const ProjectList& list, const v1::Workspace& workspace,
                                        const std::string& host) {
  // Without a factory there is nothing to embed; Build then falls back to NoPullRequest, which
  // treats kList like kNone.
  if (list.kind != ProjectList::Case::kList || !make_pull_request_list) return nullptr;
  PullRequestListRequest request{list.project, list.name, host, workspace.kind() == v1::WORKSPACE_KIND_CHECKOUT,
                                 scroll_};
  // While the request is equal the same widget is returned, so the list keeps its state when
  // another part of the workspace changes or when a workspace with an equal request is selected.
  // Any difference in project, name, host, checkout flag or scroll area replaces it.
  if (!pull_request_list_ || request != list_request_) {
    delete pull_request_list_;
    pull_request_list_ = make_pull_request_list(request);
    list_request_ = request;
  }
  return pull_request_list_;
}

QWidget* InspectorView::NoPullRequest(const ProjectList& list) {
  Section s = NewSection(QStringLiteral("Pull Request"));
  switch (list.kind) {
    case ProjectList::Case::kNotSetUp: {
      // list.host is raw, so it is escaped here.
      s.layout->addWidget(Wrapping("Not set up for " + Shown(list.host), 12, Tint::kPrimary));
      QHBoxLayout* buttons = Row(8);
      QPushButton* setup = SmallButton(QStringLiteral("Set Up Accounts\u2026"));
      connect(setup, &QPushButton::clicked, this, [this] {
        if (open_accounts) open_accounts();
      });
      buttons->addWidget(setup);
      buttons->addStretch(1);
      s.layout->addLayout(buttons);
      break;
    }
    case ProjectList::Case::kOff:
      s.layout->addWidget(Wrapping(QStringLiteral("Pull requests are off for this project."), 12, Tint::kSecondary));
      break;
    case ProjectList::Case::kList:  // no list to embed
    case ProjectList::Case::kNone:
      s.layout->addWidget(Text(QStringLiteral("No pull request"), 12, Tint::kSecondary));
      break;
  }
  return s.widget;
}

QWidget* InspectorView::BranchSection(const v1::Workspace& workspace) {
  Section s = NewSection(QStringLiteral("Branch"));
  const v1::GitStatus& git = workspace.git();
  // Without an upstream there are no upstream counts to show, and a row with an empty name and "↑0
  // ↓0" would read as being in step with something.
  if (!git.upstream().empty()) {
    s.layout->addWidget(CountsRow(git.upstream(), git.ahead_upstream(), git.behind_upstream()));
  }
  if (InspectorTexts::ShowsBaseRow(git, workspace.branch())) {
    s.layout->addWidget(CountsRow(git.base(), git.ahead_base(), git.behind_base()));
  }
  if (git.base_moved()) {
    s.layout->addWidget(Wrapping(QStringLiteral("The base has new commits on the forge"), 11, Tint::kSecondary));
  }
  return s.widget;
}

QWidget* InspectorView::ChangesSection(const v1::Workspace& workspace) {
  std::optional<DiffSummary> summary = DiffSummaryOf(workspace);
  // Add calls show on whatever it is given, so a null must not reach it. Build checks
  // DiffSummaryOf on the same workspace before it asks for this section.
  if (!summary) return nullptr;
  Section s = NewSection(QStringLiteral("Changes"));
  auto* line = new QWidget;
  QHBoxLayout* row = Row(4);
  line->setLayout(row);
  auto counts = [](const std::string& text, Tint tint) {
    QLabel* label = Text(Q(text), 11, tint);
    // Text always sets the proportional font, so the monospace one replaces it afterwards.
    label->setFont(Sized(11, false, true));
    return label;
  };
  row->addWidget(counts(summary->added, Tint::kGreen));
  row->addWidget(counts(summary->removed, Tint::kRed));
  QLabel* files = counts(summary->files, Tint::kSecondary);
  QPalette tertiary = files->palette();
  QColor faint = SecondaryTextColor(palette(), false);
  faint.setAlphaF(0.7f);
  tertiary.setColor(QPalette::WindowText, faint);
  files->setPalette(tertiary);
  row->addWidget(files);
  row->addStretch(1);
  line->setToolTip(PlainTip(Q(sidebar::GitMarks::DiffTooltip(workspace.diff()))));  // made visible there
  line->setAccessibleName(Q(summary->Spoken()));
  s.layout->addWidget(line);
  return s.widget;
}

// ref is passed raw: the label escapes it with Shown, and CountsSpoken does so itself. For
// "origin/main" with 1 and 2 the row shows "↑1 ↓2" and is announced as "origin/main: 1 ahead, 2
// behind".
QWidget* InspectorView::CountsRow(const std::string& ref, uint32_t ahead, uint32_t behind) {
  auto* widget = new QWidget;
  QHBoxLayout* row = Row(6);
  widget->setLayout(row);
  // The name takes all the spare width and is elided in the middle, which keeps the counts whole
  // and both the remote's prefix and the end of the branch name readable.
  row->addWidget(Elided(Shown(ref), Qt::ElideMiddle, 11, Tint::kPrimary, true), 1);
  row->addSpacing(4);
  QLabel* counts = Text(Q(InspectorTexts::Counts(ahead, behind)), 11, Tint::kSecondary);
  counts->setFont(Sized(11, false, true));
  row->addWidget(counts);
  widget->setAccessibleName(Q(InspectorTexts::CountsSpoken(ref, ahead, behind)));
  return widget;
}

}  // namespace corvane::window
