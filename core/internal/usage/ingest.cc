/*
 * Reads agent transcripts in passes and commits the usage found in them, prompted by hooks,
 * periodic sweeps and import requests. Hook and Import queue work under the mutex and kick a step;
 * at most one step is scheduled at a time, which is why the state in Task needs no lock of its
 * own. The first step runs the one-time import and a catch-up read before it serves the queues.
 * Every pass goes from a reader through attribution to a store commit that also carries the file's
 * cursor. A step ends by setting a timer for the next sweep or due read.
 */
#include "core/internal/usage/ingest.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "core/internal/ctx/after_func.h"
#include "core/internal/store/errors.h"
#include "core/internal/transcript/claude.h"
#include "core/internal/transcript/codex.h"
#include "core/internal/transcript/path.h"
#include "core/internal/transcript/read.h"
#include "core/internal/transcript/state.h"
#include "core/internal/usage/read_pool.h"

namespace corvane::usage {

// Holds copies, so a step can apply the hook after the references given to Hook are gone.
struct Ingester::Queued {
  hooks::Event Event;
  store::Session Session;
};

// Shared by the waiting Import and the step that serves it, so it outlives a caller that gives up
// early. Taken, Done and Reply are written under the ingester's mutex.
struct Ingester::ImportRequest {
  ctx::Context Ctx;
  bool Taken = false;
  bool Done = false;
  errs::Result<ImportResult> Reply = ImportResult{};
};

namespace {

std::string Reason(const errs::Error& err) {
  // The transcript package keeps paths out of its errors, so the whole
  // text is the reason.
  return err.message();
}

// An error after cancellation is expected and not worth a warning.
bool Failed(const ctx::Context& ctx, const errs::Error& err) { return err && !ctx.Done(); }

// What one read of a session or file gave.
struct ReadOutcome {
  // True once a pass was committed, even one that inserted no rows.
  bool Read = false;
  int64_t Inserted = 0;
};

struct Attribution {
  std::string SessionID;
  std::string WorkspaceID;
  std::string ProjectID;
  bool Imported = false;
};

// The windows of one transcript's agent session and the usage sessions
// they belong to.
struct Attributor {
  std::vector<store::UsageAgentSession> Windows;
  std::map<std::string, store::UsageSession> Sessions;

