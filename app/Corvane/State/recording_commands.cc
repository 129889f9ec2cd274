/*
 * Takes the commands meant for the daemon without needing one: each call is written down and
 * answered with a future that stays open. Every command goes through Record, or through RecordDone
 * when there is no value to give back, and both append one entry to calls_ and one to pending_, so
 * an index means the same call in both. Whoever drives it looks at the calls, then settles them by
 * index, in any order, with Answer or Fail.
 */
#include "app/Corvane/State/recording_commands.h"

namespace corvane::state {

namespace v1 = corvane::v1;

namespace {

// Needed for plain bools: without it Text(force) would convert to std::optional<bool>, and the
// overload for that would call itself without end.
std::string Text(bool b) { return b ? "true" : "false"; }
// A missing value still gets a word of its own, so it differs from an empty string and later
// arguments keep their places.
std::string Text(const std::optional<std::string>& s) { return s ? *s : "<none>"; }
std::string Text(const std::optional<bool>& b) { return b ? Text(*b) : "<none>"; }

}  // namespace

// args holds the parts of a call that read well as text, and request a whole message, if there is
// one. The returned future gets a T or an error once Answer or Fail reaches this call.
template <typename T>
Reply<T> RecordingCommands::Record(std::string name, std::vector<std::string> args, std::any request) {
  // A QPromise can only be moved, and both closures below need it, so they share it. They also
  // keep it alive: a QPromise destroyed before finish() cancels its future.
  auto promise = std::make_shared<QPromise<errs::Result<T>>>();
  promise->start();
  calls_.push_back(Call{std::move(name), std::move(args), std::move(request)});
  Pending p;
  p.answer = [promise](std::any value) {
    // any_cast wants the exact type and converts nothing. A call that replies with std::string
    // takes std::string("x") but not the literal "x", which arrives as a const char*. A refusal
    // leaves the promise untouched.
    const T* v = std::any_cast<T>(&value);
    if (v == nullptr) return false;
    promise->addResult(errs::Result<T>(*v));
    promise->finish();
    return true;
  };
  p.fail = [promise](errs::Error err) {
    promise->addResult(errs::Result<T>(std::move(err)));
    promise->finish();
  };
  pending_.push_back(std::move(p));
  return promise->future();
}

Done RecordingCommands::RecordDone(std::string name, std::vector<std::string> args, std::any request) {
  auto promise = std::make_shared<QPromise<errs::Error>>();
  promise->start();
  calls_.push_back(Call{std::move(name), std::move(args), std::move(request)});
  Pending p;
  p.answer = [promise](std::any value) {
    // There is no value to hand over, so only an empty std::any is accepted. Success is a default
    // errs::Error.
    if (value.has_value()) return false;
    promise->addResult(errs::Error());
    promise->finish();
    return true;
  };
  p.fail = [promise](errs::Error err) {
    promise->addResult(std::move(err));
    promise->finish();
  };
  pending_.push_back(std::move(p));
  return promise->future();
}

// Gives each call as its name followed by its text arguments, such as Remove, w1, true. Requests
// are left out, so a CreateSession call is its name alone.
std::vector<std::vector<std::string>> RecordingCommands::CallLines() const {
  std::vector<std::vector<std::string>> lines;
  for (const Call& c : calls_) {
    std::vector<std::string> line{c.name};
    line.insert(line.end(), c.args.begin(), c.args.end());
    lines.push_back(std::move(line));
  }
  return lines;
}

// False when no call has that index, when the call is already settled, or when the value has the
// wrong type. done is set only once the closure has accepted the value, so after a wrong type the
// same call can still be answered or failed.
bool RecordingCommands::Answer(size_t index, std::any value) {
  if (index >= pending_.size() || pending_[index].done) return false;
  if (!pending_[index].answer(std::move(value))) return false;
  pending_[index].done = true;
  return true;
}

// An error fits a call of whatever reply type, so only the index and done are checked. A call
// settled either way refuses both Answer and Fail from then on.
bool RecordingCommands::Fail(size_t index, errs::Error error) {
  if (index >= pending_.size() || pending_[index].done) return false;
  pending_[index].fail(std::move(error));
  pending_[index].done = true;
  return true;
}

Reply<std::string> RecordingCommands::PutAttachment(const std::string& session, const std::string& name,
                                                    const std::string& data, bool paste) {
  return Record<std::string>("PutAttachment", {session, name, data, Text(paste)});
}
Done RecordingCommands::Paste(const std::string& session, const std::string& text) {
  return RecordDone("Paste", {session, text});
}
Done RecordingCommands::SetViewed(std::optional<std::string> session) {
  return RecordDone("SetViewed", {Text(session)});
}
Reply<v1::ListAgentsResponse> RecordingCommands::ListAgents() { return Record<v1::ListAgentsResponse>("ListAgents", {}); }
Reply<v1::ListBranchesResponse> RecordingCommands::ListBranches(const std::string& project) {
  return Record<v1::ListBranchesResponse>("ListBranches", {project});
}
Reply<std::string> RecordingCommands::SuggestSlug(const std::string& project) {
  return Record<std::string>("SuggestSlug", {project});
}
Reply<v1::PreviewWorkspaceResponse> RecordingCommands::PreviewWorkspace(v1::PreviewWorkspaceRequest request) {
  return Record<v1::PreviewWorkspaceResponse>("PreviewWorkspace", {}, std::move(request));
}
Reply<v1::CreateWorkspaceResponse> RecordingCommands::CreateWorkspace(v1::CreateWorkspaceRequest request) {
  return Record<v1::CreateWorkspaceResponse>("CreateWorkspace", {}, std::move(request));
}
Reply<v1::RunSetupResponse> RecordingCommands::RunSetup(const std::string& workspace,
                                                        std::optional<v1::StartSession> start_session) {
  std::any request;
  // Stores the StartSession itself and not the optional, so an empty request means that none was
  // given.
  if (start_session) request = *start_session;
  return Record<v1::RunSetupResponse>("RunSetup", {workspace}, std::move(request));
}
Reply<std::string> RecordingCommands::CreateShell(const std::string& workspace,
                                                  std::optional<v1::LayoutPlacement> placement,
                                                  std::optional<PaneGrid> grid, std::optional<std::string> cwd_from) {
  std::any request;
  if (placement) request = *placement;
  // Columns come first: 80 columns and 24 rows are noted as 80x24.
  std::string size = grid ? std::to_string(grid->columns) + "x" + std::to_string(grid->rows) : "<none>";
  return Record<std::string>("CreateShell", {workspace, size, Text(cwd_from)}, std::move(request));
}
Reply<std::string> RecordingCommands::CreateSession(v1::CreateSessionRequest request) {
  return Record<std::string>("CreateSession", {}, std::move(request));
}
Reply<StagedAttachment> RecordingCommands::StageAttachment(const std::string& name, const std::string& data) {
  return Record<StagedAttachment>("StageAttachment", {name, data});
}
// The reply is a bool, so answering with false still finishes the call as a success; an error
// comes only through Fail.
Reply<bool> RecordingCommands::Remove(const std::string& workspace, bool force) {
  return Record<bool>("Remove", {workspace, Text(force)});
}
Done RecordingCommands::Update(const std::string& workspace, std::optional<bool> pinned, std::optional<bool> archived,
                               std::optional<std::string> title) {
  return RecordDone("Update", {workspace, Text(pinned), Text(archived), Text(title)});
}
Reply<v1::Project> RecordingCommands::GetProject(const std::string& id) { return Record<v1::Project>("GetProject", {id}); }
Reply<v1::Project> RecordingCommands::UpdateProject(v1::UpdateProjectRequest request) {
  return Record<v1::Project>("UpdateProject", {}, std::move(request));
}
Reply<v1::Project> RecordingCommands::ApproveScripts(const std::string& project, const std::string& setup_sha256,
                                                     const std::string& teardown_sha256) {
  return Record<v1::Project>("ApproveScripts", {project, setup_sha256, teardown_sha256});
}
Reply<v1::PriceStatus> RecordingCommands::GetPrices() { return Record<v1::PriceStatus>("GetPrices", {}); }
Reply<v1::PriceStatus> RecordingCommands::UpdatePrices() { return Record<v1::PriceStatus>("UpdatePrices", {}); }
Reply<v1::UsageReport> RecordingCommands::GetUsage(const std::string& period, const std::string& project_id) {
  return Record<v1::UsageReport>("GetUsage", {period, project_id});
}
Reply<v1::ForgeHost> RecordingCommands::SetForgeHost(v1::SetForgeHostRequest request) {
  return Record<v1::ForgeHost>("SetForgeHost", {}, std::move(request));
}
// The text arguments hold just the number of tokens. The tokens themselves are in the request, to
// be read back as a std::vector<v1::ForgeToken>.
Done RecordingCommands::SetForgeTokens(const std::string& host, const std::vector<v1::ForgeToken>& tokens) {
  return RecordDone("SetForgeTokens", {host, std::to_string(tokens.size())}, tokens);
}
Done RecordingCommands::RemoveForgeHost(const std::string& host) { return RecordDone("RemoveForgeHost", {host}); }
Done RecordingCommands::RefreshChangeRequests(std::optional<std::string> workspace, std::optional<std::string> project) {
  return RecordDone("RefreshChangeRequests", {Text(workspace), Text(project)});
}
Reply<v1::ListCleanupCandidatesResponse> RecordingCommands::ListCleanupCandidates(std::optional<std::string> project,
                                                                                  bool refresh) {
  return Record<v1::ListCleanupCandidatesResponse>("ListCleanupCandidates", {Text(project), Text(refresh)});
}
Reply<v1::ListPullRequestsResponse> RecordingCommands::ListPullRequests(const std::string& project, bool refresh) {
  return Record<v1::ListPullRequestsResponse>("ListPullRequests", {project, Text(refresh)});
}
Reply<v1::Setting> RecordingCommands::UpdateSetting(const std::string& key, const std::string& value) {
  return Record<v1::Setting>("UpdateSetting", {key, value});
}
Done RecordingCommands::Close(const std::string& session) { return RecordDone("Close", {session}); }
Done RecordingCommands::Kill(const std::string& session, bool close_after) {
  return RecordDone("Kill", {session, Text(close_after)});
}
// The reply type is itself an optional, so Answer needs a std::optional<v1::SessionForeground>. A
// bare SessionForeground is refused, while an optional holding nothing is a valid answer.
Reply<std::optional<v1::SessionForeground>> RecordingCommands::Foreground(const std::string& session) {
  return Record<std::optional<v1::SessionForeground>>("Foreground", {session});
}
Done RecordingCommands::Edit(const std::string& workspace, v1::LayoutEdit edit) {
  // The edit goes in as the request, so CallLines shows the workspace but not what was changed.
  return RecordDone("Edit", {workspace}, edit);
}
Done RecordingCommands::Restore(const std::string& session) { return RecordDone("Restore", {session}); }

}  // namespace corvane::state
