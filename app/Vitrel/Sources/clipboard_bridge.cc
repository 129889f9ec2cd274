/*
 * Answers a pane's read, confirm and write requests from a QClipboard. A read is either completed
 * or refused within the call, or, when a program makes it on its own, handed to ProgramRead on a
 * later turn. Confirm requests always wait for a later turn, and so do writes that need consent.
 * Requests that outlive their call move into shared pointers, and program prompts pass through
 * Ask, which wraps them in the gate. Text the user approved for writing is kept only while the
 * confirmed request completes, so that a Write made during that call can be matched against it.
 */
#include "app/Vitrel/Sources/clipboard_bridge.h"

#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/Vitrel/Core/shell_escape.h"
#include "app/Vitrel/Sources/clipboard_prompt.h"
#include "app/Vitrel/Sources/terminal_log.h"

namespace corvane::vitrel {
namespace {

constexpr const char* kNoText = "program clipboard write denied: it carries no text";
const std::string kPlain = "text/plain";

// The paths of the copied local files, none when there are none.
std::optional<std::string> CopiedFiles(const QMimeData* mime) {
  if (!mime->hasUrls()) return std::nullopt;
  std::string paths;
  bool any = false;
  for (const QUrl& url : mime->urls()) {
    // Remote links are passed over; when no local file is left the result is none, and Data falls
    // back to the clipboard's text.
    if (!url.isLocalFile()) continue;
    if (any) paths += ' ';
    paths += ShellEscape(url.toLocalFile().toStdString());
    any = true;
  }
  if (!any) return std::nullopt;
  return paths;
}

// The text of the first "text/plain" content, when it is UTF-8.
std::string PlainText(const std::vector<ClipboardContent>& contents) {
  // The first text/plain entry decides: if Text gives none for it the result is empty, and later
  // entries are not tried.
  for (const ClipboardContent& c : contents) {
    if (c.mime != kPlain) continue;
    std::optional<std::string> text = ProgramClipboard::Text({c});
    return text ? std::move(*text) : std::string();
  }
  return {};
}

}  // namespace

ClipboardBridge::ClipboardBridge(Pane pane, ClipboardPrompter* prompter, QClipboard* clipboard)
    : pane_(std::move(pane)), prompter_(prompter),
      clipboard_(clipboard != nullptr ? clipboard : QGuiApplication::clipboard()) {
  // Read passes this count on when it chooses a route and records a paste, so that a changed
  // clipboard can be told from the one the user pasted.
  if (clipboard_) connect(clipboard_, &QClipboard::dataChanged, this, [this] { ++change_count_; });
}

ClipboardBridge::~ClipboardBridge() = default;

std::vector<std::string> ClipboardBridge::Mimes(const QMimeData* mime) {
  std::vector<std::string> out;
  if (mime == nullptr) return out;
  auto add = [&](std::string type) {
    if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(std::move(type));
  };
  bool files = CopiedFiles(mime).has_value();
  for (const QString& format : mime->formats()) {
    // A file copy offering text/uri-list and text/plain yields a single text/plain, at the place
    // of whichever came first. Without local files the list keeps its own type.
    if (files && format == QLatin1String("text/uri-list")) {
      add(kPlain);
    } else {
      add(format.toStdString());
    }
  }
  return out;
}

std::optional<std::string> ClipboardBridge::Data(const QMimeData* mime, const std::string& type) {
  if (mime == nullptr) return std::nullopt;
  if (type == kPlain) {
    // Goes before the plain text, to agree with Mimes, which lists local files as text/plain.
    if (std::optional<std::string> files = CopiedFiles(mime)) return files;
    if (mime->hasText()) return mime->text().toStdString();
    return std::nullopt;
  }
  QString format = QString::fromStdString(type);
  // Tells a missing type, which gives none, from one that is present but empty.
  if (!mime->hasFormat(format)) return std::nullopt;
  return mime->data(format).toStdString();
}

void ClipboardBridge::Read(ClipboardReadRequest request) {
  if (clipboard_.isNull() || !pane_.open()) {
    request.Deny();
    return;
  }
  if (request.location() == ClipboardLocation::kSelection) {
    ReadSelection(std::move(request));
    return;
  }
  auto now = ProgramClipboard::Clock::now();
  bool dropped = dropped_text_.has_value();
  // The route is worked out from the previous paste record, so it has to be found before the next
  // line replaces that record. Both use the same instant.
  ProgramClipboard::Route route =
      ProgramClipboard::RouteFor(pane_.user_action(), last_user_paste_, change_count_, now);
  last_user_paste_ = ProgramClipboard::NextPasteRecord(route, dropped, last_user_paste_, change_count_, now);

  // A dropped text stands in for the whole clipboard, which is then not read at all: text/plain is
  // the one type on offer.
  const QMimeData* mime = dropped ? nullptr : clipboard_->mimeData(QClipboard::Clipboard);
  std::vector<std::string> available = dropped ? std::vector<std::string>{kPlain} : Mimes(mime);
  // Captures locals by reference, so it is good only during this call.
  ProgramClipboard::Data data = [&](const std::string& type) -> std::optional<std::string> {
    if (!dropped) return Data(mime, type);
    if (type == kPlain) return *dropped_text_;
    return std::nullopt;
  };
  auto [contents, listed] = ProgramClipboard::Serve(request.mimes(), route, request.list(), available, data);
  // A request that also asks for the list of types is still answered when no content matches.
  if (contents.empty() && !request.list()) {
    request.Deny();
    return;
  }
  if (route == ProgramClipboard::Route::kProgram && !contents.empty()) {
    // std::function needs callables that can be copied; the shared pointer lets the allow and deny
    // callbacks hold the same request. The contents were fetched above, so a clipboard change
    // while the prompt is open does not alter what gets shared.
    auto held = std::make_shared<ClipboardReadRequest>(std::move(request));
    Later([this, held, contents = std::move(contents), listed = std::move(listed)] {
      ProgramRead(held, contents, listed);
    });
    return;
  }
  request.Complete(std::move(contents), std::move(listed), false);
}

// Only the user's own paste reads the selection: a program never does,
// and the clipboard's paste record stays as it was.
void ClipboardBridge::ReadSelection(ClipboardReadRequest request) {
  // supportsSelection is false on platforms without a primary selection.
  if (request.from_program() || !pane_.user_action() || !clipboard_->supportsSelection()) {
    request.Deny();
    return;
  }
  const QMimeData* mime = clipboard_->mimeData(QClipboard::Selection);
  auto [contents, listed] = ProgramClipboard::Serve(
      request.mimes(), ProgramClipboard::Route::kUser, request.list(), Mimes(mime),
      [mime](const std::string& type) { return Data(mime, type); });
  if (contents.empty() && !request.list()) {
    request.Deny();
    return;
  }
  request.Complete(std::move(contents), std::move(listed), false);
}

void ClipboardBridge::ProgramRead(const ReadPtr& request, const std::vector<ClipboardContent>& contents,
                                  const std::vector<std::string>& listed) {
  // Narrowed before the prompt, so that the text shown and the contents handed over come from the
  // same set.
  std::vector<ClipboardContent> shared = ProgramClipboard::Shared(contents);
  // With nothing to share there is nothing to ask: the program gets only the listing, without a
  // prompt.
  if (shared.empty()) {
    if (pane_.open()) request->Complete({}, ProgramClipboard::Listing(listed), true);
    return;
  }
  std::string text = ProgramClipboard::Text(shared).value_or("");
  Ask(
      ClipboardRequest::kProgramRead, text,
      [this, request, shared, listed] {
        request->Complete(shared, ProgramClipboard::Listing(listed), true);
        allowed_program_write_.reset();
      },
      [request] { request->Deny(); });
}

void ClipboardBridge::Confirm(ClipboardConfirmRequest request) {
  auto held = std::make_shared<ClipboardConfirmRequest>(std::move(request));
  Later([this, held] { RunConfirm(held); });
}

void ClipboardBridge::RunConfirm(const ConfirmPtr& request) {
  switch (request->kind()) {
    case ClipboardRequest::kPaste: {
      // The user's own paste: asked without the gate, which it neither
      // consults nor changes.
      if (!pane_.open()) return;
      ClipboardPrompt prompt = ClipboardPrompt::For(ClipboardRequest::kPaste, PlainText(request->contents()),
                                                    pane_.label());
      QPointer<ClipboardBridge> self(this);
      prompter_->Ask(pane_.widget, prompt, [self, request](bool consent) {
        // Looked at when the answer comes, not when the prompt opened. The null test has to come
        // first, since the pane is reached through self.
        if (self.isNull() || !self->pane_.open()) return;
        if (consent) {
          // The user's own paste gets the full contents, not the set narrowed by Shared that
          // ConfirmProgram hands out.
          request->Complete(request->contents(), request->available());
        } else {
          request->Deny();
        }
      });
      return;
    }
    case ClipboardRequest::kProgramWrite:
      // Refused before any prompt, as there would be no text to show the user.
      if (!ProgramClipboard::Text(request->contents())) {
        qCInfo(TerminalLog, "%s", kNoText);
        request->Deny();
        return;
      }
      break;
    case ClipboardRequest::kProgramRead:
      if (ProgramClipboard::Shared(request->contents()).empty()) {
        if (pane_.open()) request->Complete({}, ProgramClipboard::Listing(request->available()));
        return;
      }
      break;
    // Has no early answer, so it goes to the prompt even when its contents are empty.
    case ClipboardRequest::kList:
      break;
  }
  ConfirmProgram(request);
}

void ClipboardBridge::ConfirmProgram(const ConfirmPtr& request) {
  std::vector<ClipboardContent> shared = ProgramClipboard::Shared(request->contents());
  std::string text = ProgramClipboard::Text(shared).value_or("");
  ClipboardRequest kind = request->kind();
  Ask(
      kind, text,
      [this, request, shared, text, kind] {
        // If the user allows writing "ls", the member holds "ls" just while Complete runs, and a
        // Write made within that call passes it to ItemsToStore. The reset after it keeps the
        // approval from covering later writes.
        if (kind == ClipboardRequest::kProgramWrite) allowed_program_write_ = text;
        request->Complete(shared, ProgramClipboard::Listing(request->available()));
        allowed_program_write_.reset();
      },
      [request] { request->Deny(); });
}

void ClipboardBridge::Write(ClipboardWriteRequest request) {
  if (request.location() != ClipboardLocation::kStandard || clipboard_.isNull()) {
    request.Deny();
    return;
  }
  if (request.confirm()) {
    // The text is taken before the prompt, and the same string is both shown and handed to
    // ItemsToStore, so what is stored is tied to what the user saw.
    std::optional<std::string> text = ProgramClipboard::Text(request.contents());
    if (!text) {
      qCInfo(TerminalLog, "%s", kNoText);
      request.Deny();
      return;
    }
    auto held = std::make_shared<ClipboardWriteRequest>(std::move(request));
    Later([this, held, text = std::move(*text)] {
      Ask(
          ClipboardRequest::kProgramWrite, text,
          [this, held, text] {
            Store(ProgramClipboard::ItemsToStore(held->contents(), text, false));
            held->Complete();
          },
          [held] { held->Deny(); });
    });
    return;
  }
  // Without a prompt, a write rests on text approved a moment ago or on the user's own running
  // action; no items means it is refused.
  std::vector<ClipboardContent> items =
      ProgramClipboard::ItemsToStore(request.contents(), allowed_program_write_, pane_.user_action());
  if (items.empty()) {
    qCInfo(TerminalLog, "%s", kNoText);
    request.Deny();
    return;
  }
  Store(items);
  request.Complete();
}

void ClipboardBridge::Ask(ClipboardRequest kind, const std::string& text, std::function<void()> allow,
                          std::function<void()> deny) {
  // When Begin returns true no prompt opens; it is given deny so that it can refuse the request
  // itself.
  if (gate_.Begin(pane_.open, pane_.frontmost, deny)) return;
  ClipboardPrompt prompt = ClipboardPrompt::For(kind, text, pane_.label());
  QPointer<ClipboardBridge> self(this);
  prompter_->Ask(pane_.widget, prompt, [self, allow = std::move(allow), deny = std::move(deny)](bool consent) {
    // The allow callbacks hold a bare pointer to the bridge, so neither callback may run once it
    // is gone. Finish gets the pane's state as it is now, not as it was when the prompt opened.
    if (self.isNull()) return;
    self->gate_.Finish(self->pane_.open(), consent, allow, deny);
  });
}

void ClipboardBridge::Store(const std::vector<ClipboardContent>& items) {
  // One object carries all the items, as each setMimeData call replaces the whole clipboard. The
  // clipboard takes ownership, so it is not deleted here.
  auto* mime = new QMimeData;
  for (const ClipboardContent& item : items) {
    mime->setData(QString::fromStdString(item.mime), QByteArray::fromStdString(item.data));
  }
  clipboard_->setMimeData(mime, QClipboard::Clipboard);
}

// Passing this as the timer's context drops the work if the bridge is destroyed first, which is
// why callers may capture a bare this.
void ClipboardBridge::Later(std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); }

}  // namespace corvane::vitrel
