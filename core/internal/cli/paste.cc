// paste <session> (--file <path> | --text <text> | -): text typed into a
// session as one bracketed paste, or a file stored with the session and its
// path pasted, as the app does on paste and drop. The input is read before
// the daemon is contacted.

#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/prompt_input.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/rpc/status.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "corvane/v1/session.client.h"

namespace corvane::cli {

namespace {

// The most text a paste carries; the daemon refuses more.
constexpr size_t kMaxPasteText = 65524;

// Filled by the parser. args holds the session and perhaps a second word, which must be "-". The
// option pointers are kept because their count tells an option that was given with an empty value
// from one that was not given.
struct PasteFlags {
  std::vector<std::string> args;
  std::string file, text;
  const CLI::Option* file_flag = nullptr;
  const CLI::Option* text_flag = nullptr;
};

// The part after the last slash: "/tmp/a.png" gives "a.png", a path without a slash comes back
// whole, and one that ends in a slash gives an empty name.
std::string Base(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Checks the arguments, reads the input into data, then connects and sends it through one of two
// calls: PutAttachment for a file, Paste for text from either source.
errs::Error Paste(Invocation& inv, const PasteFlags& f) {
  const bool from_stdin = f.args.size() == 2;
  if (from_stdin && f.args[1] != "-") return errs::Errorf("unexpected argument {}", strfmt::Quote(f.args[1]));
  const bool from_file = f.file_flag->count() > 0;
  const bool from_text = f.text_flag->count() > 0;
  // Counts the sources. None gives 0, and "-" together with --text gives 2, which the parser lets
  // through because it only keeps --file and --text apart.
  if (int(from_stdin) + int(from_file) + int(from_text) != 1) {
    return errs::New("give exactly one of --file, --text or -");
  }
  std::string data;
  if (from_file) {
    auto bytes = ReadLimited(f.file, kMaxStagedFile, "16 MiB");
    if (!bytes.ok()) return bytes.error();
    data = std::move(*bytes);
  } else if (from_stdin) {
    auto bytes = sys::ReadAll(inv.in, kMaxPasteText);
    // Tested before the general failure below, so that input over the limit is answered with the
    // number of bytes allowed and not as a read error.
    if (errs::Is(bytes.error(), sys::ErrTooLarge)) return errs::Errorf("stdin is larger than {} bytes", kMaxPasteText);
    if (!bytes.ok()) return errs::Wrap(bytes.error(), "read stdin");
    data = std::move(*bytes);
  } else {
    // The length is not checked on this path; text over the limit is left for the daemon to
    // refuse.
    data = f.text;
  }

  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  // The argument may be a prefix of an id, so the requests below use the id of the session it
  // resolved to.
  auto s = ResolveSession(inv.ctx, *conn, f.args.front());
  if (!s.ok()) return s.error();
  auto stub = v1::SessionServiceClient::NewStub(*conn);
  Printer p = PrinterFor(inv);
  CallContext call(inv.ctx);
  if (from_file) {
    v1::PutAttachmentRequest req;
    req.set_session_id(s->id());
    // Only the file's own name is sent, without the folders of the path given.
    req.set_name(Base(f.file));
    req.set_data(std::move(data));
    // One call both stores the file and pastes its path, so no Paste call follows on this branch.
    req.set_paste(true);
    v1::PutAttachmentResponse resp;
    h2rpc::Status status = stub->PutAttachment(call.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "put attachment");
    if (p.JSON) return p.Message(resp);
    return p.Line(Visible(resp.path(), false));
  }
  v1::PasteRequest req;
  req.set_session_id(s->id());
  req.set_text(std::move(data));
  v1::PasteResponse resp;
  h2rpc::Status status = stub->Paste(call.get(), req, &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "paste");
  if (p.JSON) return p.Message(resp);
  // Pasted text has no result to show, so success is silent without --json, unlike a file, whose
  // stored path is printed.
  return {};
}

}  // namespace

void AddPasteCommand(CommandTree& tree) {
  const std::string limit = std::to_string(kMaxPasteText);
  CLI::App* cmd = tree.Add(
      tree.root(), "paste", "Paste text or a file into a session",
      "Paste into a session as the app does. --file stores a copy of the file (at most 16 MiB) with the session, "
      "pastes its shell-escaped path and prints the stored path; agents such as Claude Code and Codex attach a pasted "
      "image path. --text, or - to read stdin, pastes text (at most " +
          limit + " bytes) without submitting it. Control characters other than newline and tab are removed.");
  if (!tree.Builds(cmd)) return;
  auto f = std::make_shared<PasteFlags>();
  // One or two words go into the same list: the first is the session, and Paste checks that a
  // second one is "-".
  cmd->add_option("session", f->args, "session id or unique id prefix, then - to read stdin")->expected(1, 2)->required();
  CLI::Option* file =
      cmd->add_option("--file", f->file, "file to store with the session and paste as a path (at most 16 MiB)");
  CLI::Option* text = cmd->add_option("--text", f->text, "text to paste (at most " + limit + " bytes)");
  // Covers only these two options; "-" is a positional word, so Paste has to check it against
  // both.
  file->excludes(text);
  f->file_flag = file;
  f->text_flag = text;
  // The copy of the pointer keeps f alive, which the parser fills through the references bound
  // above after this function has returned.
  tree.SetAction(cmd, [f](Invocation& inv) { return Paste(inv, *f); });
}

}  // namespace corvane::cli
