// layout get | set | edit: a workspace's pane tree, shown and changed the
// way the app does through the daemon, which decides what an edit does.
#include <fcntl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/layout_tree.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/words.h"
#include "core/internal/protojson/protojson.h"
#include "core/internal/rpc/status.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "corvane/v1/session.client.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

namespace {

// The largest layout set reads.
constexpr size_t kMaxLayoutBytes = 1 << 20;

// Carries what a layout call hands to the printer. The flag matters to the text form alone, since
// the JSON form prints the layout message and nothing beside it.
struct Shown {
  v1::PaneLayout layout;
  bool read_only = false;
};

// The command's own call, given the workspace service and the workspace id.
using LayoutCall = std::function<errs::Result<Shown>(v1::WorkspaceServiceClient& ws, const std::string& id)>;

// Session id to status word for every session of the workspace, ended ones
// included.
errs::Result<std::map<std::string, std::string>> SessionStatuses(const Invocation& inv, const Conn& conn,
                                                                 const std::string& workspace_id) {
  CallContext c(inv.ctx);
  v1::ListSessionsRequest req;
  req.set_workspace_id(workspace_id);
  // A tab can still point at a session that has ended. Without the ended ones in the map,
  // LayoutTree would print "unknown" for such a tab instead of its last status.
  req.set_include_ended(true);
  v1::ListSessionsResponse resp;
  h2rpc::Status status = v1::SessionServiceClient::NewStub(conn)->ListSessions(c.get(), req, &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list sessions");
  std::map<std::string, std::string> out;
  for (const v1::Session& s : resp.sessions()) {
    out[s.id()] = EnumWord(v1::SessionStatus_Name(s.status()), "SESSION_STATUS_");
  }
  return out;
}

// The path get, set and edit share: connect, turn the reference into a workspace id, run the
// command's own call, print. The call runs synchronously and exactly once, so lambdas passed here
// may capture their caller's locals by reference. The first step that fails ends the command with
// its error and nothing is printed.
errs::Error WithLayout(Invocation& inv, const std::string& ref, const LayoutCall& call) {
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  auto ws = ResolveWorkspace(inv.ctx, *conn, ref, "");
  if (!ws.ok()) return ws.error();
  auto stub = v1::WorkspaceServiceClient::NewStub(*conn);
  auto shown = call(*stub, ws->id());
  if (!shown.ok()) return shown.error();
  Printer p = PrinterFor(inv);
  // JSON output returns before the sessions are listed, so it costs one request less and cannot
  // fail on that listing.
  if (p.JSON) return p.Message(shown->layout);
  auto statuses = SessionStatuses(inv, *conn, ws->id());
  if (!statuses.ok()) return statuses.error();
  std::string text;
  // The notice goes ahead of the tree and names the layout's own schema number. A stored layout
  // with schema 4 and no root, for example, prints the notice with "(schema 4)" and then "no
  // panes".
  if (shown->read_only) text = fmt::format("read-only: written by a newer Corvane (schema {})\n", shown->layout.schema());
  text += LayoutTree(shown->layout, *statuses);
  *inv.out << text;
  inv.out->flush();
  return {};
}

// Also used by set to read back what the daemon holds after a replacement. It makes its own
// CallContext, so a caller that has already spent one on another request can still call it.
errs::Result<Shown> GetLayout(const Invocation& inv, v1::WorkspaceServiceClient& ws, const std::string& id) {
  CallContext c(inv.ctx);
  v1::GetLayoutRequest req;
  req.set_workspace_id(id);
  v1::GetLayoutResponse resp;
  h2rpc::Status status = ws.GetLayout(c.get(), req, &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "get layout");
  return Shown{resp.pane_layout(), resp.read_only()};
}

// At most one byte more than kMaxLayoutBytes of the file, or of standard
// input for "" and "-".
errs::Result<std::string> ReadLayout(const Invocation& inv, const std::string& file) {
  // Holds only a descriptor opened here. The invocation's own input is used through the plain fd
  // and stays out of this object, so returning does not close it.
  sys::Fd opened;
  int fd = inv.in;
  if (!file.empty() && file != "-") {
    opened = sys::Fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened) return errs::Wrap(sys::Errno("open " + file, errno), "read layout");
    fd = opened.get();
  }
  std::string text;
  char buf[65536];
  // Reading goes one byte past the limit to tell a layout of exactly 1 MiB from a longer one. With
  // 1048576 bytes in hand, want is min(65536, 1) = 1: end of input then leaves the text
  // acceptable, while one more byte makes it 1048577, which ends the loop and is refused below. An
  // endless input therefore stops there too.
  while (text.size() <= kMaxLayoutBytes) {
    const size_t want = std::min(sizeof buf, kMaxLayoutBytes + 1 - text.size());
    auto n = sys::ReadSome(fd, buf, want);
    if (!n.ok()) return errs::Wrap(n.error(), "read layout");
    // A read of zero bytes is the end of the input. A short read is not, so the loop goes on after
    // one.
    if (*n == 0) break;
    text.append(buf, *n);
  }
  if (text.size() > kMaxLayoutBytes) return errs::New("layout is larger than 1 MiB");
  return text;
}

}  // namespace

