// Rediscovery after a daemon restart: the store's rows, the run folder's
// files and the hosts themselves reconciled once at start.
#include <dirent.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/internal/bootid/bootid.h"
#include "core/internal/paths/join.h"
#include "core/internal/rpc/client.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/session/supervisor/attachments.h"
#include "core/internal/session/supervisor/runtime.h"
#include "core/internal/session/supervisor/state.h"
#include "core/internal/session/supervisor/watch.h"
#include "core/internal/sys/error.h"
#include "core/internal/unixsock/dial.h"
#include "corvane/session/v1/control.grpc.pb.h"

namespace corvane::session::supervisor {

namespace {

// 12 characters of a-z and 2-7.
bool IsSessionID(std::string_view s) {
  return s.size() == 12 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); });
}

// Why a session of the row's boot and login went away.
std::string LostReason(const store::Session& row, const std::string& boot, const std::string& login) {
  // A different boot decides at once. Logins are compared only when both are known, so a missing
  // login on either side gives "vanished" and not "restart".
  if (row.BootID != boot) return "restart";
  if (!row.LoginSession.empty() && !login.empty() && row.LoginSession != login) return "restart";
  return "vanished";
}

// The unrecorded session files of the run folder, by id in name order.
struct RunDir {
  std::vector<std::string> hosts;  // ids with a .ctl
  std::vector<std::string> logs;   // ids with a .log
};

// A folder that does not exist counts as empty; any other failure is an error. Files are kept only
// if their stem is a session id that is not in known, so the result never overlaps with the
// store's rows.
errs::Result<RunDir> ScanRunDir(const std::string& dir, const std::set<std::string>& known) {
  RunDir out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return out;
    return errs::Errorf("read run dir: {}", sys::Errno("open " + dir, errno));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before the loop and saved before closedir can change it.
  errno = 0;
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  int read_errno = errno;
  closedir(d);
  if (read_errno != 0) return errs::Errorf("read run dir: {}", sys::Errno("read " + dir, read_errno));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string id = name.substr(0, dot), ext = name.substr(dot);
    if (!IsSessionID(id) || known.count(id) != 0) continue;
    if (ext == ".ctl") out.hosts.push_back(id);
    if (ext == ".log") out.logs.push_back(id);
  }
  return out;
}

}  // namespace

// One Info call to a host, made with gRPC's callback API so that every
// host is asked at the same time, without a thread per host.
struct Supervisor::Probe {
  std::string path;
  std::unique_ptr<session::v1::SessionControlService::Stub> stub;
  // gRPC uses call, req and resp until the callback has run, so a Probe must not move or be freed
  // before then. That is why probes are held by unique_ptr and RunProbes waits for every answer.
  grpc::ClientContext call;
  session::v1::InfoRequest req;
  session::v1::InfoResponse resp;
  errs::Error err;
  bool dead = false;
};

// Asks every probe's host for Info at once and waits for all answers, each
// bounded by kProbeTimeout (and the end of ctx). A failed call decides
// whether the host is dead by a plain connection to its socket.
void Supervisor::RunProbes(const ctx::Context& ctx, std::vector<std::unique_ptr<Probe>>& probes) {
  std::mutex mu;
  std::condition_variable cv;
  // Set to the full count before the first call, since a callback may run while later calls are
  // still being started. With no probes it is 0 and the wait below returns at once.
  size_t pending = probes.size();
  auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  for (auto& p : probes) {
    // The shared deadline is on the steady clock but gRPC is given system time here, so the time
    // still left is added to the system clock's now.
    p->call.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             deadline - std::chrono::steady_clock::now()));
    p->stub = session::v1::SessionControlService::NewStub(rpc::ConnectSocket(p->path));
    p->stub->async()->Info(&p->call, &p->req, &p->resp, [&, probe = p.get()](grpc::Status status) {
      probe->err = rpc::StatusError(status);
      // err is written before the lock is taken, so the waiter, which sees pending reach 0 under
      // the same mutex, also sees every result. Notifying under the lock keeps this function from
      // returning, and cv from being destroyed, during the call.
      std::lock_guard lock(mu);
      if (--pending == 0) cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return pending == 0; });
  }
  for (auto& p : probes) {
    if (p->err) p->dead = unixsock::NoListener(p->path);
    p->stub.reset();
  }
}