  // Prefers the latest-started window that contains the time, then the latest one started before
  // it. With windows 10:00 to 10:30 and 10:20 to 11:00, and kSkew left aside, a response at 10:25
  // goes to the second, and so does one at 12:00. One at 09:00 precedes both and gets no session.
  Attribution Attribute(clock::Time at, const store::TranscriptFile& file) const {
    const store::UsageAgentSession* inside = nullptr;
    const store::UsageAgentSession* started = nullptr;
    const store::UsageAgentSession* earliest = nullptr;
    for (const store::UsageAgentSession& w : Windows) {
      clock::Time from = w.FirstAt.Add(-kSkew);
      clock::Time to = w.LastAt.Add(kSkew);
      // The strict comparison keeps the first listed of two windows with the same start.
      if (from <= at && at <= to && (inside == nullptr || w.FirstAt > inside->FirstAt)) inside = &w;
      if (from <= at && (started == nullptr || w.FirstAt > started->FirstAt)) started = &w;
      if (earliest == nullptr || w.FirstAt < earliest->FirstAt) earliest = &w;
    }
    const store::UsageAgentSession* chosen = inside != nullptr ? inside : started;
    if (chosen != nullptr) {
      Attribution a;
      a.SessionID = chosen->SessionID;
      // A session without a stored usage row still gives its ID; workspace and project then stay
      // empty.
      if (auto it = Sessions.find(chosen->SessionID); it != Sessions.end()) {
        a.WorkspaceID = it->second.WorkspaceID;
        a.ProjectID = it->second.ProjectID;
      }
      return a;
    }
    Attribution a;
    if (file.Imported) {
      a.WorkspaceID = file.WorkspaceID;
      a.ProjectID = file.ProjectID;
      a.Imported = true;
    } else if (earliest != nullptr) {
      // The response is older than the windows, so it borrows the workspace and project of the
      // earliest one but leaves SessionID empty. With no window at all and a file that was not
      // imported, the whole attribution stays empty and Imported false.
      a.Imported = true;
      if (auto it = Sessions.find(earliest->SessionID); it != Sessions.end()) {
        a.WorkspaceID = it->second.WorkspaceID;
        a.ProjectID = it->second.ProjectID;
      }
    }
    return a;
  }
};

// The row takes the response's and the attribution's strings.
store::UsageResponse Row(const store::TranscriptFile& file, transcript::Response&& r, Attribution&& a) {
  store::UsageResponse row;
  row.DedupeKey = std::move(r.Key);
  row.Agent = file.Agent;
  row.AgentSessionID = file.AgentSessionID;
  row.SessionID = std::move(a.SessionID);
  row.WorkspaceID = std::move(a.WorkspaceID);
  row.ProjectID = std::move(a.ProjectID);
  row.Imported = a.Imported;
  row.Model = std::move(r.Model);
  row.At = r.At;
  row.Input = r.Input;
  row.Output = r.Output;
  row.CacheRead = r.CacheRead;
  row.CacheWrite5m = r.CacheWrite5m;
  row.CacheWrite1h = r.CacheWrite1h;
  row.WebSearch = r.WebSearch;
  row.Speed = std::move(r.Speed);
  row.Tier = std::move(r.Tier);
  row.Geo = std::move(r.Geo);
  row.Version = std::move(r.Version);
  return row;
}

// A new transcript row: zero cursor, empty state.
store::TranscriptFile FileRow(const std::string& path, const std::string& agent, const std::string& agent_session,
                              const std::string& workspace, const std::string& project, bool imported) {
  store::TranscriptFile f;
  f.Path = path;
  f.Agent = agent;
  f.AgentSessionID = agent_session;
  f.WorkspaceID = workspace;
  f.ProjectID = project;
  f.Imported = imported;
  return f;
}

// Looks at the immediate parent directory alone: "a/subagents/b" matches, "subagents/a/b" does
// not.
bool IsSubagentFile(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view dir = path.substr(0, slash);
  size_t up = dir.rfind('/');
  return (up == std::string_view::npos ? dir : dir.substr(up + 1)) == "subagents";
}

}  // namespace

Roots RootsFromEnv(const std::vector<std::string>& env, std::string_view home) {
  return Roots{transcript::ClaudeRoot(env, home), transcript::CodexRoot(env, home)};
}

// Returns the root the path was checked against, or the reason for refusing it.
errs::Result<std::string> ValidateTranscript(const Roots& roots, std::string_view agent, std::string_view path) {
  std::string root;
  if (agent == "codex") {
    std::string archived = roots.Codex + "/archived_sessions";
    // The comparison includes the slash, so a sibling such as "archived_sessions2" is not taken
    // for the archive.
    root = path.substr(0, archived.size() + 1) == archived + "/" ? archived : roots.Codex + "/sessions";
  } else if (agent == "claude") {
    root = roots.Claude;
  } else {
    return errs::New("unknown agent");
  }
  auto ok = transcript::ValidatePath(path, root);
  if (!ok.ok()) return ok.error();
  return root;
}

// The state the steps own, and what they run.
struct Ingester::Task {
  Ingester& ing;
  const IngestConfig& cfg;
  ctx::Context ctx;  // the ingester's, or an import's for the length of one

  // Agent session ID to the time its debounced read is due.
  std::map<std::string, clock::Time> due;
  // Agent session ID to the number of sweeps in a row that read nothing.
  std::map<std::string, int> working;
  // Paths the store has accepted through Register, kept to spare repeated hooks the validation and
  // the store calls.
  std::set<std::string> known;

  clock::Time Now() const { return cfg.Now(); }
  store::Store& St() const { return *cfg.Store; }

  void ApplyHook(const Queued& q) {
    // exchange resets the counter as it reads it, so a drop is reported in one warning and not
    // again.
    if (uint64_t lost = ing.dropped_.exchange(0); lost > 0) {
      cfg.Log.Warn("usage hooks dropped, queue full", {{"count", lost}});
    }
    const hooks::Event& e = q.Event;
    // Registration comes before the read is scheduled, because ReadSession finds its files through
    // the store.
    Register(e.Agent, e.AgentSessionID, e.TranscriptPath, q.Session);
    if (e.Event == "SubagentStop") Register(e.Agent, e.AgentSessionID, e.AgentTranscriptPath, q.Session);
    if (e.Event == "Stop" || e.Event == "SessionEnd") {
      working.erase(e.AgentSessionID);
      // A later stop overwrites the time and pushes the read back: with a debounce of 2 s, stops
      // at 0 s and 1 s give one due read at 3 s.
      due[e.AgentSessionID] = Now().Add(cfg.Debounce);
    } else if (e.Event == "SubagentStop") {
      // The session itself may go on after a subagent stops, so its entry in working is left
      // alone.
      due[e.AgentSessionID] = Now().Add(cfg.Debounce);
    } else {
      // Other events mark the session as working and restart its idle count; a read already due
      // stays due.
      working[e.AgentSessionID] = 0;
    }
  }

