// CreationModel: the model of one new-workspace form for one project. It
// holds what the user chose (where to work, the branch, the names, the
// agent, the prompt and its attachments, perhaps a pull request), what the
// daemon answered (branches, agents, a preview of the planned workspace with
// its problems) and the state of the creation it starts.
//
//   CreationModel model(project, workspaces, std::make_shared<PromptAttachments>(&commands));
//   model.Load(&commands);
//   model.SetName("fox");           // counts a new form version
//   model.RefreshPreview(&commands); // the sheet runs it 0.15 s after each version
//   model.RequestCreate(&commands);  // now, or once the current answer is in
//
// Two counters decide which daemon answer belongs to the form as it is:
// every edit of a field that goes into the preview (name, destination,
// mode, new branch) counts a new form_version, and every RefreshPreview a
// new generation; only the answer of the newest request for an unchanged
// form applies, so answers that overtake each other never overwrite newer
// state. The model writes some fields itself (the suggested name, the
// daemon's default agent, the name that follows a branch); such writes are
// never taken for the user's: a typed name and a picked agent are never
// replaced.
//
// Every setter notifies (its ...Changed signal) only when the value really
// changes; messages compare by value, the attachments object by identity.
// No operation fails towards its caller: a failure becomes a field (error,
// preview_error, session_error) and, for a creation, a kFailed outcome.
// Every text from the daemon goes through VisibleText before it is kept.
//
// Main thread only. The commands given to an operation must outlive it;
// the model may go first (answers for a gone model are dropped).
#ifndef CORVANE_SHEETS_CREATION_MODEL_H_
#define CORVANE_SHEETS_CREATION_MODEL_H_

#include <QFuture>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sheets/attachment_source.h"
#include "app/Corvane/State/creation_commands.h"
#include "corvane/v1/forge.pb.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/system.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::sheets {

class CreationModel : public QObject {
  Q_OBJECT

 public:
  // Where to work: a new git worktree, or the project's own checkout.
  enum class Where { kWorktree, kCheckout };

  // A new branch starting at ref (empty: the project's default base), or an
  // existing branch (a local name, or "origin/" and a remote name; empty:
  // none picked yet).
  struct BranchMode {
    enum class Kind { kNewBranch, kExisting };
    Kind kind = Kind::kNewBranch;
    std::string ref;

    static BranchMode NewBranch(std::string base) { return {Kind::kNewBranch, std::move(base)}; }
    static BranchMode Existing(std::string branch) { return {Kind::kExisting, std::move(branch)}; }
    bool operator==(const BranchMode&) const = default;
  };

  // How a creation ended. kReady: the workspace, and the session started
  // in it when one was. kSetupFailed: the workspace and the escaped setup
  // output (text). kFailed: the escaped message (text), also kept in error.
  struct Outcome {
    enum class Kind { kReady, kSetupFailed, kFailed };
    Kind kind = Kind::kFailed;
    corvane::v1::Workspace workspace;
    std::optional<std::string> session;
    std::string text;

    static Outcome Ready(corvane::v1::Workspace w, std::optional<std::string> session);
    static Outcome SetupFailed(corvane::v1::Workspace w, std::string output);
    static Outcome Failed(std::string message);
    friend bool operator==(const Outcome& a, const Outcome& b);
  };

  // The fix offered for a preview problem: open the workspace (value: its
  // id), use another base (value: the ref), or use the existing branch.
  struct ProblemAction {
    enum class Kind { kOpen, kUseBase, kUseExistingBranch };
    Kind kind;
    std::string value;
    bool operator==(const ProblemAction&) const = default;
  };

  // Whether a new branch starts on the local branch or its counterpart on
  // origin, with the explanation to show.
  struct BaseChoice {
    std::string local;  // the local branch as the daemon sent it
    bool on_local = false;
    std::string note;
    bool operator==(const BaseChoice&) const = default;
  };

  // What RequestCreate did.
  enum class Submit { kStarted, kQueued, kNothing };

  // attachments must not be null. The destination starts as the checkout
  // for a folder that is not a git repository or a project whose default
  // kind is the checkout, else as a worktree.
  CreationModel(corvane::v1::Project project, std::vector<corvane::v1::Workspace> workspaces,
                std::shared_ptr<AttachmentSource> attachments, QObject* parent = nullptr);
  ~CreationModel() override;

  // ---- Hand-over ----