// The order matters: rows and folder are read first, hosts are asked in one batch, then rows are
// settled, and only after that are unrecorded hosts adopted and leftover files removed.
errs::Result<Report> Supervisor::Rediscover(const ctx::Context& ctx) {
  auto boot = bootid::Current();
  if (!boot.ok()) return errs::Errorf("boot id: {}", boot.error());
  const std::string login = bootid::LoginSession();

  auto rows = st_->c.Store->Sessions().Sessions(ctx, {});
  if (!rows.ok()) return rows.error();
  std::set<std::string> known;
  for (const store::Session& row : *rows) known.insert(row.ID);
  auto dir = ScanRunDir(st_->c.Paths.Run, known);

  // Only live rows of this boot and lingering exited ones are asked, all
  // of them together with the unrecorded hosts.
  std::vector<std::unique_ptr<Probe>> probes;
  std::map<std::string, Probe*> by_id;
  // by_id points at the heap objects, which stay in place while the vector grows. No id is added
  // twice, as the scan left out all ids that have a row.
  auto add = [&](const std::string& id) {
    probes.push_back(std::make_unique<Probe>());
    probes.back()->path = st_->CtlPath(id);
    by_id[id] = probes.back().get();
  };
  for (const store::Session& row : *rows) {
    // An ended row is asked only if it exited and was not restored. A row not ended is asked only
    // if it is of this boot; one of an earlier boot gets no probe, which RediscoverRow takes as
    // lost.
    bool ask = row.EndedAt ? row.RestoredTo.empty() && row.Status == "exited" : row.BootID == *boot;
    if (ask) add(row.ID);
  }
  if (dir.ok()) {
    for (const std::string& id : dir->hosts) add(id);
  }
  RunProbes(ctx, probes);

  Report report;
  for (const store::Session& row : *rows) {
    auto it = by_id.find(row.ID);
    RediscoverRow(ctx, row, *boot, login, it == by_id.end() ? nullptr : it->second, &report);
  }
  // A folder that could not be read is reported only now, so that the recorded sessions have been
  // settled all the same.
  if (!dir.ok()) return dir.error();

  std::set<std::string> alive;
  for (const std::string& id : dir->hosts) {
    Probe& p = *by_id[id];
    if (p.dead) {
      watch_->RemoveStale(id);
      continue;
    }
    // Marked alive before the error check: a host that listens but did not answer is not adopted,
    // yet its log must survive the loop below.
    alive.insert(id);
    if (p.err) {
      st_->log.Warn("unrecorded session did not answer",
                {{"session", id}, {"err", errs::Errorf("session {} info: {}", id, p.err)}});
      continue;
    }
    if (Adopt(ctx, id, p.resp, *boot, login)) {
      ++report.Adopted;
    } else {
      report.Foreign.push_back(id);
    }
  }
  for (const std::string& id : dir->logs) {
    // Only logs without a row get here. What is removed belongs to a host found dead above or to
    // one with no control socket in the scan.
    if (alive.count(id) != 0) continue;
    std::string path = paths::Join({st_->c.Paths.Run, id + ".log"});
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      st_->log.Warn("remove leftover session log", {{"session", id}, {"err", sys::Errno("remove " + path, errno)}});
    }
  }

  // Read again because Adopt may have added rows since the first read. If this fails nothing is
  // swept, as the set of sessions to keep would be incomplete.
  if (auto all = st_->c.Store->Sessions().Sessions(ctx, {}); !all.ok()) {
    st_->log.Warn("sweep attachments", {{"err", all.error()}});
  } else {
    // Foreign hosts have no row here but are still up, so their ids are added by hand.
    std::set<std::string> keep(report.Foreign.begin(), report.Foreign.end());
    for (const store::Session& row : *all) keep.insert(row.ID);
    attachments_->Sweep(keep);
  }

  st_->log.Info("sessions rediscovered", {{"resumed", report.Resumed},
                                      {"exited", report.Exited},
                                      {"lost", report.Lost},
                                      {"adopted", report.Adopted},
                                      {"foreign", static_cast<int64_t>(report.Foreign.size())}});
  return report;
}

