// Creation of a session: the checks, the row, and the run of orvik-session.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <set>

#include "core/internal/bootid/bootid.h"
#include "core/internal/ids/ids.h"
#include "core/internal/paths/join.h"
#include "core/internal/proc/child.h"
#include "core/internal/session/supervisor/attachments.h"
#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/runtime.h"
#include "core/internal/session/supervisor/state.h"
#include "core/internal/session/supervisor/watch.h"
#include "core/internal/shellenv/capture.h"
#include "core/internal/shellenv/integrate.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/sys/error.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor {

namespace {

constexpr char kStartOnAttach[] = "--start-on-attach=30s";


// The text from the last "." after the last "/", or empty.
std::string ExtOf(std::string_view name) {
  // The directory part is cut off first, so that a dot in a folder name does not count: "a.d/file"
  // gives "", "a/b.tar.gz" gives ".gz" and ".profile" gives ".profile".
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(base.substr(dot));
}

// A copy of args with every element equal to placeholder replaced by value.
std::vector<std::string> Expand(const std::vector<std::string>& args, std::string_view placeholder,
                                const std::string& value) {
  std::vector<std::string> out = args;
  for (std::string& a : out) {
    // The comparison is against the whole element; a placeholder inside a longer argument stays as
    // it is.
    if (a == placeholder) a = value;
  }
  return out;
}

// Whether "--" comes before the first "{prompt}".
bool EndsOptions(const std::vector<std::string>& prompt_args) {
  // {"--", "{prompt}"} gives true and {"-p", "{prompt}"} false. Arguments without "{prompt}" give
  // false even if "--" is among them.
  bool dashes = false;
  for (const std::string& a : prompt_args) {
    if (a == "{prompt}") return dashes;
    if (a == "--") dashes = true;
  }
  return false;
}

// An entry without "=" is its own key, since substr with npos takes the whole string.
std::string KeyOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// env with the usable extra variables put last, in key order, replacing
// entries of the same name. Empty keys, keys with "=" and ORVIK_ keys go.
shellenv::Env WithExtra(const shellenv::Env& env, const std::map<std::string, std::string>& extra) {
  if (extra.empty()) return env;
  std::map<std::string, std::string> used;
  for (const auto& [k, v] : extra) {
    // rfind with position 0 can match at the start only, which makes it a prefix test.
    if (k.empty() || k.find('=') != std::string::npos || k.rfind("ORVIK_", 0) == 0) continue;
    used[k] = v;
  }
  shellenv::Env out;
  for (const std::string& e : env) {
    // Drops each entry of a replaced name, duplicates included: {A=1, B=2, A=3} with A=9 becomes
    // {B=2, A=9}.
    if (used.count(KeyOf(e)) == 0) out.push_back(e);
  }
  for (const auto& [k, v] : used) out.push_back(k + "=" + v);
  return out;
}

std::vector<std::string> EnvKeys(const shellenv::Env& env) {
  // The set sorts the names and removes repeated ones. Values are left out, so what is stored with
  // the session holds none of them.
  std::set<std::string> keys;
  for (const std::string& e : env) keys.insert(KeyOf(e));
  return {keys.begin(), keys.end()};
}

// The prompt with its "Attached files:" block.
errs::Result<std::string> WithAttachments(const std::string& prompt, const std::vector<std::string>& paths) {
  if (paths.empty()) return prompt;
  std::string text = prompt;
  // The blank line separates the block from the text; with attachments alone the result starts at
  // "Attached files:".
  if (!text.empty()) text += "\n\n";
  text += "Attached files:";
  for (const std::string& p : paths) text += "\n" + ShellEscape(p);
  if (text.size() > kMaxPrompt) {
    // The size is taken first because the text is wiped before the message is built.
    size_t n = text.size();
    Wipe(text);
    return errs::Errorf("{}: prompt and attachment paths of {} bytes exceed {}", ErrInvalid, n, kMaxPrompt);
  }
  return text;
}

// Runs the launching orvik-session, which exits once the detached host has
// reported ready (0) or failed (its reason on the output).
errs::Error StartHost(const ctx::Context& ctx, const std::string& bin, std::vector<std::string> args,
                      shellenv::Env env) {
  // The limit applies on top of the caller's context, so a host that does not report cannot block
  // creation for ever.
  auto [call, cancel] = ctx::WithTimeout(ctx, kStartTimeout);
  proc::Command cmd;
  cmd.args = {bin};
  cmd.args.insert(cmd.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  cmd.env = std::move(env);
  cmd.stop_signal = SIGKILL;
  cmd.wait_delay = std::chrono::seconds(1);
  proc::Outcome out = proc::Run(call, cmd);
  cancel();
  if (!out.error) return {};
  // The order of these checks decides which message the user sees: a missing program first, then
  // whatever orvik-session printed, even when it also ran out of time, then the timeout, and last
  // the bare error.
  if (errs::Is(out.error, proc::ErrNoProgram)) {
    return errs::Errorf("{}: no executable {} ({}); reinstall Corvane; orvik-session must sit next to orvik", ErrStart,
                        bin, sys::Errno("", sys::ErrnoOf(out.error)));
  }
  if (std::string said(strfmt::TrimSpace(out.out + out.err)); !said.empty()) return errs::Errorf("{}: {}", ErrStart, said);
  if (errs::Is(out.error, ctx::ErrDeadlineExceeded)) {
    return errs::Errorf("{}: no answer after {}", ErrStart, clock::FormatDuration(kStartTimeout));
  }
  return errs::Errorf("start session: {}", out.error);
}

}  // namespace

// Checks a prompt without claiming files, so it can run before anything of the session exists. It
// returns the resolved paths in the order of the attachments, or an empty list when there are
// none.
errs::Result<std::vector<std::string>> Supervisor::CheckPrompt(const std::string& role, const std::string& prompt,
                                                               const std::vector<PromptAttachment>& attachments) {
  if (prompt.size() > kMaxPrompt) {
    return errs::Errorf("{}: prompt of {} bytes exceeds {}", ErrInvalid, prompt.size(), kMaxPrompt);
  }
  // With neither text nor files there is nothing to refuse, so this passes for each role.
  if (prompt.empty() && attachments.empty()) return std::vector<std::string>{};
  if (role != "agent") return errs::Errorf("{}: only an agent session takes a prompt", ErrInvalid);
  if (attachments.empty()) return std::vector<std::string>{};
  auto paths = attachments_->Resolve(attachments);
  if (!paths.ok()) return paths.error();
  // The longest paths the claims can give staged files.
  std::vector<std::string> bound;
  for (size_t i = 0; i < attachments.size(); ++i) {
    if (attachments[i].StagedID.empty()) {
      bound.push_back((*paths)[i]);
    } else {
      bound.push_back(paths::Join({st_->c.Paths.Attachments, std::string(12, 'a'),
                                   "9223372036854775807-18446744073709551615" + ExtOf((*paths)[i])}));
    }
  }
  // Sanitized the same way as in Spawn, so that the length measured is that of the text to be
  // sent.
  std::string clean = SanitizePrompt(prompt);
  auto full = WithAttachments(clean, bound);
  Wipe(clean);
  if (!full.ok()) return full.error();
  Wipe(*full);
  return paths;
}

errs::Error Supervisor::CheckFirstPrompt(const std::string& role, const std::string& prompt,
                                         const std::vector<PromptAttachment>& attachments) {
  auto paths = CheckPrompt(role, prompt, attachments);
  if (!paths.ok()) return paths.error();
  for (size_t i = 0; i < attachments.size(); ++i) {
    // Attachments that were not staged keep their times. paths and attachments run in parallel, so
    // index i means the same file in both.
    if (attachments[i].StagedID.empty()) continue;
    const std::string& file = (*paths)[i];
    std::string dir = file.substr(0, file.rfind('/'));
    for (const std::string& p : {file, dir}) {
      // A null time argument sets both timestamps to now, and AT_SYMLINK_NOFOLLOW applies that to
      // a link itself, not its target. A file or folder that has gone is reported here, before a
      // session is created.
      if (utimensat(AT_FDCWD, p.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
        return errs::Errorf("staged attachment: {}", sys::Errno("touch " + p, errno));
      }
    }
  }
  return {};
}

errs::Result<corvane::v1::Session> Supervisor::Create(const ctx::Context& ctx, const CreateRequest& req) {
  return Spawn(ctx, req, nullptr);
}

// Creates a session in three stages. Up to the row, each check can simply return. From the row
// until the host has started, a failure has to run undo. After that the session exists, and
// failures of side records are just logged. spec is null for a plain creation and set for a
// restore.
errs::Result<corvane::v1::Session> Supervisor::Spawn(const ctx::Context& ctx, const CreateRequest& req,
                                            const RestoreSpec* spec) {
  if (auto checked = CheckPrompt(req.Role, req.Prompt, req.Attachments); !checked.ok()) return checked.error();

  workspace::SessionAdmission::ReleaseFunc release;
  if (st_->c.Workspaces != nullptr) {
    auto admitted = st_->c.Workspaces->BeginSession(ctx, req.WorkspaceID, req.Role == "shell");
    if (!admitted.ok()) return admitted.error();
    release = *admitted;
  }
  // Covers all the returns below, so the admission lasts until the session is under watch or has
  // been given up. Without a Workspaces hook release is empty.
  sync::Deferred end_admission([&] {
    if (release) release();
  });

  auto ws = st_->c.Store->Workspaces().Workspace(ctx, req.WorkspaceID);
  if (!ws.ok()) return ws.error();

  // The command and, for a configured agent, its table entry.
  std::vector<std::string> command;
  std::string agent_kind;
  // Stays empty when the request brings its own command. The agent's session id and prompt
  // arguments are then not added, and a prompt is typed in after the start.
  config::Agent entry;
  if (req.Role == "agent") {
    auto project = st_->c.Store->Projects().Project(ctx, ws->ProjectID);
    if (!project.ok()) return project.error();
    if (st_->c.ResolveAgent) {
      agent_kind = st_->c.ResolveAgent(req.AgentKind, *project);
    } else {
      agent_kind = !req.AgentKind.empty() ? req.AgentKind : "claude";
    }
    if (!req.Command.empty()) {
      command = req.Command;
    } else {
      auto it = st_->c.User.Agents.find(agent_kind);
      if (it == st_->c.User.Agents.end() || it->second.Command.empty()) {
        return errs::Errorf("{}: unknown agent {}", ErrInvalid, strfmt::Quote(agent_kind));
      }
      entry = it->second;
      command = entry.Command;
    }
  } else if (req.Role == "shell") {
    if (!req.Command.empty()) {
      command = req.Command;
    } else {
      command = {st_->c.LoginShell ? st_->c.LoginShell(ctx) : shellenv::LoginShell(ctx), "-l"};
    }
  } else if (req.Role == "server") {
    if (req.Command.empty()) return errs::Errorf("{}: a server session needs a command", ErrInvalid);
    command = req.Command;
  } else {
    return errs::Errorf("{}: unknown role {}", ErrInvalid, strfmt::Quote(req.Role));
  }

  std::string agent_session_id;
  if (spec != nullptr && !spec->AgentSessionID.empty()) {
    // A resumed conversation keeps its id; otherwise an agent with SessionIDArgs gets a new UUID,
    // passed on its command line. An agent with neither has no id, and none is recorded.
    agent_session_id = spec->AgentSessionID;  // the resume command names it
  } else if (!entry.SessionIDArgs.empty()) {
    agent_session_id = ids::NewUUID();
    for (std::string& a : Expand(entry.SessionIDArgs, "{session_id}", agent_session_id)) command.push_back(std::move(a));
  }

  std::string prompt = SanitizePrompt(req.Prompt);
  // Refers to the variable and not to its present text, so it also wipes the longer prompt that
  // replaces it once attachments are added.
  sync::Deferred wipe_prompt([&] { Wipe(prompt); });
  // As an argument, such a prompt could be read as an option of the agent. A typed prompt has no
  // such problem, and one made of attachments alone starts with "Attached files:".
  if (!entry.PromptArgs.empty() && !prompt.empty() && prompt[0] == '-' && !EndsOptions(entry.PromptArgs)) {
    return errs::Errorf("{}: a prompt starting with \"-\" needs \"--\" before {{prompt}} in the prompt_args of agent {}",
                        ErrInvalid, strfmt::Quote(agent_kind));
  }

  const std::string cwd = spec != nullptr && !spec->Cwd.empty() ? spec->Cwd : CwdFrom(ctx, req.CWDFrom, *ws);

  const std::string id = ids::New();
  shellenv::Env env;
  if (st_->c.SessionEnv) {
    auto built = st_->c.SessionEnv(ctx, id, *ws);
    if (!built.ok()) return errs::Errorf("session environment: {}", built.error());
    env = std::move(*built);
  } else {
    env = shellenv::Build({}, {}, {.session = id, .workspace = ws->ID, .project = ws->ProjectID,
                                   .workspace_path = ws->Path});
  }
  const uint16_t cols = req.Cols == 0 ? kDefaultCols : req.Cols;
  const uint16_t rows = req.Rows == 0 ? kDefaultRows : req.Rows;
  // Applied before the shell integration, which therefore works on the final values.
  env = WithExtra(env, req.Env);

  // command is what the row records; program is what runs. Integration changes and the prompt go
  // into program alone, so the prompt does not reach the store.
  std::vector<std::string> program = command;
  // A shell with a command of its own is started as requested, without integration.
  if (req.Role == "shell" && req.Command.empty() && st_->c.ShellIntegrationEnabled && st_->c.ShellIntegrationEnabled()) {
    shellenv::Integration in = shellenv::Integrate(program, env, st_->c.ShellIntegration, "cursor:blink,title");
    program = std::move(in.argv);
    env = std::move(in.env);
  }

  auto boot = bootid::Current();
  if (!boot.ok()) return errs::Errorf("boot id: {}", boot.error());

  store::Session row;
  row.ID = id;
  row.WorkspaceID = ws->ID;
  row.Role = req.Role;
  row.AgentKind = agent_kind;
  row.Command = command;
  row.Cwd = cwd;
  row.EnvKeys = EnvKeys(env);
  row.Status = "starting";
  row.AgentSessionID = agent_session_id;
  // After a reboot the host cannot be alive. The stored boot id lets Rediscover mark such a row
  // lost without contacting anything.
  row.BootID = *boot;
  row.LoginSession = bootid::LoginSession();
  row.CreatedAt = NowMilli();
  if (spec != nullptr) {
    row.RestoreOutcome = spec->Outcome;
    // Stores the new row together with the claim on the old one. If another restore was faster,
    // ErrAlreadyRestored comes back before a host has been started.
    if (errs::Error err = st_->c.Store->Sessions().CreateRestoredSession(ctx, row, spec->Replaces)) return err;
  } else if (errs::Error err = st_->c.Store->Sessions().CreateSession(ctx, row)) {
    return err;
  }

  // From here a failure takes back everything of the session.
  const ctx::Context keep = ctx::WithoutCancel(ctx);
  Attachments::Moved moved;
  auto undo = [&] {
    // Claimed files are given back before the session's attachments are removed; the other way
    // round they could be deleted with them.
    attachments_->Unclaim(moved);
    attachments_->Remove(id);
    if (errs::Error err = st_->c.Store->Sessions().DeleteSession(keep, id)) {
      st_->log.Error("remove record of failed session", {{"session", id}, {"err", err}});
    }
    if (spec == nullptr) return;
    // Without this the old session would keep pointing at a replacement that no longer exists and
    // could not be restored again.
    if (errs::Error err = st_->c.Store->Sessions().ClearRestoredTo(keep, spec->Replaces, id)) {
      st_->log.Error("release restore claim", {{"session", spec->Replaces}, {"err", err}});
    }
  };

  size_t attachments = 0;
  if (!req.Attachments.empty()) {
    std::vector<std::string> paths;
    if (errs::Error err = attachments_->Claim(id, req.Attachments, &paths, &moved)) {
      undo();
      return err;
    }
    attachments = paths.size();
    // The claim has settled the final paths, so the text is built again with them, and its length
    // is checked once more.
    auto full = WithAttachments(prompt, paths);
    if (!full.ok()) {
      undo();
      return full.error();
    }
    // The short text is wiped before the assignment, which could otherwise leave it behind in
    // released memory.
    Wipe(prompt);
    prompt = std::move(*full);
  }

  std::string held;
  if (!prompt.empty()) {
    if (!entry.PromptArgs.empty()) {
      for (std::string& a : Expand(entry.PromptArgs, "{prompt}", prompt)) program.push_back(std::move(a));
    } else {
      // An agent without prompt arguments cannot take the text on its command line, so the watch
      // gets it to type in later.
      held = prompt;
    }
  }

  // Everything before "--" is for orvik-session, everything after it is the program. The labels
  // stay with the host, which is how Rediscover can adopt one that has no row.
  std::vector<std::string> args = {"-id",   id,
                                   "-run-dir", st_->c.Paths.Run,
                                   "-cwd",  cwd,
                                   "-cols", std::to_string(cols),
                                   "-rows", std::to_string(rows),
                                   "-scrollback-bytes", std::to_string(st_->c.User.ScrollbackBytes),
                                   "-label", "workspace=" + ws->ID,
                                   "-label", "project=" + ws->ProjectID,
                                   "-label", "role=" + req.Role,
                                   "-label", "agent=" + agent_kind};
  if (req.StartOnAttach) args.push_back(kStartOnAttach);
  args.push_back("--");
  args.insert(args.end(), program.begin(), program.end());
  errs::Error started = StartHost(keep, st_->c.SessionBin, std::move(args), env);
  // The arguments may contain the prompt and are not needed again, whether or not the start
  // succeeded.
  for (std::string& a : program) Wipe(a);
  if (started) {
    Wipe(held);
    undo();
    return started;
  }

  // Without a slash rfind gives npos, and adding 1 wraps it to 0: "sleep" stays "sleep" and
  // "/bin/sh" becomes "sh". The log gets this name and no arguments.
  std::string name = command.empty() ? "" : command[0].substr(command[0].rfind('/') + 1);
  st_->log.Info("session started", {{"session", id},
                                {"workspace", ws->ID},
                                {"role", req.Role},
                                {"program", name},
                                {"env_keys", static_cast<int64_t>(env.size())},
                                {"attachments", static_cast<int64_t>(attachments)}});
  // A session with its own command, a resumed agent included, does not change the project's last
  // agent.
  if (req.Role == "agent" && req.Command.empty()) {
    if (errs::Error err = st_->c.Store->Projects().SetLastAgent(keep, ws->ProjectID, agent_kind)) {
      st_->log.Warn("record last agent", {{"project", ws->ProjectID}, {"err", err}});
    }
  }
  if (!agent_session_id.empty()) {
    if (errs::Error err = st_->c.Store->AgentSessions().RecordAgentSession(keep, ws->ID, agent_kind, agent_session_id, row.CreatedAt)) {
      st_->log.Warn("record agent session", {{"session", id}, {"err", err}});
    }
  }
  st_->PublishChanged(row, /*durable=*/true);
  // The last argument marks a resumed session, whose quick failure ResumeFailed looks for. A
  // "fresh_after_failed_resume" session is not marked, so one failed resume leads to one fallback
  // and not to a chain.
  watch_->Start(id, std::move(held), spec != nullptr && spec->Outcome == "resumed");
  return st_->ToProto(row);
}

}  // namespace corvane::session::supervisor