  // A new model for another project (the form's project was changed) with
  // this model's prompt and the same attachments object, and nothing else;
  // this model's queued create is dropped.
  std::unique_ptr<CreationModel> MovedTo(corvane::v1::Project project, std::vector<corvane::v1::Workspace> workspaces);
  // Takes over what the user typed in the new-session sheet: a worktree,
  // the agent when one is given (as the user's choice), the prompt and the
  // attachments.
  void Carry(std::optional<std::string> agent, std::string prompt, std::shared_ptr<AttachmentSource> attachments);
  // The form is shown again after the project's setup was edited from it:
  // a filled agent becomes fixed, an answer in flight is dropped, and the
  // form needs a new preview answer before it can create.
  void ReturnFromSettings();

  // ---- The form ----

  const corvane::v1::Project& project() const { return project_; }
  const std::vector<corvane::v1::Workspace>& workspaces() const { return workspaces_; }

  const std::string& name() const { return name_; }
  Where destination() const { return destination_; }
  const BranchMode& mode() const { return mode_; }
  const std::string& new_branch() const { return new_branch_; }
  const std::optional<bool>& fetch_override() const { return fetch_override_; }
  const std::optional<std::string>& agent() const { return agent_; }
  const std::string& prompt() const { return prompt_; }
  const std::shared_ptr<AttachmentSource>& attachments() const { return attachments_; }
  const std::optional<uint64_t>& pull_request() const { return pull_request_; }
  const std::string& review_prompt() const { return review_prompt_; }

  // A typed name is the user's: the model never replaces it.
  void SetName(std::string name);
  void SetDestination(Where where);
  void SetMode(BranchMode mode);
  void SetNewBranch(std::string name);
  // None follows the daemon's default.
  void SetFetchOverride(std::optional<bool> fetch);
  // Counts as the user's choice even when the value stays (previews no
  // longer fill it); none starts a plain shell.
  void SetAgent(std::optional<std::string> agent);
  void SetPrompt(std::string prompt);
  void SetAttachments(std::shared_ptr<AttachmentSource> attachments);
  void SetPullRequest(std::optional<uint64_t> number);
  void SetReviewPrompt(std::string prompt);
  // Quick create: an empty name is complete (the daemon names it).
  void SetAllowsEmptyName(bool allows);

  // An existing branch by ref; the name follows it unless typed.
  void PickExisting(const std::string& ref);
  // A worktree for the pull request, with its review prompt as the prompt;
  // the name follows the daemon's slug for it unless typed.
  void PickPullRequest(const corvane::v1::ProjectPullRequest& pull_request);
  // The preview's branch as an existing branch; nothing without one.
  void UseExistingBranch();

  // ---- What the daemon answered ----

  const std::optional<corvane::v1::ListBranchesResponse>& branches() const { return branches_; }
  const std::vector<corvane::v1::AgentInfo>& agents() const { return agents_; }
  const std::optional<corvane::v1::PreviewWorkspaceResponse>& preview() const { return preview_; }
  // The branch the daemon chose when the form named none.
  const std::string& suggested_branch() const { return suggested_branch_; }
  const std::optional<std::string>& preview_error() const { return preview_error_; }
  // The user has edited the form or asked to create.
  bool touched() const { return touched_; }
  int64_t form_version() const { return form_version_; }
  // The form version of the held preview, and of the last answer good or
  // bad; -1 for none.
  int64_t preview_version() const { return preview_version_; }
  int64_t answered_version() const { return answered_version_; }
  bool has_queued_create() const { return static_cast<bool>(queued_create_); }
  bool loading() const { return loading_; }
  bool loaded() const { return loaded_; }

  // ---- The creation ----

