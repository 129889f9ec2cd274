// SessionSurface: what stands for one session tab inside a pane: a live
// terminal, or the dead pane of a session that has ended, chosen by the
// page when it makes the surface. Over the content lie a status bar along
// the bottom edge (while files are attached, or after the terminal's
// program exited) and the find bar, hung from the top edge near the
// right, which drives the terminal's own search.
//
//   auto* s = new SessionSurface(tab.id(), tab.session_id(), new TerminalSurfaceView(&app, launch), nullptr);
//   s->on_close_tab = [=] { page->CloseTab(tab_id); };
//   s->Find();      // the page's find command
//   s->Close();     // the tab left the layout
//
// The surface owns its content from then on. When the program exits the
// terminal stays (its last screen readable) and the bar reads "Session
// ended" with "Close Tab" and "New Shell"; the switch to a dead pane is the
// page's, by making a new surface. The find bar shows without animation
// when the terminal reports an active search and hides when it reports an
// ended one, handing the keyboard back to the terminal when its field had
// it. Every outgoing action is a callback that does nothing until the
// owner sets it; focus changes do nothing without a shown window. Main
// thread only.
#ifndef CORVANE_PANES_SESSION_SURFACE_H_
#define CORVANE_PANES_SESSION_SURFACE_H_

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Corvane/Panes/dead_pane_view.h"
#include "app/Corvane/Panes/find_panel.h"
#include "app/Corvane/State/dead_pane_model.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

namespace corvane::panes {

class SessionSurface : public QWidget {
  Q_OBJECT

 public:
  // A live terminal, or the model of an ended session's dead pane; never
  // both (a terminal wins). The surface takes both over.
  SessionSurface(std::string tab_id, std::string session_id, corvane::vitrel::TerminalSurfaceView* terminal,
                 std::unique_ptr<corvane::state::DeadPaneModel> dead, QWidget* parent = nullptr);
  ~SessionSurface() override;

  const std::string& tab_id() const { return tab_id_; }
  const std::string& session_id() const { return session_id_; }
  // None for an ended session, and once deleted.
  corvane::vitrel::TerminalSurfaceView* terminal() const { return terminal_; }
  // Present exactly when the surface was made without a terminal.
  corvane::state::DeadPaneModel* dead() const { return dead_.get(); }
  DeadPaneView* dead_view() const { return dead_view_; }
  // The terminal's program exited.
  bool has_exited() const { return has_exited_; }
  // Close ran; a closed surface is never shown again.
  bool is_closed() const { return is_closed_; }

  // Uploads of pasted images or dropped files in flight. The page begins
  // one before it starts and ends it when it is over, whatever the result;
  // the count never goes below zero.
  int attaching() const { return attaching_; }
  void BeginAttach();
  void EndAttach();

  // Gives the keyboard to the content (the terminal, else the dead pane).
  void Focus();
  // The find command: starts the terminal's search, or, while it is
  // open, puts the keyboard back into the find field with its whole text
  // selected. Nothing without a terminal.
  void Find();
  // Ends the search, closes the terminal (its last screen stays) and takes
  // the surface out of its parent; it is deleted later (deleteLater), so
  // hold it in a QPointer. Once only.
  void Close();

  std::function<void()> on_close_tab;
  std::function<void()> on_new_shell;
  std::function<void()> on_resume;

  // The overlays, as the user sees them.
  FindPanel* find_panel() const { return find_panel_; }
  QWidget* bar() const { return bar_; }
  QLabel* message() const { return message_; }
  QPushButton* close_tab_button() const { return close_tab_; }
  QPushButton* new_shell_button() const { return new_shell_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  corvane::vitrel::SearchControl* Search() const;
  void UpdateBar();
  void SearchChanged(const corvane::vitrel::SearchState& state);
  void FocusFindField();
  void Place();
  bool HasWindow() const;
  static void Run(const std::function<void()>& action);

  std::string tab_id_;
  std::string session_id_;
  QPointer<corvane::vitrel::TerminalSurfaceView> terminal_;
  std::unique_ptr<corvane::state::DeadPaneModel> dead_;
  DeadPaneView* dead_view_ = nullptr;
  bool has_exited_ = false;
  bool is_closed_ = false;
  std::optional<std::string> exit_message_;
  int attaching_ = 0;

  QWidget* bar_;
  QLabel* message_;
  QPushButton* close_tab_;
  QPushButton* new_shell_;
  FindPanel* find_panel_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_SESSION_SURFACE_H_