  void Register(const std::string& agent, const std::string& agent_session, const std::string& path,
                const store::Session& session) {
    if (path.empty() || known.count(path) > 0) return;
    auto root = ValidateTranscript(cfg.Roots(), agent, path);
    if (!root.ok()) {
      cfg.Log.Debug("transcript path dropped",
                    {{"agent", agent}, {"session", session.ID}, {"reason", Reason(root.error())}});
      return;
    }
    store::TranscriptFile f;
    f.Path = path;
    f.Agent = agent;
    f.AgentSessionID = agent_session;
    f.WorkspaceID = session.WorkspaceID;
    // A failed lookup does not block registration; the file just goes in without a project.
    if (auto us = St().Usage().UsageSession(ctx, session.ID); us.ok()) f.ProjectID = us->ProjectID;
    auto added = St().Transcripts().RegisterTranscript(ctx, f);
    if (!added.ok()) {
      cfg.Log.Warn("register transcript failed", {{"agent", agent}, {"session", session.ID}, {"error", added.error()}});
      return;
    }
    // Reached only on success, so a path that was refused or failed to register is tried again at
    // its next hook.
    known.insert(path);
  }

  // Entries leave the map before they are read, so a failed read is not repeated until a hook or a
  // sweep brings the session up again.
  std::vector<std::string> TakeDue() {
    std::vector<std::string> out;
    clock::Time now = Now();
    for (auto it = due.begin(); it != due.end();) {
      if (it->second <= now) {
        out.push_back(it->first);
        it = due.erase(it);
      } else {
        ++it;
      }
    }
    return out;  // the map's order is ascending
  }

  // Reads the working sessions and forgets those idle for kIdleSweeps sweeps in a row. A failed
  // read counts as idle too; a later hook can add the session back.
  void Sweep() {
    std::vector<std::string> ids;
    // The ids are copied so that erasing an entry below cannot break the iteration.
    for (const auto& [id, n] : working) ids.push_back(id);
    for (const std::string& id : ids) {
      ReadOutcome r = ReadSession(id);
      auto it = working.find(id);
      if (it == working.end()) continue;
      if (r.Read) {
        it->second = 0;
      } else if (++it->second >= kIdleSweeps) {
        working.erase(it);
      }
    }
  }

  // A session's files with its subagents' (registered on the way); none
  // when the store fails, which is logged.
  std::optional<std::vector<store::TranscriptFile>> ListSession(const std::string& agent_session) {
    auto files = St().Transcripts().Transcripts(ctx, agent_session);
    if (!files.ok()) {
      cfg.Log.Warn("list transcripts failed", {{"agent_session", agent_session}, {"error", files.error()}});
      return std::nullopt;
    }
    auto all = WithSubagents(std::move(*files), [&] { return St().Transcripts().Transcripts(ctx, agent_session); });
    if (!all.ok()) {
      cfg.Log.Warn("list transcripts failed", {{"agent_session", agent_session}, {"error", all.error()}});
      return std::nullopt;
    }
    return std::move(*all);
  }

  // One file's failure is logged and the rest are still read. Read stays false if the listing
  // fails or no pass is committed, which Sweep counts as idle.
  ReadOutcome ReadSession(const std::string& agent_session) {
    auto all = ListSession(agent_session);
    if (!all) return {};
    ReadOutcome out;
    ReadFiles(*all, [&](const store::TranscriptFile& f, const errs::Result<ReadOutcome>& r) {
      if (!r.ok()) {
        if (!ctx.Done()) {
          cfg.Log.Warn("read transcript failed", {{"agent", f.Agent}, {"path", f.Path}, {"error", r.error()}});
        }
        return true;
      }
      out.Read = out.Read || r->Read;
      out.Inserted += r->Inserted;
      return true;
    });
    return out;
  }

  using Relist = std::function<errs::Result<std::vector<store::TranscriptFile>>()>;

  // Registers the subagent transcripts found for the main Claude files in the list. An unreadable
  // listing skips that file's subagents, while a store error ends the whole call.
  errs::Result<std::vector<store::TranscriptFile>> WithSubagents(std::vector<store::TranscriptFile> files,
                                                                  const Relist& relist) {
    const std::string claude_root = cfg.Roots().Claude;
    bool added = false;
    for (const store::TranscriptFile& f : files) {
      if (f.Agent != "claude" || IsSubagentFile(f.Path)) continue;
      // The stored path is checked against the current root before it is used for a listing. A
      // file that fails stays in the result; it just contributes no subagents.
      if (!transcript::ValidatePath(f.Path, claude_root).ok()) continue;
      auto subs = transcript::ClaudeSubagents(f.Path);
      if (!subs.ok()) {
        cfg.Log.Debug("list subagent transcripts failed", {{"path", f.Path}, {"reason", Reason(subs.error())}});
        continue;
      }
      for (const std::string& p : *subs) {
        // A subagent file takes over its parent's agent session, so its responses are matched
        // against the same windows.
        store::TranscriptFile sub;
        sub.Path = p;
        sub.Agent = f.Agent;
        sub.AgentSessionID = f.AgentSessionID;
        sub.WorkspaceID = f.WorkspaceID;
        sub.ProjectID = f.ProjectID;
        sub.Imported = f.Imported;
        auto inserted = St().Transcripts().RegisterTranscript(ctx, sub);
        if (!inserted.ok()) return inserted.error();
        added = added || *inserted;
      }
    }
    // New rows make the given list stale, so it is fetched again; otherwise the second query is
    // saved.
    if (added) return relist();
    return files;
  }

