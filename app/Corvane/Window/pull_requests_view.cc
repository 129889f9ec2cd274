/*
 * Draws one project's pull-request list from its shared model and sends keys, clicks and button
 * presses back to that model or to the handlers. Control runs in a loop: input or a workspace
 * change calls the model, the lists' Changed signal queues one Sync, and Build compares what it
 * would draw with what it last drew before replacing any widgets. The view keeps no list data of
 * its own, only pointers to the current widgets, and these are valid just until the next rebuild.
 * Callbacks handed to rows therefore go through a guarded pointer and carry their own copy of the
 * pull request.
 */
#include "app/Corvane/Window/pull_requests_view.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Corvane/State/plain_tip.h"
#include "app/Corvane/Window/inspector_model.h"
#include "app/Corvane/Window/palette_follow.h"
#include "app/Corvane/Window/pull_request_parts.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using Kind = PullRequestsModel::Action::Kind;
using vitrel::VisibleText;

namespace {

constexpr int kAgeRedrawMs = 60 * 1000;

QString Shown(const std::string& s) { return QString::fromStdString(VisibleText::Escape(s)); }

// like stands in for the label's parent until it has one.
QLabel* Label(const QString& text, double size, Tint tint, QWidget* like, QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(PullRequestFont(size, weight));
  // A label without a parent counts as a window of its own, so its own palette says nothing about
  // where it will sit. Until it is placed, the tint is taken from like; the guarded pointer falls
  // back to the label if like has been deleted.
  KeepTinted(label, [tint, like = QPointer<QWidget>(like)](const QWidget* on) {
    return PullRequestTint(tint, on->parentWidget() == nullptr && on->isWindow() && like ? like.data() : on);
  });
  return label;
}

// Refresh as a link in the colours of palette; set again for each new
// palette, since a sheet keeps the colours it was given.
QString RefreshSheet(const QPalette& palette) {
  return QStringLiteral("QPushButton { border: none; padding: 0; color: %1; } QPushButton:disabled { color: %2; }")
      .arg(palette.color(QPalette::Link).name(), palette.color(QPalette::Mid).name());
}

}  // namespace

PullRequestsView::PullRequestsView(Inputs inputs, PullRequestHandlers handlers, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), handlers_(std::move(handlers)) {
  copy = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
  open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // Set before Build runs at the end of the constructor: the model may already hold an answer from
  // an earlier view, and the age line then asks for the time at once.
  now = [] { return QDateTime::currentDateTimeUtc(); };

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  QLabel* title = Label("Pull requests \u00b7 " + Shown(in_.project_name), 11, Tint::kSecondary, this, QFont::DemiBold);
  title->setToolTip(state::PlainTip(Shown(in_.project_name)));
  // With the Ignored policy the title's text width does not count as a minimum, so a long project
  // name is cut off instead of widening the column. The tooltip carries the full name.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(title, 1);
  header->addSpacing(4);
  spinner_ = Label(QStringLiteral("\u2026"), 11, Tint::kSecondary, this);
  spinner_->setAccessibleName(QStringLiteral("Loading"));
  header->addWidget(spinner_);
  refresh_ = new QPushButton(QStringLiteral("Refresh"));
  refresh_->setFlat(true);
  refresh_->setFont(PullRequestFont(11));
  refresh_->setCursor(Qt::PointingHandCursor);
  refresh_->setStyleSheet(RefreshSheet(palette()));
  connect(refresh_, &QPushButton::clicked, this, [this] {
    Model()->Load(in_.project, true, in_.commands);
  });
  header->addWidget(refresh_);
  column->addLayout(header);

  content_ = new QWidget;
  content_layout_ = new QVBoxLayout(content_);
  content_layout_->setContentsMargins(0, 0, 0, 0);
  content_layout_->setSpacing(8);
  column->addWidget(content_);

  connect(in_.lists, &PullRequestLists::Changed, this, &PullRequestsView::Schedule);
  // Taken before connecting, so the first signal is compared with the state at construction and
  // does not cause a reload by itself.
  workspace_key_ = WorkspaceKey();
  // The signal covers workspaces of other projects and changes the list does not depend on. Only a
  // different key, meaning a workspace added, removed, archived or moved to another branch, costs
  // a request.
  connect(in_.state, &state::DaemonState::WorkspacesChanged, this, [this] {
    std::string key = WorkspaceKey();
    if (key == workspace_key_) return;
    workspace_key_ = std::move(key);
    Model()->Reload(in_.project, in_.commands);
  });
  age_timer_.setInterval(kAgeRedrawMs);
  connect(&age_timer_, &QTimer::timeout, this, &PullRequestsView::SetAge);
  Build();
}

