// Clipboard requests of a terminal: what a surface asks of the
// application's clipboard, each an object answered exactly once.
//
//   read     a paste started by the user, or a program's OSC 52 read: the
//            application answers with the clipboard's contents (Complete)
//            or refuses (Deny);
//   confirm  content in hand that needs the user's consent first: a paste
//            holding a line break or the end-of-paste marker, or what a
//            program is about to read;
//   write    content for the clipboard, from a program's OSC 52 write; with
//            confirm set, the user is to be asked before it is stored.
//
//   surface_callbacks.on_clipboard_read = [&](ClipboardReadRequest r) {
//     r.Complete({{"text/plain", clipboard_text}}, {"text/plain"}, false);
//   };
//
// A request that is dropped unanswered is denied. Answers reach the
// surface that made the request only while it is open; after Close they do
// nothing. Requests belong to the loop's thread.
#ifndef CORVANE_VITREL_CORE_CLIPBOARD_H_
#define CORVANE_VITREL_CORE_CLIPBOARD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::vitrel {

// One clipboard item: a MIME type (compared exactly) and its bytes.
struct ClipboardContent {
  std::string mime;
  std::string data;
  bool operator==(const ClipboardContent&) const = default;
};

enum class ClipboardLocation : uint8_t {
  kStandard,   // the clipboard
  kSelection,  // the primary selection, which the application does not offer
};

// What a confirmation is about.
enum class ClipboardRequest : uint8_t {
  kPaste,         // the user's paste
  kProgramRead,   // a program wants the clipboard's text
  kList,          // a program wants to know whether the clipboard holds text
  kProgramWrite,  // a program wants to replace the clipboard
};

// Whether a program may read or write the clipboard, before any gate the
// application keeps.
enum class ClipboardAccess : uint8_t { kAllow, kAsk, kDeny };

class ClipboardReadRequest {
 public:
  // contents, available types, confirmed; or nothing for a denial.
  using Answer = std::function<void(bool granted, std::vector<ClipboardContent> contents,
                                    std::vector<std::string> available, bool confirmed)>;
  ClipboardReadRequest(ClipboardLocation location, std::vector<std::string> mimes, bool list, bool from_program,
                       Answer answer);
  ClipboardReadRequest(ClipboardReadRequest&&) noexcept;
  ClipboardReadRequest& operator=(ClipboardReadRequest&&) noexcept;
  ~ClipboardReadRequest();

  ClipboardLocation location() const { return location_; }
  // The types wanted, in order of preference.
  const std::vector<std::string>& mimes() const { return mimes_; }
  // Whether the available types are wanted as well.
  bool list() const { return list_; }
  // A program's read rather than the user's paste.
  bool from_program() const { return from_program_; }
  bool answered() const { return !answer_; }

  // confirmed: the user has already consented (or no consent is needed
  // for what the request is); false for content handed over at once,
  // which the surface may still ask to confirm. Nothing after the first
  // answer.
  void Complete(std::vector<ClipboardContent> contents, std::vector<std::string> available, bool confirmed);
  void Deny();

 private:
  ClipboardLocation location_;
  std::vector<std::string> mimes_;
  bool list_;
  bool from_program_;
  Answer answer_;
};

class ClipboardConfirmRequest {
 public:
  using Answer = std::function<void(bool granted, std::vector<ClipboardContent> contents,
                                    std::vector<std::string> available)>;
  ClipboardConfirmRequest(ClipboardRequest kind, std::vector<ClipboardContent> contents,
                          std::vector<std::string> available, Answer answer);
  ClipboardConfirmRequest(ClipboardConfirmRequest&&) noexcept;
  ClipboardConfirmRequest& operator=(ClipboardConfirmRequest&&) noexcept;
  ~ClipboardConfirmRequest();

  ClipboardRequest kind() const { return kind_; }
  const std::vector<ClipboardContent>& contents() const { return contents_; }
  const std::vector<std::string>& available() const { return available_; }
  bool answered() const { return !answer_; }

  // The user consented: carry on with these contents and types.
  void Complete(std::vector<ClipboardContent> contents, std::vector<std::string> available);
  void Deny();

 private:
  ClipboardRequest kind_;
  std::vector<ClipboardContent> contents_;
  std::vector<std::string> available_;
  Answer answer_;
};

class ClipboardWriteRequest {
 public:
  using Answer = std::function<void(bool stored)>;
  ClipboardWriteRequest(ClipboardLocation location, std::vector<ClipboardContent> contents, bool confirm,
                        Answer answer);
  ClipboardWriteRequest(ClipboardWriteRequest&&) noexcept;
  ClipboardWriteRequest& operator=(ClipboardWriteRequest&&) noexcept;
  ~ClipboardWriteRequest();

  ClipboardLocation location() const { return location_; }
  const std::vector<ClipboardContent>& contents() const { return contents_; }
  // The user is to be asked before anything is stored.
  bool confirm() const { return confirm_; }
  bool answered() const { return !answer_; }

  // Stored, or refused.
  void Complete();
  void Deny();

 private:
  ClipboardLocation location_;
  std::vector<ClipboardContent> contents_;
  bool confirm_;
  Answer answer_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_CLIPBOARD_H_