  using Done = std::function<bool(const store::TranscriptFile&, const errs::Result<ReadOutcome>&)>;

  // Reads files and commits their passes in order, calling done after each
  // file; done returns false to stop there. More than one file is read on
  // a pool of readers.
  void ReadFiles(const std::vector<store::TranscriptFile>& files, const Done& done) {
    const Roots roots = cfg.Roots();
    const int readers = cfg.Readers > 0 ? cfg.Readers : DefaultReaders();
    std::optional<ReadPool> pool;
    // A single file gains nothing from a pool, so it is read right here, as are all files when one
    // reader is configured.
    if (readers > 1 && files.size() > 1) {
      pool.emplace(ctx, roots, files, readers);
      // A pool that ended up without readers falls back to the sequential path below.
      if (pool->Readers() == 0) pool.reset();
    }
    if (!pool) {
      // One set of buffers serves the files in turn.
      transcript::Buffers buffers;
      for (const store::TranscriptFile& f : files) {
        PassReader reader(ctx, roots, f, buffers);
        if (!done(f, TakeFile(f, [&] { return reader.Next(); }))) return;
      }
      return;
    }
    for (size_t i = 0; i < files.size(); ++i) {
      // Passes are taken and committed on this thread in list order, whatever order the pool's
      // readers work in.
      auto r = TakeFile(files[i], [&] { return pool->Next(i); });
      // Called for a failed file too, and before the callback, which may end the loop.
      pool->Done(i);
      if (!done(files[i], r)) return;
    }
  }

  // Commits one file's passes, each with its cursor in one transaction.
  errs::Result<ReadOutcome> TakeFile(const store::TranscriptFile& row, const std::function<Piece()>& next) {
    ReadOutcome out;
    // Loaded at the first pass that has responses, so a file with nothing new costs no window
    // queries, and then reused for the file's later passes.
    std::optional<Attributor> attributor;
    for (;;) {
      Piece p = next();
      if (p.Kind == Piece::kEnd) return out;
      // A skipped file is not an error; passes committed before the skip still count in the
      // outcome.
      if (p.Kind == Piece::kSkipped) {
        cfg.Log.Debug("transcript skipped", {{"path", row.Path}, {"reason", p.Reason}});
        return out;
      }
      // Passes committed earlier stay in the store, but the caller gets the error in place of
      // their counts.
      if (p.Kind == Piece::kFailed) return p.Err;
      transcript::Result& read = p.Read;
      if (!read.Responses.empty() && !attributor) {
        auto a = LoadAttributor(row);
        if (!a.ok()) return a.error();
        attributor = std::move(*a);
      }
      std::vector<store::UsageResponse> rows;
      rows.reserve(read.Responses.size());
      for (transcript::Response& r : read.Responses) {
        // Attribution has to come first, since Row moves the response's strings out.
        Attribution a = attributor->Attribute(r.At, row);
        rows.push_back(Row(row, std::move(r), std::move(a)));
      }
      std::string state = transcript::FormatState(read.Cursor.State);
      std::vector<store::HealthDelta> deltas;
      for (const auto& [version, c] : read.Health) {  // std::map: ascending bytes
        deltas.push_back({.Agent = row.Agent, .Version = version, .Lines = c.Lines, .Skipped = c.Skipped});
      }
      // A pass without responses is committed as well, which saves the new offset, parser state
      // and health counts.
      auto inserted = St().Transcripts().CommitTranscriptRead(ctx, row.Path, read.Cursor.Dev, read.Cursor.Ino, read.Cursor.Offset,
                                                 state, rows, deltas, Now());
      if (!inserted.ok()) return inserted.error();
      out.Read = true;
      // Adds the store's count rather than rows.size(), so rows it did not insert are not reported
      // as new.
      out.Inserted += *inserted;
    }
  }