// Changes only the text of the existing line, so the minute timer never rebuilds rows or disturbs
// focus. Does nothing while there is no age line.
void PullRequestsView::SetAge() {
  PullRequestsModel* m = Model();
  if (age_ && m->response() && m->response()->has_loaded_at()) {
    QDateTime at = QDateTime::fromSecsSinceEpoch(m->response()->loaded_at().seconds(), Qt::UTC);
    age_->setText(QString::fromStdString(PullRequestsModel::AgeText(at, now())));
  }
}

// Looked up on each call; ModelFor creates the model on first use and keeps it, so the result is
// not null.
PullRequestsModel* PullRequestsView::Model() const { return in_.lists->ModelFor(in_.project); }

void PullRequestsView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && refresh_->styleSheet() != RefreshSheet(palette())) {
    refresh_->setStyleSheet(RefreshSheet(palette()));
  }
}

void PullRequestsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored, and must not trigger a request.
  if (event->spontaneous()) return;
  PullRequestsModel* m = Model();
  // Without an answer, the unforced Load is dropped once one was attempted, so a first load that
  // failed keeps its red line when the view is shown again instead of retrying each time. With an
  // answer, the old rows stay up while Reload fetches.
  if (!m->response()) {
    m->Load(in_.project, false, in_.commands);
  } else {
    m->Reload(in_.project, in_.commands);
  }
  Sync();
}

// Folds the signals of one turn into a single rebuild. The flag is cleared in Sync; if Sync is
// called directly in between, the queued call still runs but finds nothing new to draw.
void PullRequestsView::Schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  // Rebuilt on the next turn: a row may be the sender of the change.
  QMetaObject::invokeMethod(this, &PullRequestsView::Sync, Qt::QueuedConnection);
}

void PullRequestsView::Sync() {
  scheduled_ = false;
  Build();
}

QLabel* PullRequestsView::ErrorLine(const QString& text) {
  QLabel* line = Label(text, 11, Tint::kRed, this);
  line->setWordWrap(true);
  return line;
}