// Settles one row from its own state and its host's answer. A null probe means the host was not
// asked: for an ended row there was nothing to ask, for any other it marks an earlier boot.
void Supervisor::RediscoverRow(const ctx::Context& ctx, const store::Session& row, const std::string& boot,
                               const std::string& login, const Probe* probe, Report* report) {
  if (row.EndedAt) {
    // Tested before the status, so a row that was restored to another session is never resumed
    // itself.
    if (!row.RestoredTo.empty()) {
      if (auto s = FinishRestore(ctx, row); !s.ok()) {
        st_->log.Warn("finish interrupted restore", {{"session", row.ID}, {"err", s.error()}});
      }
      return;
    }
    // The reason is worked out now from the boot and login kept in the row, and the row is reread
    // only if the store says it changed.
    if (row.Status == "lost" && row.EndReason.empty()) {
      auto changed = st_->c.Store->Sessions().SetLostReason(ctx, row.ID, LostReason(row, boot, login));
      if (!changed.ok()) {
        st_->log.Warn("record why session was lost", {{"session", row.ID}, {"err", changed.error()}});
      } else if (*changed) {
        st_->Reread(ctx, row.ID, /*durable=*/true);
      }
      return;
    }
    // The host of an exited session may linger. If it answers it is watched again, but already
    // marked ended, and the report does not count it.
    if (row.Status == "exited" && probe != nullptr && !probe->err) Resume(row.ID, /*ended=*/true);
    return;
  }
  if (probe == nullptr) {  // an earlier boot
    watch_->RecordLost(ctx, 0, "restart", row);
    ++report->Lost;
    return;
  }
  if (probe->err) {
    // Silence alone does not make a session lost. Only a host with no listener on its socket is
    // recorded so; one that is merely slow is watched again as still running.
    if (probe->dead) {
      watch_->RecordLost(ctx, 0, LostReason(row, boot, login), row);
      ++report->Lost;
      return;
    }
    st_->log.Warn("session did not answer",
              {{"session", row.ID}, {"err", errs::Errorf("session {} info: {}", row.ID, probe->err)}});
    Resume(row.ID, /*ended=*/false);
    ++report->Resumed;
    return;
  }
  const session::v1::InfoResponse& info = probe->resp;
  // The command ended while its host stayed up, so the exit code and time come from the host. If
  // the exit could not be recorded, the session is resumed as not ended and left out of the count.
  if (info.state() == session::v1::STATE_EXITED) {
    std::optional<clock::Time> at;
    if (info.has_exited_at()) at = rpc::FromTimestamp(info.exited_at());
    bool recorded = watch_->RecordExit(ctx, row.ID, nullptr, info.exit_code(), at);
    Resume(row.ID, recorded);
    if (recorded) ++report->Exited;
    return;
  }
  Resume(row.ID, /*ended=*/false);
  ++report->Resumed;
}

// Rebuilds a row for a running host the store does not know, from the labels and facts in its
// answer. False means no row was made, because the workspace label is missing, the workspace
// cannot be read or the insert failed; the caller then lists the host as foreign.
bool Supervisor::Adopt(const ctx::Context& ctx, const std::string& id, const session::v1::InfoResponse& info,
                       const std::string& boot, const std::string& login) {
  auto label = [&](const char* key) -> std::string {
    auto it = info.labels().find(key);
    return it == info.labels().end() ? "" : it->second;
  };
  const std::string workspace_id = label("workspace");
  if (workspace_id.empty()) return false;
  if (auto ws = st_->c.Store->Workspaces().Workspace(ctx, workspace_id); !ws.ok()) {
    if (!errs::Is(ws.error(), store::ErrNotFound)) st_->log.Warn("adopt session", {{"session", id}, {"err", ws.error()}});
    return false;
  }
  std::string role = label("role");
  // A missing or unknown role is stored as "agent", so the row holds one of the three known roles.
  if (role != "agent" && role != "shell" && role != "server") role = "agent";

  store::Session row;
  row.ID = id;
  row.WorkspaceID = workspace_id;
  row.Role = role;
  row.AgentKind = label("agent");
  row.Command = {info.program()};
  row.Cwd = info.cwd();
  // The host has just answered, so it belongs to the current boot. With that in the row, a later
  // Rediscover in the same boot asks the host again instead of taking it for lost.
  row.BootID = boot;
  row.LoginSession = login;
  // Times are cut to whole milliseconds, so .123456 s becomes .123 s. A host that gives no start
  // time gets the present one.
  row.CreatedAt =
      (info.has_started_at() ? rpc::FromTimestamp(info.started_at()) : clock::Now()).Truncate(std::chrono::milliseconds(1));
  const bool exited = info.state() == session::v1::STATE_EXITED;
  if (exited) {
    row.Status = "exited";
    row.ExitCode = info.exit_code();
    row.EndedAt =
        (info.has_exited_at() ? rpc::FromTimestamp(info.exited_at()) : clock::Now()).Truncate(std::chrono::milliseconds(1));
  } else {
    row.Status = info.state() == session::v1::STATE_RUNNING ? "idle" : "starting";
  }
  // The row must be stored before the change is published and the watch started, so a failed
  // insert leaves neither an event nor a runtime behind.
  if (errs::Error err = st_->c.Store->Sessions().CreateSession(ctx, row)) {
    st_->log.Warn("adopt session", {{"session", id}, {"err", err}});
    return false;
  }
  st_->log.Info("session adopted", {{"session", id}, {"workspace", workspace_id}, {"role", role}});
  st_->PublishChanged(row, /*durable=*/true);
  Resume(id, exited);
  return true;
}

// The watch is started even for a session that has ended, since its host is still there. ended
// must be true only when the store already holds the end.
void Supervisor::Resume(const std::string& id, bool ended) {
  std::shared_ptr<Runtime> rt = watch_->Start(id, "");
  if (ended) watch_->MarkEnded(rt);
}

}  // namespace corvane::session::supervisor
