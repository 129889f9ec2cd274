// ClipboardBridge: answers one terminal pane's clipboard requests (read,
// confirm, write; clipboard.h) from and into the desktop's clipboard
// (QClipboard), under the program clipboard policy (program_clipboard.h)
// and with the user's consent asked through a ClipboardPrompter.
//
//   ClipboardBridge bridge({.widget = view, .open = ..., .frontmost = ..., .user_action = ..., .label = ...});
//   callbacks.on_clipboard_read = [&](ClipboardReadRequest r) { bridge.Read(std::move(r)); };
//   input = TerminalInput(term, writer, [&] { bridge.gate().UserInput(); });
//
// Routes of a read: while the user's own action runs (a paste, a dropped
// text) every available type is served at once; a program's read right
// after the user pasted that same clipboard content (at most 10 s) is
// served at once too and left for the terminal to confirm; a program on
// its own sees only text, and only once the user allowed it in a prompt
// that the pane's gate lets through. The primary selection (X11) is read
// only for the user's own paste; a program's requests for it are refused.
// Copied files (text/uri-list with local files) read as text
// are their paths, shell-escaped and joined by spaces.
//
// Prompts never open inside the request's callback: they start on a later
// turn of the event loop and answer on a later one still. After a prompt
// the pane is looked at again: a pane that closed meanwhile gets no
// answer, and no work is left that could reach it once the bridge is
// gone. Log lines are fixed texts; no clipboard content, type or label
// is ever logged. Main thread only.
#ifndef CORVANE_VITREL_CLIPBOARD_BRIDGE_H_
#define CORVANE_VITREL_CLIPBOARD_BRIDGE_H_

#include <QClipboard>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Vitrel/Core/clipboard.h"
#include "app/Vitrel/Core/program_clipboard.h"
#include "app/Vitrel/Sources/clipboard_prompter.h"

namespace corvane::vitrel {

class ClipboardBridge : public QObject {
 public:
  // What the bridge asks of its pane; every function must be set.
  struct Pane {
    QWidget* widget = nullptr;          // prompts open over it
    std::function<bool()> open;         // the pane still has its terminal
    std::function<bool()> frontmost;    // the focused, visible pane
    std::function<bool()> user_action;  // the user's own action is running
    std::function<std::string()> label;
  };

  // prompter and clipboard must outlive the bridge.
  explicit ClipboardBridge(Pane pane, ClipboardPrompter* prompter = &ClipboardPrompter::Default(),
                           QClipboard* clipboard = nullptr);
  ~ClipboardBridge() override;
  ClipboardBridge(const ClipboardBridge&) = delete;
  ClipboardBridge& operator=(const ClipboardBridge&) = delete;

  void Read(ClipboardReadRequest request);
  void Confirm(ClipboardConfirmRequest request);
  void Write(ClipboardWriteRequest request);

  // Reset by the user's key or mouse-button press in the pane.
  ProgramClipboardGate& gate() { return gate_; }
  // While set, reads are answered with this text instead of the clipboard
  // (a dropped text pasted as the user's own paste).
  void SetDroppedText(std::optional<std::string> text) { dropped_text_ = std::move(text); }
  void SetPrompter(ClipboardPrompter* prompter) { prompter_ = prompter; }
  const std::optional<ProgramClipboard::UserPaste>& last_user_paste() const { return last_user_paste_; }

  // The clipboard's types as MIME types, in order, without repeats: copied
  // local files count as "text/plain".
  static std::vector<std::string> Mimes(const QMimeData* mime);
  // The bytes for one type; for "text/plain" the escaped paths of copied
  // local files before any text.
  static std::optional<std::string> Data(const QMimeData* mime, const std::string& type);

 private:
  using ReadPtr = std::shared_ptr<ClipboardReadRequest>;
  using ConfirmPtr = std::shared_ptr<ClipboardConfirmRequest>;

  void ReadSelection(ClipboardReadRequest request);
  void ProgramRead(const ReadPtr& request, const std::vector<ClipboardContent>& contents,
                   const std::vector<std::string>& listed);
  void RunConfirm(const ConfirmPtr& request);
  void ConfirmProgram(const ConfirmPtr& request);
  // Through the gate: a prompt of kind for text, then allow or deny;
  // nothing when the pane closed.
  void Ask(ClipboardRequest kind, const std::string& text, std::function<void()> allow, std::function<void()> deny);
  void Store(const std::vector<ClipboardContent>& items);
  // Runs work on a later turn, while the bridge exists.
  void Later(std::function<void()> work);

  Pane pane_;
  ClipboardPrompter* prompter_;
  QPointer<QClipboard> clipboard_;
  ProgramClipboardGate gate_;
  std::optional<std::string> dropped_text_;
  std::optional<std::string> allowed_program_write_;
  std::optional<ProgramClipboard::UserPaste> last_user_paste_;
  // QClipboard keeps no count of its own: the changes seen since the
  // bridge was made.
  int64_t change_count_ = 0;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CLIPBOARD_BRIDGE_H_