void AddLayoutCommand(CommandTree& tree) {
  CLI::App* group = tree.Add(tree.root(), "layout", "Show and change a workspace's panes",
                             "A workspace's panes form a split tree whose leaves are tab strips of sessions. The "
                             "daemon keeps it; these commands show it and change it the way the app does.");
  // When Builds answers no, the group stays in the tree with its help text but gets no
  // subcommands, options or actions.
  if (!tree.Builds(group)) return;

  CLI::App* get = tree.Add(*group, "get", "Print the pane tree",
                           "Print the pane tree: splits with their direction and ratio, panes with their tabs, and "
                           "for each tab its id, session, session status and custom title. * marks a pane's selected "
                           "tab. With --json it prints the layout as orvik layout set reads it.");
  // CLI11 keeps a reference to the string and fills it while parsing, after this function has
  // returned. The shared pointer captured by the action keeps the string alive until then; a local
  // string would dangle. The set and edit options below follow the same pattern.
  auto get_ref = std::make_shared<std::string>();
  get->add_option("workspace", *get_ref, "workspace id or project/name")->required();
  tree.SetAction(get, [get_ref](Invocation& inv) -> errs::Error {
    return WithLayout(inv, *get_ref, [&inv](v1::WorkspaceServiceClient& ws, const std::string& id) {
      return GetLayout(inv, ws, id);
    });
  });

  CLI::App* set = tree.Add(*group, "set", "Replace the pane layout",
                           "Replace the pane layout with one read as JSON from a file, or from stdin when the file "
                           "is - or missing. Sessions left out keep running without a tab.");
  auto set_ref = std::make_shared<std::string>();
  auto set_file = std::make_shared<std::string>();
  set->add_option("workspace", *set_ref, "workspace id or project/name")->required();
  // Not required: when the argument is missing the string stays empty, which ReadLayout treats
  // like "-".
  set->add_option("file", *set_file, "JSON file, - for stdin");
  tree.SetAction(set, [set_ref, set_file](Invocation& inv) -> errs::Error {
    // Read and checked before the daemon is contacted.
    auto text = ReadLayout(inv, *set_file);
    if (!text.ok()) return text.error();
    v1::PaneLayout given;
    // Parsing is strict: a member the message does not have, such as "extra", is an error here and
    // never reaches the daemon. Whether panes, tabs and sessions fit together is left for the
    // daemon to judge.
    if (errs::Error err = protojson::Unmarshal(*text, &given)) return errs::Wrap(err, "layout is not a pane layout");
    // The return type is spelled out because one return gives an error and the other a Result,
    // which a lambda could not deduce to a single type.
    return WithLayout(inv, *set_ref, [&inv, &given](v1::WorkspaceServiceClient& ws, const std::string& id)
                                         -> errs::Result<Shown> {
      CallContext c(inv.ctx);
      v1::SetLayoutRequest req;
      req.set_workspace_id(id);
      *req.mutable_pane_layout() = given;
      v1::SetLayoutResponse resp;
      h2rpc::Status status = ws.SetLayout(c.get(), req, &resp);
      if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "set layout");
      // The response of SetLayout is not used. Asking again prints the layout as the daemon now
      // reports it, together with its read-only flag, rather than echoing the input.
      return GetLayout(inv, ws, id);
    });
  });

  CLI::App* edit = tree.Add(*group, "edit", "Apply one edit to the pane layout",
                            "Apply one LayoutEdit, given as JSON, and print the result. For example:\n"
                            "  orvik layout edit demo/feat "
                            "'{\"split\":{\"direction\":\"SPLIT_DIRECTION_VERTICAL\",\"sessionId\":\"…\"}}'\n"
                            "  orvik layout edit demo/feat '{\"focusDirection\":{\"direction\":\"DIRECTION_LEFT\"}}'\n"
                            "  orvik layout edit demo/feat '{\"toggleZoom\":{}}'");
  auto edit_ref = std::make_shared<std::string>();
  auto edit_json = std::make_shared<std::string>();
  edit->add_option("workspace", *edit_ref, "workspace id or project/name")->required();
  edit->add_option("edit-json", *edit_json, "one LayoutEdit as JSON")->required();
  tree.SetAction(edit, [edit_ref, edit_json](Invocation& inv) -> errs::Error {
    v1::LayoutEdit change;
    // As with set, malformed JSON or an unknown member ends the command before any connection is
    // made. An edit that parses but does not fit the layout is refused by the daemon, and that
    // arrives as the "edit layout" error below.
    if (errs::Error err = protojson::Unmarshal(*edit_json, &change)) return errs::Wrap(err, "edit is not a layout edit");
    return WithLayout(inv, *edit_ref, [&inv, &change](v1::WorkspaceServiceClient& ws, const std::string& id)
                                          -> errs::Result<Shown> {
      CallContext c(inv.ctx);
      v1::EditLayoutRequest req;
      req.set_workspace_id(id);
      *req.mutable_edit() = change;
      v1::EditLayoutResponse resp;
      h2rpc::Status status = ws.EditLayout(c.get(), req, &resp);
      if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "edit layout");
      // The edit response itself carries the resulting layout, so no second request is needed. The
      // flag is fixed at false, and an edit's output therefore has no read-only line.
      return Shown{resp.pane_layout(), false};
    });
  });
}

}  // namespace corvane::cli
