// InspectorView: the main window's right-hand panel. For the workspace
// selected in the sidebar it shows, top to bottom: the stack of pull
// requests it belongs to, its own pull request with that pull request's
// checks (or why there is none, or the project's list of open pull
// requests), its branch against its upstream and base, its changed lines,
// and a footer with a refresh button. Everything shown comes from its
// InspectorModel; with nothing selected it shows "No workspace selected".
//
//   InspectorView inspector(model, commands);
//   inspector.fix_layer = [&](auto branch, auto project) { window.FixLayer(branch, project); };
//   inspector.open_accounts = [&] { window.OpenSettings(Section::kAccounts); };
//   splitter->addWidget(&inspector);
//
// The view follows the model's signals and brings itself up to date once
// per turn of the event loop, however many changes came in that turn. It
// looks again only when the selected workspace's message, the project list
// state or the link host changed, and then makes anew only the sections
// whose inputs changed (the checks' rows are set again in place); the
// footer is updated in place; while hidden it does nothing and catches up when
// shown. Texts from outside are shown as plain text after
// VisibleText::Escape; what is copied is the raw value. Links go out only
// when InspectorModel::OpenableUrl allows them.
//
// Main thread only.
#ifndef CORVANE_WINDOW_INSPECTOR_VIEW_H_
#define CORVANE_WINDOW_INSPECTOR_VIEW_H_

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/forge_commands.h"
#include "app/Corvane/Window/inspector_model.h"
#include "corvane/v1/workspace.pb.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace corvane::window {

// What the project's pull-request list is made for.
struct PullRequestListRequest {
  std::string project;  // its id
  std::string name;     // its name, raw
  std::string host;     // the host links must point to
  bool on_checkout = false;  // the selected workspace is the project's own checkout
  QScrollArea* scroll = nullptr;  // the panel's scroll area

  bool operator==(const PullRequestListRequest&) const = default;
};

class InspectorView : public QWidget {
  Q_OBJECT

 public:
  // Both must outlive the view.
  InspectorView(InspectorModel& model, state::ForgeCommands& commands, QWidget* parent = nullptr);
  ~InspectorView() override;

  // The main window's handlers; the first two do nothing until set.
  std::function<void(const std::string& branch, const std::string& project)> fix_layer;
  std::function<void()> open_accounts;
  // Opens a link that passed OpenableUrl (QDesktopServices by default).
  std::function<void(const QUrl&)> open_url;
  // Builds the project's pull-request list for its slot. Unset: the slot
  // shows that there is no pull request.
  std::function<QWidget*(const PullRequestListRequest&)> make_pull_request_list;
  // The reference time of "Last updated …" (the system clock when unset)
  // and the locale of its words.
  std::function<QDateTime()> now;
  QLocale locale;

  // Brings the panel up to date now rather than at the next turn of the
  // event loop.
  void Sync();
  // How many times the sections were built, for tests and benchmarks.
  int builds() const { return builds_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Schedule();
  void Build(const corvane::v1::Workspace& workspace, const ProjectList& list, const std::string& host);
  void Add(std::string key, QWidget* section);
  void SyncFooter(const corvane::v1::Workspace* workspace);

  QWidget* StackSection(const corvane::v1::Stack& stack, const corvane::v1::Workspace& workspace,
                        const std::string& host);
  QWidget* LayerRow(const corvane::v1::StackLayer& layer, const corvane::v1::Workspace& workspace,
                    const std::string& host);
  QWidget* PullRequestSection(const corvane::v1::ChangeRequest& pr, const corvane::v1::Workspace& workspace,
                              const std::string& host);
  // The project's list, made or kept; null when there is none to show.
  QWidget* PullRequestList(const ProjectList& list, const corvane::v1::Workspace& workspace, const std::string& host);
  QWidget* NoPullRequest(const ProjectList& list);
  QWidget* BranchSection(const corvane::v1::Workspace& workspace);
  // None without changed lines.
  QWidget* ChangesSection(const corvane::v1::Workspace& workspace);
  QWidget* CountsRow(const std::string& ref, uint32_t ahead, uint32_t behind);

  InspectorModel& model_;
  state::ForgeCommands& commands_;
  QStackedLayout* pages_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* sections_layout_ = nullptr;
  // The sections shown, in order, each with the key of what it shows.
  struct Part {
    std::string key;
    QWidget* widget;
  };
  std::vector<Part> parts_;
  QPushButton* refresh_button_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* refresh_message_ = nullptr;
  // Kept across builds while it is asked for the same project, so that it
  // keeps its own state.
  QPointer<QWidget> pull_request_list_;
  std::optional<PullRequestListRequest> list_request_;

  std::optional<corvane::v1::Workspace> shown_;
  ProjectList shown_list_;
  std::string shown_host_;
  bool scheduled_ = false;
  int builds_ = 0;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_INSPECTOR_VIEW_H_