  bool creating() const { return creating_; }
  // The task running the creation, while it runs.
  const std::optional<QFuture<Outcome>>& running() const { return running_; }
  int handle() const { return handle_; }
  // The workspace once the daemon created it; never cleared.
  const std::optional<corvane::v1::Workspace>& created() const { return created_; }
  const std::optional<std::string>& result_line() const { return result_line_; }
  bool fetch_failed() const { return fetch_failed_; }
  const std::optional<std::string>& setup_output() const { return setup_output_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& session_error() const { return session_error_; }

  // ---- Daemon operations (none fails towards its caller) ----

  // The suggested name, the branches and the agents, asked at once and
  // applied in that order; the first failure gives "Could not load the
  // form: ...", what succeeded is kept. loaded is true afterwards.
  QFuture<void> Load(state::CreationCommands* commands);
  // Asks the daemon to preview the form; only the answer for the current
  // form and generation applies, and a queued create runs on a clean one.
  // An incomplete form asks nothing and clears the preview; a created
  // workspace asks nothing at all.
  QFuture<void> RefreshPreview(state::CreationCommands* commands);
  // Creates the worktree, or starts the first session in the checkout (a
  // shell when no agent is chosen). Needs no preview (quick create).
  QFuture<Outcome> Create(state::CreationCommands* commands);
  // Runs the created workspace's setup again and starts the session that
  // was asked for at creation; "No workspace to set up" before one exists.
  QFuture<Outcome> RunSetupAgain(state::CreationCommands* commands);

  // The create button: nothing unless CanSubmit; marks the form touched;
  // starts Create through Run when CanCreate, or queues that start until
  // the answer for the current form comes (run once by a clean answer,
  // dropped by problems, a failed answer or an edit).
  Submit RequestCreate(state::CreationCommands* commands);
  // Drops a queued create without running it (the sheet went away).
  void DropQueuedCreate();

  // Starts body as the model's one creation task and returns it; while one
  // runs, returns that one and ignores body.
  QFuture<Outcome> Run(std::function<QFuture<Outcome>()> body);
  // A presenter that follows the running creation acts on its outcome only
  // while handle still equals the value this returned.
  int TakeOver();
  // A failed creation of this form is shown again in its sheet: not a quick
  // create, and nothing created yet.
  bool ReopensAfterFailure() const { return !allows_empty_name_ && !created_; }

  // ---- Derived values ----

  // What the form lacks before it can be previewed: "Enter a name" or
  // BranchMissing; none in the checkout.
  std::optional<std::string> Missing() const;
  // "Pick a branch" for a worktree on an existing branch not yet picked.
  std::optional<std::string> BranchMissing() const;
  // The preview's problems of field ("name", "branch", "base", "location");
  // before the form is touched only those of "base" and "location".
  std::vector<corvane::v1::WorkspaceProblem> Problems(const std::string& field) const;
  static std::optional<ProblemAction> Action(const corvane::v1::WorkspaceProblem& problem);
  // A pull request and an agent, and the prompt is still the proposed
  // review prompt (ends trimmed): the agent would get no instruction.
  bool NeedsInstruction() const;
  // "Remove the attachment that could not be added" while one blocks an
  // agent's start.
  std::optional<std::string> AttachmentProblem() const;
  // The create button may be used.
  bool CanSubmit() const;
  // A creation may start now: a problem-free preview of this form version.
  bool CanCreate() const;
  // The chosen agent gets its prompt typed into its terminal.
  bool PromptTypedIn() const;
  const corvane::v1::Workspace* CheckoutWorkspace() const;
  // "the project checkout", else the title, else the name; none for an id
  // not of this project.
  std::optional<std::string> WorkspaceName(const std::string& id) const;
  // How the pull request's branch comes about.
  std::optional<std::string> PullRequestBranchNote() const;

  corvane::v1::StartSession StartSession() const;
  corvane::v1::PreviewWorkspaceRequest PreviewRequest() const;
  corvane::v1::CreateWorkspaceRequest Request() const;

  // "Created at <7 of commit> · fetch failed: <error>", either part alone,
  // or none.
  static std::optional<std::string> ResultLine(const std::string& commit, const std::string& fetch_error);

  // ---- Branch and base texts (branch_choice.cc) ----

  // The branches for a search text: local ones, then remote ones, each
  // list in two tiers (prefix matches, then other matches), newest commit
  // first and then by name.
  std::vector<corvane::v1::Branch> FilteredBranches(const std::string& query) const;
  // "Project checkout", "Existing branch X", "New branch from X", "New
  // branch from the project default", with " · fetch first" when the base
  // is on origin and the fetch is on.
  std::string BranchSummary() const;
  // The local-or-origin choice for a new branch of a worktree.
  std::optional<BaseChoice> BaseChoiceNow() const;
  static std::optional<BaseChoice> BaseChoiceOf(const corvane::v1::PreviewWorkspaceResponse& preview);
  // "Branch X · Folder ~/...", else the missing text once loaded with an
  // empty name.
  std::optional<std::string> NameHelper() const;

 Q_SIGNALS:
  void NameChanged();
  void DestinationChanged();
  void ModeChanged();
  void NewBranchChanged();
  void FetchOverrideChanged();
  void AgentChanged();
  void PromptChanged();
  void AttachmentsChanged();
  void PullRequestChanged();
  void ReviewPromptChanged();
  void BranchesChanged();
  void AgentsChanged();
  void TouchedChanged();
  void PreviewChanged();
  void SuggestedBranchChanged();
  void PreviewErrorChanged();
  void FormVersionChanged();
  // The counters CanCreate and the pending state read.
  void PreviewVersionChanged();
  void AnsweredVersionChanged();
  void LoadingChanged();
  void LoadedChanged();
  void CreatingChanged();
  void RunningChanged();
  void HandleChanged();
  void CreatedChanged();
  void ResultLineChanged();
  void FetchFailedChanged();
  void SetupOutputChanged();
  void ErrorChanged();
  void SessionErrorChanged();

 private:
  template <typename T>
  void Put(T& field, T value, void (CreationModel::*changed)());
  // Counts a new form version after an edit of a previewed field.
  void Edited();
  // Runs write as the model's own, not the user's.
  void Fill(const std::function<void()>& write);
  void SetTouched(bool touched);
  void SetPreview(std::optional<corvane::v1::PreviewWorkspaceResponse> preview);
  void SetBranches(std::optional<corvane::v1::ListBranchesResponse> branches);
  void SetAgents(std::vector<corvane::v1::AgentInfo> agents);
  void SetCreated(std::optional<corvane::v1::Workspace> created);
  void SetError(std::optional<std::string> error);
  void SetFlag(bool& field, bool value, void (CreationModel::*changed)());
  void SetText(std::optional<std::string>& field, std::optional<std::string> value, void (CreationModel::*changed)());
  void SetRunning(std::optional<QFuture<Outcome>> running);
  // Applies a good preview answer for form version v.
  void Previewed(const corvane::v1::PreviewWorkspaceResponse& r, int64_t v, bool named_branch);
  // The failure of a creation the form must answer again for.
  Outcome CreateFailed(const std::string& message);
  // A failure before anything was asked: error and creating only.
  Outcome EarlyFailure(const std::string& message);
  // The outcome by the status of a created or set-up workspace.
  Outcome Finished(const corvane::v1::Workspace& workspace, const std::string& setup_output,
                   const std::string& session_id, const std::string& session_error);
  QFuture<Outcome> StartCheckoutSession(const corvane::v1::Workspace& workspace, state::CreationCommands* commands);

  corvane::v1::Project project_;
  std::vector<corvane::v1::Workspace> workspaces_;

  std::string name_;
  Where destination_ = Where::kWorktree;
  BranchMode mode_;
  std::string new_branch_;
  std::optional<bool> fetch_override_;
  std::optional<std::string> agent_;
  std::string prompt_;
  std::shared_ptr<AttachmentSource> attachments_;
  std::optional<uint64_t> pull_request_;
  std::string review_prompt_;
  std::optional<corvane::v1::ListBranchesResponse> branches_;
  std::vector<corvane::v1::AgentInfo> agents_;
  bool touched_ = false;
  std::optional<corvane::v1::PreviewWorkspaceResponse> preview_;
  std::string suggested_branch_;
  std::optional<std::string> preview_error_;
  int64_t form_version_ = 0;
  int64_t preview_version_ = -1;
  int64_t answered_version_ = -1;
  std::function<void()> queued_create_;
  int64_t generation_ = 0;
  bool allows_empty_name_ = false;
  bool agent_chosen_ = false;
  bool agent_filled_ = false;
  bool name_edited_ = false;
  bool name_from_branch_ = false;
  bool filling_ = false;
  std::optional<corvane::v1::StartSession> sent_session_;
  bool loading_ = false;
  bool loaded_ = false;
  bool creating_ = false;
  std::optional<QFuture<Outcome>> running_;
  uint64_t running_number_ = 0;  // counts the tasks run
  int handle_ = 0;
  std::optional<corvane::v1::Workspace> created_;
  std::optional<std::string> result_line_;
  bool fetch_failed_ = false;
  std::optional<std::string> setup_output_;
  std::optional<std::string> error_;
  std::optional<std::string> session_error_;
  bool error_from_create_ = false;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_CREATION_MODEL_H_