// Updates the header every time, then replaces everything below it only if its inputs differ from
// the last drawing. The loading state is left out of that comparison, so starting a refresh keeps
// rows, focus and scroll position.
void PullRequestsView::Build() {
  const PullRequestsModel* model = Model();
  spinner_->setVisible(model->loading());
  refresh_->setEnabled(!model->loading());

  std::vector<v1::ProjectPullRequest> shown = model->Rows();
  Drawn next{model->response().has_value(), model->response_version(), model->failure(), model->segment(),
             model->selected(), {}};
  // Workspace names come from the daemon state, not from the answer, so response_version does not
  // cover them. Collecting them here makes a renamed workspace count as a difference even when the
  // answer is the same.
  for (const v1::ProjectPullRequest& pr : shown) {
    if (!pr.workspace_id().empty()) next.workspace_names += WorkspaceName(pr.workspace_id()) + '\n';
  }
  if (drawn_ == next) return SetAge();
  drawn_ = std::move(next);

  // These point into widgets deleted just below, so they are cleared first; with list_ null, the
  // event filter also ignores whatever the old list receives while it goes.
  rows_.clear();
  list_ = nullptr;
  age_ = nullptr;
  while (QLayoutItem* item = content_layout_->takeAt(0)) {
    // takeAt hands over only the layout item; the widget stays a child of content_ and has to be
    // deleted separately.
    if (QWidget* w = item->widget()) delete w;
    delete item;
  }
  if (!model->response()) {
    if (model->failure()) {
      content_layout_->addWidget(ErrorLine(QString::fromStdString(*model->failure())));
    } else {
      content_layout_->addWidget(Label(QStringLiteral("Loading\u2026"), 11, Tint::kSecondary, this));
    }
    age_timer_.stop();
    return;
  }
  const v1::ListPullRequestsResponse& response = *model->response();
  content_layout_->addWidget(new PullRequestSegments(Model()));

  if (shown.empty()) {
    content_layout_->addWidget(Label(QStringLiteral("No pull requests"), 12, Tint::kSecondary, this));
  } else {
    list_ = new QWidget;
    list_->setObjectName("PullRequestList");
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->installEventFilter(this);
    auto* stack = new QVBoxLayout(list_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    // Read once so that all rows are given the same instant.
    const QDateTime drawn = now();
    for (const v1::ProjectPullRequest& pr : shown) {
      std::vector<PullRequestsModel::Action> actions =
          PullRequestsModel::Actions(pr, in_.on_checkout, response.checkout_blocked());
      PullRequestRow::Inputs row;
      row.pr = pr;
      row.selected = model->selected() == pr.change_request().number();
      if (!pr.workspace_id().empty()) row.workspace_name = WorkspaceName(pr.workspace_id());
      row.menu = PullRequestsModel::Menu(pr, actions);
      row.primary = PullRequestsModel::Primary(actions);
      row.url = GitHubUrl(pr);
      QPointer<PullRequestsView> self(this);
      const uint64_t number = pr.change_request().number();
      // The callbacks copy pr and number because shown is local to Build, while the row lives on
      // until a later rebuild.
      auto* r = new PullRequestRow(
          std::move(row),
          [self, pr](const PullRequestsModel::Action& a) {
            if (self) self->Perform(a, pr);
          },
          [self, number] {
            if (!self) return;
            self->Model()->SetSelected(number);
            if (self->list_) self->list_->setFocus(Qt::MouseFocusReason);
          },
          drawn);
      stack->addWidget(r);
      rows_.push_back(r);
    }
    content_layout_->addWidget(list_);
  }

  // A failed request takes precedence over an error carried in the answer, and only one line is
  // shown. Rows from the last good answer stay above it.
  if (model->failure()) {
    content_layout_->addWidget(ErrorLine(QString::fromStdString(*model->failure())));
  } else if (!response.error().empty()) {
    content_layout_->addWidget(ErrorLine(Shown(response.error())));
  }
  if (response.has_loaded_at()) {
    QDateTime at = QDateTime::fromSecsSinceEpoch(response.loaded_at().seconds(), Qt::UTC);
    age_ = Label(QString::fromStdString(PullRequestsModel::AgeText(at, now())), 11, Tint::kSecondary, this);
    content_layout_->addWidget(age_);
    age_timer_.start();
  } else {
    age_timer_.stop();
  }
  // Shown now rather than on a posted event, and the scroll area told of
  // the new height at once: otherwise the next frame comes first and
  // paints every row squashed into the old height.
  if (isVisible()) {
    for (int i = 0; i < content_layout_->count(); ++i) {
      if (QWidget* w = content_layout_->itemAt(i)->widget()) w->show();
    }
    if (in_.scroll) {
      QEvent relayout(QEvent::LayoutRequest);
      QCoreApplication::sendEvent(in_.scroll, &relayout);
    }
  }
}

bool PullRequestsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  PullRequestsModel* model = Model();
  std::vector<v1::ProjectPullRequest> shown = model->Rows();
  // Arrow keys are consumed even when the selection cannot move, so they do not travel on and
  // scroll the surrounding area.
  if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
    std::vector<uint64_t> numbers;
    for (const auto& pr : shown) numbers.push_back(pr.change_request().number());
    std::optional<uint64_t> moved =
        PullRequestsModel::Moved(model->selected(), key->key() == Qt::Key_Up ? -1 : 1, numbers);
    if (moved) {
      model->SetSelected(moved);
      if (in_.scroll) {
        // Rebuilds now, because the present rows would be deleted by the queued Sync; the loop
        // then scrolls to a row that lasts. That later Sync finds the drawing unchanged.
        Sync();
        for (PullRequestRow* r : rows_) {
          if (r->inputs().pr.change_request().number() == *moved) in_.scroll->ensureWidgetVisible(r, 0, 0);
        }
      }
    }
    return true;
  }
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    // Return is left unhandled when nothing is selected, when the selected number is not in the
    // current segment, or when the pull request has no primary action.
    if (!model->selected()) return false;
    auto it = std::find_if(shown.begin(), shown.end(),
                           [&](const auto& pr) { return pr.change_request().number() == *model->selected(); });
    if (it == shown.end()) return false;
    const std::string blocked = model->response() ? model->response()->checkout_blocked() : "";
    std::optional<PullRequestsModel::Action> primary =
        PullRequestsModel::Primary(PullRequestsModel::Actions(*it, in_.on_checkout, blocked));
    if (!primary) return false;
    v1::ProjectPullRequest pr = *it;
    Perform(*primary, pr);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void PullRequestsView::Perform(const PullRequestsModel::Action& action, const v1::ProjectPullRequest& pr) {
  switch (action.kind) {
    case Kind::kReview:
      if (handlers_.review) handlers_.review(pr, in_.project);
      break;
    case Kind::kOpenInNewWorkspace:
      if (handlers_.open) handlers_.open(pr, in_.project);
      break;
    case Kind::kCheckOutHere:
      // A blocked checkout is silently ignored here, whichever way the action was asked for, since
      // the keyboard path does not look at blocked itself.
      if (!action.blocked && handlers_.check_out) handlers_.check_out(pr, in_.project);
      break;
    case Kind::kOpenOnGitHub:
      if (std::optional<QUrl> url = GitHubUrl(pr)) open_url(*url);
      break;
    case Kind::kCopyBranch:
      copy(pr.change_request().head_branch());
      break;
    case Kind::kCopyLink:
      copy(pr.change_request().url());
      break;
    case Kind::kJump:
      if (handlers_.jump) handlers_.jump(action.workspace);
      break;
  }
}

