// forge ls | set | rm: how orvikd reaches GitHub and other forges.

#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/cli/words.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/forge.client.h"

namespace corvane::cli {

namespace {

// What the flags of set parse into. owners and refs are parallel: the entries at the same index
// make one credential.
struct SetFlags {
  std::string method;
  std::string kind;
  std::vector<std::string> owners;
  std::vector<std::string> refs;
};

// The request of forge set, checked before the daemon is contacted so that
// a wrong flag never starts it.
errs::Result<v1::SetForgeHostRequest> SetRequest(const std::string& host, const SetFlags& f) {
  v1::SetForgeHostRequest req;
  req.set_host(host);
  // The match is exact: GitHub with capitals is refused, while no --kind at all means github.
  if (f.kind.empty() || f.kind == "github") {
    req.set_kind(v1::FORGE_KIND_GITHUB);
  } else if (f.kind == "gitlab") {
    req.set_kind(v1::FORGE_KIND_GITLAB);
  } else {
    return errs::New("--kind github|gitlab");
  }
  // Runs before the method checks, so a lone --owner gets this answer even without --method. It
  // also lets the checks below look at owners alone.
  if (f.owners.size() != f.refs.size()) {
    return errs::New("--owner and --ref come in pairs: give the same number of each");
  }
  if (f.method.empty()) return errs::New("--method gh|op is required");
  if (f.method == "gh") {
    if (!f.owners.empty()) return errs::New("--owner and --ref are only with --method op");
    // The kind is not weighed against the method here: gitlab with gh passes, and the daemon
    // refuses it.
    req.set_method(v1::FORGE_METHOD_GH);
    return req;
  }
  if (f.method == "op") {
    if (f.owners.empty()) return errs::New("--method op needs at least one --owner and --ref pair");
    // The flag's op is the tokens method in the request, which is why ls later shows tokens for
    // such a host.
    req.set_method(v1::FORGE_METHOD_TOKENS);
    // Pairs by position: with --owner a --ref x --owner b --ref y, a gets x and b gets y. The
    // equal sizes checked above keep refs[i] in range.
    for (size_t i = 0; i < f.owners.size(); i++) {
      v1::ForgeCredential* c = req.add_credentials();
      c->set_owner(f.owners[i]);
      c->set_op_ref(f.refs[i]);
    }
    return req;
  }
  // Any other word ends here, tokens included, although ls prints that word for a host set with
  // op.
  return errs::New("Use Corvane's Settings → Accounts for tokens and GitHub sign-in");
}

std::string StateWord(v1::ForgeHostState s) {
  return EnumWord(v1::ForgeHostState_Name(s), "FORGE_HOST_STATE_");
}

}  // namespace

void AddForgeCommand(CommandTree& tree) {
  CLI::App* group = tree.Add(tree.root(), "forge", "Manage how orvikd reaches GitHub and other forges");
  // When the group is not built, forge has no subcommands and none of the flag storage below is
  // made.
  if (!tree.Builds(group)) return;

  CLI::App* ls = tree.Add(*group, "ls", "List forge hosts and their state");
  tree.SetAction(ls, [](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::ListForgeHostsResponse resp;
    h2rpc::Status status =
        v1::ForgeServiceClient::NewStub(*conn)->ListForgeHosts(c.get(), v1::ListForgeHostsRequest(), &resp);
    if (!status.ok()) return rpc::StatusError(status);
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp);
    std::vector<std::vector<std::string>> rows;
    for (const v1::ForgeHost& h : resp.hosts()) {
      // The cells follow the header's order. Enum names lose their prefix, so FORGE_METHOD_TOKENS
      // reads as tokens.
      rows.push_back({h.host(), EnumWord(v1::ForgeKind_Name(h.kind()), "FORGE_KIND_"),
                      EnumWord(v1::ForgeMethod_Name(h.method()), "FORGE_METHOD_"), StateWord(h.state()), h.detail()});
    }
    return p.Table({"HOST", "KIND", "METHOD", "STATE", "DETAIL"}, rows);
  });

  CLI::App* set = tree.Add(*group, "set", "Set how orvikd reaches a forge host",
                           "Use the gh CLI (--method gh) or 1Password references (--method op) for a host. With op, "
                           "give one --owner and --ref op://… pair per account or organization; orvikd reads the "
                           "token when it needs one and never stores it. Tokens and GitHub sign-in are set up in "
                           "the app.");
  set->footer(
      "Examples:\n"
      "  orvik forge set github.com --method gh\n"
      "  orvik forge set github.com --method op --owner octocat --ref op://Private/GitHub/token");
  // The options write into these objects while parsing, after this function has returned. The
  // action's copies of the pointers keep them alive until it runs.
  auto host = std::make_shared<std::string>();
  auto flags = std::make_shared<SetFlags>();
  set->add_option("host", *host)->required();
  set->add_option("--method", flags->method, "gh or op");
  set->add_option("--kind", flags->kind, "github or gitlab (default github)");
  // A vector option would otherwise go on taking the words after its value: in --owner a
  // github.com --method op the host would become a second owner.
  set->add_option("--owner", flags->owners, "account or organization a token is for; repeat with --ref")
      ->allow_extra_args(false);
  set->add_option("--ref", flags->refs, "1Password reference of that owner's token, op://…; repeat with --owner")
      ->allow_extra_args(false);
  tree.SetAction(set, [host, flags](Invocation& inv) -> errs::Error {
    auto req = SetRequest(*host, *flags);
    if (!req.ok()) return req.error();
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::SetForgeHostResponse resp;
    h2rpc::Status status = v1::ForgeServiceClient::NewStub(*conn)->SetForgeHost(c.get(), *req, &resp);
    if (!status.ok()) return rpc::StatusError(status);
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp);
    // Shows the host as the daemon answered it, which may differ from what was typed:
    // Forge.Example comes back as forge.example.
    if (errs::Error err = p.Line(Visible(resp.host().host(), true) + ": " + StateWord(resp.host().state()))) return err;
    if (!resp.host().detail().empty()) return p.Line(Visible(resp.host().detail(), true));
    return {};
  });

  CLI::App* rm = tree.Add(*group, "rm", "Forget a forge host's configuration");
  auto rm_host = std::make_shared<std::string>();
  rm->add_option("host", *rm_host)->required();
  tree.SetAction(rm, [rm_host](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::RemoveForgeHostRequest req;
    req.set_host(*rm_host);
    v1::RemoveForgeHostResponse resp;
    h2rpc::Status status = v1::ForgeServiceClient::NewStub(*conn)->RemoveForgeHost(c.get(), req, &resp);
    if (!status.ok()) return rpc::StatusError(status);
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp);
    // Repeats the host as typed, escaped for the terminal, unlike set, which shows the daemon's
    // spelling.
    return p.Line("Removed " + Visible(*rm_host, true));
  });
}

}  // namespace corvane::cli