  errs::Result<Attributor> LoadAttributor(const store::TranscriptFile& row) {
    Attributor a;
    auto windows = St().Usage().UsageAgentSessions(ctx, row.AgentSessionID);
    if (!windows.ok()) return windows.error();
    a.Windows = std::move(*windows);
    for (const store::UsageAgentSession& w : a.Windows) {
      // Several windows can belong to one session, which is looked up once.
      if (a.Sessions.count(w.SessionID) > 0) continue;
      auto us = St().Usage().UsageSession(ctx, w.SessionID);
      if (us.ok()) {
        a.Sessions.emplace(w.SessionID, std::move(*us));
      } else if (!errs::Is(us.error(), store::ErrNotFound)) {
        return us.error();
      }
    }
    return a;
  }

  // The catch-up at start: applies waiting hooks, looks for transcripts of recent sessions that
  // have none registered, then reads every registered file.
  errs::Error ReadAll() {
    {
      // Hooks queued so far are applied first, so their paths are registered before the files are
      // listed. The swap keeps the mutex free during the store calls.
      std::deque<Queued> queued;
      {
        std::lock_guard lock(ing.mu_);
        queued.swap(ing.hooks_);
      }
      for (const Queued& q : queued) ApplyHook(q);
    }
    auto windows = St().Usage().AllUsageAgentSessions(ctx);
    if (!windows.ok()) return windows.error();
    auto files = St().Transcripts().AllTranscripts(ctx);
    if (!files.ok()) return files.error();

    std::set<std::string> with_files;
    for (const store::TranscriptFile& f : *files) with_files.insert(f.AgentSessionID);
    const clock::Time recent = Now().Add(-kCatchUp);
    bool found = false;
    // Takes one run of windows with the same agent session at a time, which relies on the store
    // listing them side by side. For sessions A, A, B the runs are [0, 2) and [2, 3).
    for (size_t i = 0; i < windows->size();) {
      size_t j = i;
      bool is_recent = false;
      while (j < windows->size() && (*windows)[j].AgentSessionID == (*windows)[i].AgentSessionID) {
        is_recent = is_recent || (*windows)[j].LastAt > recent;
        ++j;
      }
      // One recent window is enough to search for the whole session; a session with a registered
      // file is not searched again.
      if (is_recent && with_files.count((*windows)[i].AgentSessionID) == 0) {
        std::vector<store::UsageAgentSession> run(windows->begin() + static_cast<ptrdiff_t>(i),
                                                  windows->begin() + static_cast<ptrdiff_t>(j));
        auto n = Locate(run);
        if (!n.ok()) return n.error();
        found = found || *n > 0;
      }
      i = j;
    }
    if (found) {
      files = St().Transcripts().AllTranscripts(ctx);
      if (!files.ok()) return files.error();
    }
    auto all = WithSubagents(std::move(*files), [&] { return St().Transcripts().AllTranscripts(ctx); });
    if (!all.ok()) return all.error();

    std::vector<errs::Error> failed;
    std::string text;
    ReadFiles(*all, [&](const store::TranscriptFile& f, const errs::Result<ReadOutcome>& r) {
      if (ctx.Done()) return false;
      if (!r.ok()) {
        // Failures are gathered, so one bad file does not keep the others from being read.
        errs::Error e = errs::Errorf("{}: {}", f.Path, r.error());
        if (!text.empty()) text += "\n";
        text += e.message();
        failed.push_back(e);
      }
      return true;
    });
    // Cancellation takes precedence over the failures gathered before it.
    if (ctx.Done()) return ctx.Err();
    if (failed.empty()) return {};
    return errs::Join(text, failed);
  }

  // Expects a non-empty run of one agent session and returns how many new files were registered. A
  // failed search counts as nothing found; store errors are passed up.
  errs::Result<int> Locate(const std::vector<store::UsageAgentSession>& run) {
    clock::Time first = run.front().FirstAt;
    clock::Time last = run.front().LastAt;
    // The search range covers all windows of the run, since the transcript may span several of
    // them.
    for (const auto& w : run) {
      first = std::min(first, w.FirstAt);
      last = std::max(last, w.LastAt);
    }
    const store::UsageAgentSession& head = run.front();
    Roots roots = cfg.Roots();
    errs::Result<std::vector<std::string>> paths = std::vector<std::string>{};
    if (head.Agent == "codex") {
      paths = transcript::LocateCodex(roots.Codex, head.AgentSessionID, first.Add(-kSkew), last.Add(kSkew));
    } else if (head.Agent == "claude") {
      paths = transcript::LocateClaude(roots.Claude, head.AgentSessionID);
    }
    if (!paths.ok()) {
      cfg.Log.Debug("locate transcript failed",
                    {{"agent", head.Agent}, {"agent_session", head.AgentSessionID}, {"reason", Reason(paths.error())}});
      return 0;
    }
    if (paths->empty()) return 0;
    std::string workspace, project;
    if (auto us = St().Usage().UsageSession(ctx, head.SessionID); us.ok()) {
      workspace = us->WorkspaceID;
      project = us->ProjectID;
    } else if (!errs::Is(us.error(), store::ErrNotFound)) {
      return us.error();
    }
    int added = 0;
    for (const std::string& p : *paths) {
      store::TranscriptFile f = FileRow(p, head.Agent, head.AgentSessionID, workspace, project, false);
      auto inserted = St().Transcripts().RegisterTranscript(ctx, f);
      if (!inserted.ok()) return inserted.error();
      if (*inserted) ++added;
    }
    return added;
  }