std::optional<QUrl> PullRequestsView::GitHubUrl(const v1::ProjectPullRequest& pr) const {
  const std::string& host = pr.change_request().host().empty() ? in_.host : pr.change_request().host();
  return InspectorModel::OpenableUrl(pr.change_request().url(), host);
}

// Prefers the title, then the branch for a checkout, then the name. A checkout without a title on
// branch "main" shows as "main"; any other kind without a title shows its name. The result is raw
// text.
std::string PullRequestsView::WorkspaceName(const std::string& id) const {
  auto it = in_.state->workspaces().find(id);
  if (it == in_.state->workspaces().end()) return id;
  const v1::Workspace& w = it->second;
  if (!w.title().empty()) return w.title();
  if (w.kind() == v1::WORKSPACE_KIND_CHECKOUT && !w.branch().empty()) return w.branch();
  return w.name();
}

// Gives for instance "a1 main false\nb2 fix true" for two workspaces, the second archived. Titles
// are left out, so a rename does not cause a reload.
std::string PullRequestsView::WorkspaceKey() const {
  std::vector<std::string> lines;
  for (const auto& [id, w] : in_.state->workspaces()) {
    if (w.project_id() != in_.project) continue;
    lines.push_back(id + " " + w.branch() + " " + (w.has_archived_at() ? "true" : "false"));
  }
  // Sorted so that the key depends only on the content and not on the order in which the container
  // is walked.
  std::sort(lines.begin(), lines.end());
  std::string key;
  for (const std::string& line : lines) key += (key.empty() ? "" : "\n") + line;
  return key;
}

}  // namespace corvane::window
