// project config | approve: a project's settings shown or changed, and the
// repository's scripts shown with their digests and approved.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/cli/ask.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/cli/words.h"
#include "core/internal/config/repo_file.h"
#include "core/internal/digest/digest.h"
#include "core/internal/rpc/status.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "corvane/v1/project.client.h"

namespace corvane::cli {

namespace {

// 1024 * 1024 bytes, which is 1 MiB. A file of exactly this size is still accepted.
constexpr size_t kMaxScript = 1048576;

// The values and options of one config command. The parser writes into these members by reference,
// so the struct must stay at one address from registration until the action has run; a shared
// pointer held by the action sees to that. The values alone cannot tell a flag that is missing
// from one given as empty or false, so the options are kept beside them.
struct ConfigFlags {
  std::string ref, base_branch, workspace_default, config_source, setup_file, teardown_file, agent,
      finished_reviews;
  std::vector<std::string> copy_files;
  bool allow_fork_prs = false, quick_create = false;
  // Which flags were given, by their option.
  CLI::Option *o_base = nullptr, *o_default = nullptr, *o_source = nullptr, *o_copy = nullptr,
              *o_setup = nullptr, *o_teardown = nullptr, *o_agent = nullptr, *o_fork = nullptr,
              *o_finished = nullptr, *o_quick = nullptr;
};

// Tells --setup-file "" from no --setup-file at all: both leave an empty string, but only the
// first has a count above 0. The option pointer must have been set by AddProjectConfigCommands.
bool Given(const CLI::Option* o) { return o->count() > 0; }

// Escapes text for output that is not a table, keeping its whitespace.
std::string Text(const std::string& s) { return Visible(s, true); }

// A script's text from a file: empty for an empty path, at most kMaxScript
// bytes.
errs::Result<std::string> ReadScriptFile(const std::string& path) {
  if (path.empty()) return std::string();
  sys::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return sys::Errno("open " + path, errno);
  std::string text;
  char buf[65536];
  while (text.size() <= kMaxScript) {
    // Allows one byte beyond the limit. Once text holds 1048576 bytes, want is 1: if that read
    // returns a byte the file is too large, and if it returns 0 the file fits exactly. Without the
    // extra byte, a longer file would be cut at the limit and pass for a complete one.
    size_t want = std::min(sizeof buf, kMaxScript + 1 - text.size());
    ssize_t n = sys::RetryEINTR([&] { return read(fd.get(), buf, want); });
    if (n < 0) return sys::Errno("read " + path, errno);
    // A read of 0 bytes is the end of the file.
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (text.size() > kMaxScript) return errs::Errorf("{} is larger than {} bytes", path, kMaxScript);
  return text;
}

// text without its trailing line feeds, each line indented by two blanks.
std::string Indented(const std::string& text) {
  std::string body = text;
  while (!body.empty() && body.back() == '\n') body.pop_back();
  // An empty script, or one of line feeds only, gives no lines at all, so only its label is shown.
  if (body.empty()) return "";
  std::string out;
  size_t start = 0;
  // Blank lines inside the text are kept: "a\n\nb" becomes three lines, the middle one holding
  // just the two blanks. The last line has no line feed, so end is set to the size and start then
  // passes it, which ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    out += "  " + Text(body.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

// Collects all lines in one string and prints it with a single Line call.
errs::Error ShowProject(const Printer& p, const v1::Project& project) {
  const v1::ProjectConfig& c = project.config();
  std::string copy;
  for (const std::string& f : c.copy_files()) copy += (copy.empty() ? "" : ", ") + f;
  std::string out;
  auto line = [&](const std::string& label, const std::string& value) { out += label + ":  " + Text(value) + "\n"; };
  line("name", project.name());
  line("path", project.path());
  line("git", project.is_git() ? "true" : "false");
  line("base branch", project.base_branch());
  line("workspace default", EnumWord(v1::WorkspaceKind_Name(project.workspace_default()), "WORKSPACE_KIND_"));
  line("config source", EnumWord(v1::ConfigSource_Name(project.config_source()), "CONFIG_SOURCE_"));
  line("copy files", copy);
  line("agent", c.agent());
  // A setting that is not present is shown as "no", the same as one set to false.
  line("quick create", c.has_quick_create() && c.quick_create() ? "yes" : "no");
  line("fork pull requests", project.allow_fork_pull_requests() ? "yes" : "no");
  line("finished reviews", project.finished_reviews() == v1::FINISHED_REVIEWS_ARCHIVE ? "archive" : "remove");
  // What setup and teardown hold depends on the source. For a repository project they are paths of
  // script files, as RunApprove uses them, and fit on one line next to the approval state. For
  // local settings they are the script text itself, shown indented below a label.
  if (project.config_source() == v1::CONFIG_SOURCE_REPO) {
    line("setup", c.setup());
    line("teardown", c.teardown());
    line("scripts", project.repo_scripts().approved() ? "approved" : "not approved");
  } else {
    out += "setup:\n" + Indented(c.setup());
    out += "teardown:\n" + Indented(c.teardown());
  }
  // Line adds a line feed of its own, so the last one is taken off here.
  if (!out.empty()) out.pop_back();
  return p.Line(out);
}

// Returns the project as the daemon reports it after the change. RunConfig either prints that or
// builds a second request on it.
errs::Result<v1::Project> Update(Invocation& inv, const Conn& conn, const v1::UpdateProjectRequest& req) {
  CallContext c(inv.ctx);
  v1::UpdateProjectResponse resp;
  h2rpc::Status status = v1::ProjectServiceClient::NewStub(conn)->UpdateProject(c.get(), req, &resp);
  if (!status.ok()) return rpc::StatusError(status);
  return resp.project();
}

// Works in three stages. It first checks the flag values and reads the script files, so a wrong
// word or an unreadable file ends the command before the daemon is contacted. It then connects and
// resolves the project. Finally it shows the project when no flag was given, or sends the changes
// in one or two updates.
errs::Error RunConfig(Invocation& inv, const ConfigFlags& f) {
  // These flags change fields inside the project's ProjectConfig, which is sent as one message.
  // The flags that any adds below are fields of the request itself and need no config.
  const bool edit = Given(f.o_copy) || Given(f.o_setup) || Given(f.o_teardown) || Given(f.o_agent) ||
                    Given(f.o_quick);
  const bool any = edit || Given(f.o_base) || Given(f.o_default) || Given(f.o_source) || Given(f.o_fork) ||
                   Given(f.o_finished);
  v1::UpdateProjectRequest req;
  // A field is set only when its flag was given. The tests of has_config_source further down
  // depend on that.
  if (Given(f.o_base)) req.set_base_branch(f.base_branch);
  if (Given(f.o_default)) {
    if (f.workspace_default == "checkout") {
      req.set_workspace_default(v1::WORKSPACE_KIND_CHECKOUT);
    } else if (f.workspace_default == "worktree") {
      req.set_workspace_default(v1::WORKSPACE_KIND_WORKTREE);
    } else {
      return errs::Errorf("--workspace-default {}: want checkout or worktree", strfmt::Quote(f.workspace_default));
    }
  }
  if (Given(f.o_source)) {
    if (f.config_source == "local") {
      req.set_config_source(v1::CONFIG_SOURCE_LOCAL);
    } else if (f.config_source == "repo") {
      req.set_config_source(v1::CONFIG_SOURCE_REPO);
    } else {
      return errs::Errorf("--config-source {}: want local or repo", strfmt::Quote(f.config_source));
    }
  }
  if (Given(f.o_fork)) req.set_allow_fork_pull_requests(f.allow_fork_prs);
  if (Given(f.o_finished)) {
    if (f.finished_reviews == "remove") {
      req.set_finished_reviews(v1::FINISHED_REVIEWS_REMOVE);
    } else if (f.finished_reviews == "archive") {
      req.set_finished_reviews(v1::FINISHED_REVIEWS_ARCHIVE);
    } else {
      return errs::Errorf("--finished-reviews {}: want remove or archive", strfmt::Quote(f.finished_reviews));
    }
  }
  // Empty optionals mean the flag was not given. A present but empty string, from an empty path or
  // an empty file, is a request to clear the script.
  std::optional<std::string> setup, teardown;
  if (Given(f.o_setup)) {
    auto text = ReadScriptFile(f.setup_file);
    if (!text.ok()) return errs::Errorf("--setup-file: {}", text.error());
    setup = std::move(*text);
  }
  if (Given(f.o_teardown)) {
    auto text = ReadScriptFile(f.teardown_file);
    if (!text.ok()) return errs::Errorf("--teardown-file: {}", text.error());
    teardown = std::move(*text);
  }

  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  auto project = ResolveProject(inv.ctx, *conn, f.ref);
  if (!project.ok()) return project.error();
  Printer p = PrinterFor(inv);
  // Without flags nothing is updated. The JSON form wraps the project in a GetProjectResponse, the
  // same shape as after a change.
  if (!any) {
    if (!p.JSON) return ShowProject(p, *project);
    v1::GetProjectResponse resp;
    *resp.mutable_project() = *project;
    return p.Message(resp);
  }

  req.set_id(project->id());
  v1::Project current = *project;
  if (edit) {
    // Editing settings while leaving the repository source takes two updates. The first sends the
    // switch together with the other request-level flags, and its answer replaces current. Copying
    // from the earlier project instead would carry the repository's script paths into settings
    // that hold script text. If the second update fails, the first stays in effect.
    if (current.config_source() == v1::CONFIG_SOURCE_REPO && req.has_config_source() &&
        req.config_source() == v1::CONFIG_SOURCE_LOCAL) {
      auto switched = Update(inv, *conn, req);
      if (!switched.ok()) return switched.error();
      current = std::move(*switched);
      // Starts over with only the id, so the second update carries the config and does not repeat
      // the fields already sent.
      req = v1::UpdateProjectRequest();
      req.set_id(current.id());
    }
    // Refuses edits when the project still reads from the repository, and also when the same
    // command would switch it there, as with --config-source repo --agent x on a local project.
    // After the switch above neither condition holds.
    if (current.config_source() == v1::CONFIG_SOURCE_REPO ||
        (req.has_config_source() && req.config_source() == v1::CONFIG_SOURCE_REPO)) {
      return errs::New(
          "this project reads its settings from the repository; pass --config-source local to use local settings");
    }
    // Current values are copied in first and given flags then overwrite them, so --agent alone
    // keeps the scripts and the list of copied files.
    v1::ProjectConfig* c = req.mutable_config();
    *c->mutable_copy_files() = current.config().copy_files();
    c->set_setup(current.config().setup());
    c->set_teardown(current.config().teardown());
    c->set_agent(current.config().agent());
    if (Given(f.o_copy)) {
      // The list is replaced, not extended: with a and b stored, --copy-file c leaves only c.
      c->clear_copy_files();
      for (const std::string& file : f.copy_files) c->add_copy_files(file);
    }
    if (Given(f.o_agent)) c->set_agent(f.agent);
    // Tests whether the flag was given, not whether there is text, so an empty script is written
    // too.
    if (setup) c->set_setup(*setup);
    if (teardown) c->set_teardown(*teardown);
    if (Given(f.o_quick)) c->set_quick_create(f.quick_create);
  }
  auto updated = Update(inv, *conn, req);
  if (!updated.ok()) return updated.error();
  // A successful change prints nothing in text mode.
  if (!p.JSON) return {};
  v1::GetProjectResponse resp;
  *resp.mutable_project() = std::move(*updated);
  return p.Message(resp);
}

std::string Hex(const std::string& bytes) { return digest::Sha256Hex(bytes); }

// The script as shown for approval; refused when the file no longer has
// the daemon's digest.
errs::Result<std::string> ShowScript(const std::string& root, const std::string& name, const std::string& path,
                                     const std::string& digest) {
  // An empty digest means the repository has no such script. That is shown as "none" and is not an
  // error, because the other script may still need approval.
  if (digest.empty()) return name + ": none\n\n";
  auto text = config::ReadRepoFile(root, path);
  if (!text.ok()) return errs::Errorf("read {} script: {}", name, text.error());
  // A missing file and one with different content get the same answer. The digest is taken over
  // the raw bytes, before escaping and indentation, so the text printed below belongs to the
  // digest that RunApprove sends.
  if (!*text || Hex(**text) != digest) return errs::Errorf("{} script {} changed; run again", name, Text(path));
  return name + " " + Text(path) + "  sha256 " + digest + "\n" + Indented(**text) + "\n";
}

// Lets the user approve the repository's scripts after seeing them. The daemon's digests come with
// the project, ShowScript checks the files against them, and the same digests go back in the
// request, so the approval names the versions that were shown.
errs::Error RunApprove(Invocation& inv, const std::string& ref, bool yes) {
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  auto project = ResolveProject(inv.ctx, *conn, ref);
  if (!project.ok()) return project.error();
  // Escaped once here, since it goes into both error texts and printed lines.
  const std::string name = Text(project->name());
  if (project->config_source() != v1::CONFIG_SOURCE_REPO) {
    return errs::Errorf("project {} uses local settings: nothing to approve", name);
  }
  const v1::RepoScripts& scripts = project->repo_scripts();
  // One script is enough to go on; only a project with neither is turned away.
  if (scripts.setup_sha256().empty() && scripts.teardown_sha256().empty()) {
    return errs::Errorf("project {} has no setup or teardown script in its repository: nothing to approve", name);
  }
  Printer p = PrinterFor(inv);
  // Scripts that are already approved count as success, without showing them or asking.
  if (scripts.approved()) {
    if (!p.JSON) return p.Line("Scripts of " + name + " are already approved");
    v1::GetProjectResponse resp;
    *resp.mutable_project() = *project;
    return p.Message(resp);
  }
  // Both texts are prepared before either is printed, so a teardown script that has changed stops
  // the command before the setup script appears.
  auto setup = ShowScript(project->path(), "setup", project->config().setup(), scripts.setup_sha256());
  if (!setup.ok()) return setup.error();
  auto teardown = ShowScript(project->path(), "teardown", project->config().teardown(), scripts.teardown_sha256());
  if (!teardown.ok()) return teardown.error();
  *inv.out << *setup << *teardown;
  // --yes leaves out only the question; the scripts are still printed.
  if (!yes) {
    // An error from the question ends the command before the approval is sent.
    if (errs::Error err = AskYes(inv, "Approve these scripts?")) return err;
  }
  v1::ApproveScriptsRequest req;
  req.set_project_id(project->id());
  req.set_setup_sha256(scripts.setup_sha256());
  req.set_teardown_sha256(scripts.teardown_sha256());
  v1::ApproveScriptsResponse resp;
  CallContext c(inv.ctx);
  h2rpc::Status status = v1::ProjectServiceClient::NewStub(*conn)->ApproveScripts(c.get(), req, &resp);
  if (!status.ok()) return rpc::StatusError(status);
  if (p.JSON) return p.Message(resp);
  return p.Line("Approved scripts of " + name);
}

}  // namespace

void AddProjectConfigCommands(CommandTree& tree, CLI::App& project) {
  CLI::App* cmd = tree.Add(project, "config", "Show or change a project's settings",
                           "Show a project's settings, or change them with flags. --copy-file replaces the whole "
                           "list; --setup-file and --teardown-file read the script text from a file, and an empty "
                           "path clears the script.");
  // Parser and action share this one struct, which outlives the function through the action's copy
  // of the pointer.
  auto f = std::make_shared<ConfigFlags>();
  cmd->add_option("ref", f->ref, "project id, path or name")->required();
  f->o_base = cmd->add_option("--base-branch", f->base_branch, "branch new worktrees start from");
  f->o_default =
      cmd->add_option("--workspace-default", f->workspace_default, "default workspace kind: checkout or worktree");
  f->o_source = cmd->add_option("--config-source", f->config_source, "where scripts come from: local or repo");
  // An option bound to a vector would otherwise take the arguments after it as well, so in
  // "--copy-file a app" the project reference "app" would be read as a second file. Now each use
  // takes one value.
  f->o_copy = cmd->add_option("--copy-file", f->copy_files,
                              "file copied into new worktrees; repeat for several (replaces the list)")
                  ->allow_extra_args(false);
  f->o_setup = cmd->add_option("--setup-file", f->setup_file, "file holding the setup script text; empty clears it");
  f->o_teardown =
      cmd->add_option("--teardown-file", f->teardown_file, "file holding the teardown script text; empty clears it");
  f->o_agent = cmd->add_option("--agent", f->agent, "default agent");
  // Writing --allow-fork-prs=false counts as given and carries false, so the flag can also turn
  // the setting off.
  f->o_fork = cmd->add_flag("--allow-fork-prs", f->allow_fork_prs, "allow checking out pull requests from forks");
  f->o_finished = cmd->add_option(
      "--finished-reviews", f->finished_reviews,
      "what cleanup does with review workspaces of finished pull requests: remove or archive");
  f->o_quick =
      cmd->add_flag("--quick-create", f->quick_create, "create workspaces from the app without the creation sheet");
  tree.SetAction(cmd, [f](Invocation& inv) -> errs::Error { return RunConfig(inv, *f); });

  CLI::App* approve = tree.Add(project, "approve", "Approve the setup and teardown scripts a repository ships",
                               "Show the repository's setup and teardown scripts with their hashes, ask, and "
                               "approve exactly those versions. A script that changes afterwards needs approving "
                               "again.");
  auto ref = std::make_shared<std::string>();
  auto yes = std::make_shared<bool>(false);
  approve->add_option("ref", *ref, "project id, path or name")->required();
  approve->add_flag("-y,--yes", *yes, "approve without asking");
  // The action copies both pointers, which keeps the parsed values alive until the command runs.
  tree.SetAction(approve, [ref, yes](Invocation& inv) -> errs::Error { return RunApprove(inv, *ref, *yes); });
}

}  // namespace corvane::cli