  // An earlier session is known here by its last update alone, so the Codex search reaches back
  // kImportWindow from that time. A failed search gives an empty list, and the import goes on.
  errs::Result<std::vector<std::string>> LocateEarlier(const Roots& roots, const store::AgentSession& row) {
    errs::Result<std::vector<std::string>> paths = std::vector<std::string>{};
    if (row.Agent == "codex") {
      paths = transcript::LocateCodex(roots.Codex, row.AgentSessionID, row.UpdatedAt.Add(-kImportWindow),
                                      row.UpdatedAt);
    } else if (row.Agent == "claude") {
      paths = transcript::LocateClaude(roots.Claude, row.AgentSessionID);
    }
    if (!paths.ok()) {
      cfg.Log.Debug("locate transcript failed",
                    {{"agent", row.Agent}, {"agent_session", row.AgentSessionID}, {"reason", Reason(paths.error())}});
      return std::vector<std::string>{};
    }
    return paths;
  }

  // The import of earlier agent sessions.
  errs::Result<ImportResult> Backfill() {
    auto rows = St().AgentSessions().AllAgentSessions(ctx);
    if (!rows.ok()) return rows.error();
    // Newest first, with ties settled by workspace and agent session so the order does not depend
    // on the store's.
    std::stable_sort(rows->begin(), rows->end(), [](const store::AgentSession& a, const store::AgentSession& b) {
      if (a.UpdatedAt != b.UpdatedAt) return a.UpdatedAt > b.UpdatedAt;
      if (a.WorkspaceID != b.WorkspaceID) return a.WorkspaceID < b.WorkspaceID;
      return a.AgentSessionID < b.AgentSessionID;
    });
    const Roots roots = cfg.Roots();
    std::map<std::string, std::string> projects;  // by workspace
    std::set<std::string> paths_seen;
    std::vector<std::string> to_read;
    std::set<std::string> listed;
    ImportResult res;
    for (const store::AgentSession& row : *rows) {
      auto paths = LocateEarlier(roots, row);
      if (!paths.ok() || paths->empty()) continue;
      auto cached = projects.find(row.WorkspaceID);
      if (cached == projects.end()) {
        auto project = St().Usage().RecordUsageWorkspace(ctx, row.WorkspaceID);
        if (!project.ok() && !errs::Is(project.error(), store::ErrNotFound)) return project.error();
        // A workspace that was not found is cached as an empty project, so its other sessions skip
        // the query and are passed over below.
        cached = projects.emplace(row.WorkspaceID, project.ok() ? *project : std::string()).first;
      }
      if (cached->second.empty()) continue;
      for (const std::string& p : *paths) {
        store::TranscriptFile f = FileRow(p, row.Agent, row.AgentSessionID, row.WorkspaceID, cached->second, true);
        auto inserted = St().Transcripts().RegisterTranscript(ctx, f);
        if (!inserted.ok()) return inserted.error();
        // Counts distinct paths, including ones that were already registered.
        if (paths_seen.insert(p).second) ++res.Files;
      }
      // An agent session can appear under several workspaces; its files must enter the batch once.
      if (listed.insert(row.AgentSessionID).second) to_read.push_back(row.AgentSessionID);
    }
    // The sessions' files are read as one batch, session after session.
    std::vector<store::TranscriptFile> batch;
    for (const std::string& id : to_read) {
      auto files = ListSession(id);
      // Checked before the missing list, so a listing that failed through cancellation ends the
      // import instead of being passed over.
      if (ctx.Done()) return ctx.Err();
      if (!files) continue;
      batch.insert(batch.end(), std::make_move_iterator(files->begin()), std::make_move_iterator(files->end()));
    }
    ReadFiles(batch, [&](const store::TranscriptFile& f, const errs::Result<ReadOutcome>& r) {
      if (!r.ok()) {
        if (!ctx.Done()) {
          cfg.Log.Warn("read transcript failed", {{"agent", f.Agent}, {"path", f.Path}, {"error", r.error()}});
        }
      } else {
        res.Responses += r->Inserted;
      }
      return !ctx.Done();
    });
    // A cancelled import must not be recorded, or ImportOnce would take it for complete at the
    // next start.
    if (ctx.Done()) return ctx.Err();
    // Recorded after all files were tried. Files that failed to read were logged and do not
    // prevent the record.
    if (errs::Error err = St().Plans().RecordUsageImport(ctx, Now(), res.Files, res.Responses)) {
      return errs::Wrap(err, fmt::format("record import of {} files and {} responses", res.Files, res.Responses));
    }
    return res;
  }

