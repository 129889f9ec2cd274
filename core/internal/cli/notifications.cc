// notifications ls | read: the notifications that sessions raised, from
// agent hooks and terminal escape sequences, kept by the daemon in memory.

#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/age.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/tree.h"
#include "core/internal/clock/time.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "corvane/v1/notification.client.h"

namespace corvane::cli {

namespace {

// Viewed is tested first, since a notification raised while its session was viewed counts as read
// too and would otherwise lose that detail. An unread one gives an empty cell.
std::string ReadWord(const v1::SessionNotification& n) {
  if (n.viewed()) return "viewed";
  if (n.read()) return "read";
  return "";
}

// The cells stand in the order of the headings passed to Table in ls. The caller passes now, so
// that all rows of one list are measured from the same instant.
std::vector<std::string> NotificationRow(const v1::SessionNotification& n, clock::Time now) {
  std::string at;
  // An unset timestamp would read as 0 seconds and show an age counted from 1970, so its cell is
  // left empty.
  if (n.has_at()) at = Age(now.Sub(rpc::FromTimestamp(n.at())));
  return {n.id(), n.session_id(), at, ReadWord(n), n.title(), n.body()};
}

}  // namespace

void AddNotificationsCommand(CommandTree& tree) {
  CLI::App* group = tree.Add(tree.root(), "notifications", "List notifications and mark them read",
                             "Notifications raised by sessions, from agent hooks and from OSC 9/777. orvikd keeps "
                             "the latest 500 in memory only; they are gone when it restarts.");
  // Has to come before the subcommands, which are added through *group.
  if (!tree.Builds(group)) return;

  CLI::App* ls = tree.Add(*group, "ls", "List unread notifications, oldest first",
                          "List unread notifications, oldest first. READ is \"read\" for one that was read and "
                          "\"viewed\" for one raised while its session was being viewed.");
  // The parser writes the flag after this function has returned and the action reads it later
  // still, so the value lives on the heap and the action's copy of the pointer keeps it alive. The
  // read command holds its options the same way.
  auto all = std::make_shared<bool>(false);
  ls->add_flag("-a,--all", *all, "include notifications that were read");
  tree.SetAction(ls, [all](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::ListNotificationsRequest req;
    req.set_include_read(*all);
    v1::ListNotificationsResponse resp;
    h2rpc::Status status = v1::NotificationServiceClient::NewStub(*conn)->ListNotifications(c.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list notifications");
    Printer p = PrinterFor(inv);
    // With JSON the response goes out whole, times included, and no rows are built.
    if (p.JSON) return p.Message(resp);
    const clock::Time now = clock::Now();
    std::vector<std::vector<std::string>> rows;
    for (const v1::SessionNotification& n : resp.notifications()) rows.push_back(NotificationRow(n, now));
    return p.Table({"ID", "SESSION", "AT", "READ", "TITLE", "BODY"}, rows);
  });

  CLI::App* read = tree.Add(*group, "read", "Mark notifications read",
                            "Mark the notifications with the given ids read, or every one with --all.");
  auto ids = std::make_shared<std::vector<std::string>>();
  auto every = std::make_shared<bool>(false);
  read->add_option("ids", *ids, "notification ids");
  read->add_flag("--all", *every, "mark every notification read");
  // Exactly one of ids and --all must be given. With neither, the test below compares true with
  // true; with both, false with false; each is refused.
  tree.SetAction(read, [ids, every](Invocation& inv) -> errs::Error {
    // Checked before the daemon is contacted, so a refusal starts nothing.
    if (ids->empty() == !*every) return errs::New("give notification ids or --all");
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::MarkNotificationsReadRequest req;
    // With --all this adds nothing, and a request without ids marks every notification. The check
    // above makes --all the one way to send such a request.
    for (const std::string& id : *ids) req.add_ids(id);
    v1::MarkNotificationsReadResponse resp;
    h2rpc::Status status = v1::NotificationServiceClient::NewStub(*conn)->MarkNotificationsRead(c.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "mark notifications read");
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp);
    // Only 1 takes the singular, so nothing marked reads "Marked 0 notifications read".
    return p.Line("Marked " + std::to_string(resp.marked()) + (resp.marked() == 1 ? " notification" : " notifications") +
                  " read");
  });
}

}  // namespace corvane::cli