  // Runs the import unless the store has one recorded. A failure leaves no record, so the next
  // start tries again.
  void ImportOnce() {
    auto imported = St().Plans().UsageImported(ctx);
    if (!imported.ok()) {
      if (!ctx.Done()) cfg.Log.Warn("read usage imports failed", {{"error", imported.error()}});
      return;
    }
    if (*imported) return;
    auto res = Backfill();
    if (!res.ok()) {
      if (!ctx.Done()) cfg.Log.Warn("usage import failed", {{"error", res.error()}});
      return;
    }
    cfg.Log.Info("usage of earlier sessions imported", {{"files", res->Files}, {"responses", res->Responses}});
  }

  // Runs an import on request, whether or not one is already recorded.
  void Serve(ImportRequest& req) {
    // The import ends when either the ingester's context or the requester's is cancelled.
    auto [import_ctx, cancel] = ctx::WithCancel(ctx);
    ctx::Registration follow = ctx::AfterFunc(req.Ctx, [cancel = cancel] { cancel(); });
    ctx::Context own = ctx;
    // The helpers use the ctx member, so it is swapped for the length of the import and put back
    // before anything else runs.
    ctx = import_ctx;
    auto res = Backfill();
    ctx = own;
    follow.Stop();
    cancel();
    // The lock is taken just to publish the reply, so hooks can be queued while the import runs.
    // All waiters share one condition variable, hence notify_all.
    std::lock_guard lock(ing.mu_);
    req.Reply = std::move(res);
    req.Done = true;
    ing.cv_.notify_all();
  }
};

Ingester::Ingester(IngestConfig config) : cfg_(std::move(config)) {
  if (cfg_.Debounce <= clock::Duration::zero()) cfg_.Debounce = std::chrono::seconds(2);
  if (cfg_.Sweep <= clock::Duration::zero()) cfg_.Sweep = std::chrono::seconds(60);
  if (!cfg_.Now) cfg_.Now = [] { return clock::Now(); };
}

// Defined here because deleting through task_ needs the complete Task type.
Ingester::~Ingester() = default;

void Ingester::Hook(const hooks::Event& event, const store::Session& session) {
  // The ID is the key of the due and working maps, so an event without one has nowhere to go.
  if (event.AgentSessionID.empty()) return;
  std::lock_guard lock(mu_);
  // When the queue is full the new hook is dropped and the older ones stay. ApplyHook reports the
  // count later.
  if (hooks_.size() >= kHookQueue) {
    dropped_.fetch_add(1);
    return;
  }
  hooks_.push_back(Queued{event, session});
  KickLocked();
}

void Ingester::Start(const ctx::Context& ctx, loop::TaskLoop& tasks) {
  {
    std::lock_guard lock(mu_);
    tasks_ = &tasks;
    // Task refers to this object and its config, so the ingester must stay in place while steps
    // can run.
    task_ = std::make_unique<Task>(Task{*this, cfg_, ctx, {}, {}, {}});
    KickLocked();
  }
  // Cancellation kicks one more step, which marks the ingester stopped, and wakes callers waiting
  // in Import.
  wake_ = ctx::AfterFunc(ctx, [this] {
    std::lock_guard lock(mu_);
    KickLocked();
    cv_.notify_all();
  });
}

// Needs mu_ held. scheduled_ stays true until the step finishes, which keeps two steps from
// running at once; before Start there is no loop and the call does nothing.
void Ingester::KickLocked() {
  if (scheduled_ || stopped_ || tasks_ == nullptr) return;
  scheduled_ = true;
  if (!tasks_->Offload([this] { Step(); })) {
    // Cleared again so that a later kick can retry.
    scheduled_ = false;
    cfg_.Log.Warn("usage ingester step could not start");
  }
}

void Ingester::Step() {
  Task& t = *task_;
  // Refers to the task's own field, which Serve restores before it returns, so the loop tests the
  // ingester's context.
  const ctx::Context& ctx = t.ctx;
  if (!started_) {
    started_ = true;
    t.ImportOnce();
    if (errs::Error err = t.ReadAll(); Failed(ctx, err)) {
      cfg_.Log.Warn("usage catch-up incomplete", {{"error", err}});
    }
  }

  using Steady = std::chrono::steady_clock;
  std::unique_lock lock(mu_);
  // Each turn handles one import or one hook, or else one sweep or the due reads. The lock is held
  // for the queues and released for the work.
  while (!ctx.Done()) {
    if (!imports_.empty()) {
      std::shared_ptr<ImportRequest> req = imports_.front();
      imports_.pop_front();
      // From here on the caller waits for the result and no longer withdraws the request.
      req->Taken = true;
      cv_.notify_all();
      lock.unlock();
      t.Serve(*req);
      lock.lock();
      continue;
    }
    if (!hooks_.empty()) {
      Queued q = std::move(hooks_.front());
      hooks_.pop_front();
      lock.unlock();
      t.ApplyHook(q);
      lock.lock();
      continue;
    }
    lock.unlock();
    bool worked = false;
    if (next_sweep_ && Steady::now() >= *next_sweep_) {
      // Set before sweeping, so the interval runs from the start of a sweep and not from its end.
      next_sweep_ = Steady::now() + cfg_.Sweep;
      t.Sweep();
      // Forces another turn, which picks up reads that are due or became due meanwhile.
      worked = true;
    } else {
      for (const std::string& id : t.TakeDue()) {
        t.ReadSession(id);
        worked = true;
      }
    }
    lock.lock();
    // A request or hook queued while the lock was let go found the step
    // scheduled and did not kick another: serve it before giving up.
    if (!worked && imports_.empty() && hooks_.empty()) break;
  }
  // Cleared under the same lock as the last look at the queues, so work queued afterwards kicks a
  // new step.
  scheduled_ = false;
  if (ctx.Done()) {
    stopped_ = true;
    // Requests still queued are answered ErrStopped by their callers.
    imports_.clear();
    cv_.notify_all();
    return;
  }

  // The sweep is armed only while some session works.
  if (t.working.empty()) {
    next_sweep_.reset();
  } else if (!next_sweep_) {
    // An armed sweep keeps its time; otherwise frequent hooks would push it back again and again.
    next_sweep_ = Steady::now() + cfg_.Sweep;
  }
  std::optional<Steady::time_point> wake_at = next_sweep_;
  if (!t.due.empty()) {
    clock::Time earliest = std::min_element(t.due.begin(), t.due.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                           })->second;
    // Due times use the configured clock and timers the steady one, so the remaining wait is
    // carried over. An overdue read gives zero: with a read due in 2 s and a sweep in 40 s, the
    // step wakes after 2 s.
    Steady::time_point due_at = Steady::now() + std::max(earliest.Sub(t.Now()), clock::Duration::zero());
    wake_at = wake_at ? std::min(*wake_at, due_at) : due_at;
  }
  // A newer timer replaces this one; an older one that fires finds it
  // stale and does nothing.
  const uint64_t gen = ++timer_gen_;
  if (wake_at) {
    tasks_->After(std::chrono::duration_cast<clock::Duration>(*wake_at - Steady::now()), [this, gen] {
      std::lock_guard lock(mu_);
      if (gen == timer_gen_) KickLocked();
    });
  }
}

errs::Result<ImportResult> Ingester::Import(const ctx::Context& ctx) {
  auto req = std::make_shared<ImportRequest>();
  req->Ctx = ctx;
  // The callback takes the mutex before it notifies, so a cancellation cannot slip between the
  // wait's test and its sleep.
  ctx::Registration wake = ctx::AfterFunc(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  if (stopped_) return ErrStopped;
  imports_.push_back(req);
  KickLocked();
  // First waits for a step to take the request; until then it can still be withdrawn.
  cv_.wait(lock, [&] { return req->Taken || ctx.Done() || stopped_; });
  if (!req->Taken) {
    // Removed so that no step runs an import nobody waits for. After a stop the queue is already
    // empty and this finds nothing.
    imports_.erase(std::remove(imports_.begin(), imports_.end(), req), imports_.end());
    if (ctx.Done()) return ctx.Err();
    return ErrStopped;
  }
  // A caller that leaves now does not remove the request: Serve follows the same context, stops
  // the import and writes to the shared object.
  cv_.wait(lock, [&] { return req->Done || ctx.Done() || stopped_; });
  // A finished result wins over a cancellation that arrived at the same moment.
  if (req->Done) return req->Reply;
  if (ctx.Done()) return ctx.Err();
  return ErrStopped;
}

}  // namespace corvane::usage
