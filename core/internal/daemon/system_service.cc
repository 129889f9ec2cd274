/*
 * Answers the daemon's system calls in two layers: a thin gRPC entry point hands its method path
 * and a lambda to the shared call frame, and the lambda runs a handler that fills the response and
 * returns an error, an empty one meaning success. The handshake and the status go through
 * HandleInline and need no worker; the other calls go through Handle, which does. The state lives
 * in the shared Server, where handlers read or change the environment, the settings, the restart
 * requests and the event bus. Only a settings change takes a lock here.
 */
#include "core/internal/daemon/system_service.h"

#include <fmt/format.h>

#include "core/internal/daemon/wire.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/wire/rows.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/rpc/status.h"
#include "core/internal/usage/plans.h"
#include "corvane/v1/event.pb.h"
#include "google/rpc/status.pb.h"

namespace corvane::daemon {

namespace {

// The full gRPC paths by which the frame knows a call; they show up as the method in its log
// lines, so they must match the service's proto names.
constexpr char kHello[] = "/corvane.v1.SystemService/Hello";
constexpr char kRefreshEnv[] = "/corvane.v1.SystemService/RefreshEnv";
constexpr char kRestart[] = "/corvane.v1.SystemService/Restart";
constexpr char kListAgents[] = "/corvane.v1.SystemService/ListAgents";
constexpr char kCheckPrivacy[] = "/corvane.v1.SystemService/CheckPrivacy";
constexpr char kGetSettings[] = "/corvane.v1.SystemService/GetSettings";
constexpr char kUpdateSetting[] = "/corvane.v1.SystemService/UpdateSetting";
constexpr char kStatus[] = "/corvane.v1.SystemService/Status";

// The refusal of a client whose major protocol version is not ours, with
// the side to upgrade as a typed detail when it can be attached.
errs::Error Refuse(uint32_t major) {
  // Hello sends only unequal majors here, so against daemon major 1 the one older value is 0:
  // major 0 tells the client to upgrade, major 2 the daemon. The zero test rests on the daemon's
  // major being 1.
  const bool older = major == 0;
  const std::string side = older ? "client" : "daemon";
  std::string message = fmt::format("client protocol {} is {} than daemon protocol {}; upgrade the {}", major,
                                    older ? "older" : "newer", rpc::kProtocolMajor, side);
  google::rpc::Status rich;
  rich.set_code(static_cast<int>(grpc::StatusCode::FAILED_PRECONDITION));
  rich.set_message(message);
  v1::UpgradeRequired upgrade;
  upgrade.set_side(side);
  std::string details;
  // The detail is optional: when packing or serializing fails, the bytes are dropped so that no
  // partial detail goes out, and the refusal still carries its code and message.
  if (!rich.add_details()->PackFrom(upgrade) || !rich.SerializeToString(&details)) details.clear();
  return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, std::move(message), std::move(details));
}

}  // namespace

grpc::ServerUnaryReactor* SystemService::Hello(grpc::CallbackServerContext* g, const v1::HelloRequest* req,
                                               v1::HelloResponse* resp) {
  // Runs on the thread that delivers the call, so the handshake succeeds even with every worker
  // taken; the handler must therefore stay short and not block.
  return HandleInline(s_, g, kHello, [this, req, resp](const Call&) { return HandleHello(*req, resp); });
}

grpc::ServerUnaryReactor* SystemService::RefreshEnv(grpc::CallbackServerContext* g, const v1::RefreshEnvRequest*,
                                                    v1::RefreshEnvResponse* resp) {
  // Runs on a worker, since capturing the environment may take a while. The lambda holds bare
  // pointers to the messages, which gRPC keeps alive until the reactor finishes.
  return Handle(s_, g, kRefreshEnv, [this, resp](const Call& c) { return HandleRefreshEnv(c, resp); });
}

grpc::ServerUnaryReactor* SystemService::Restart(grpc::CallbackServerContext* g, const v1::RestartRequest* req,
                                                 v1::RestartResponse*) {
  return Handle(s_, g, kRestart, [this, req](const Call&) { return HandleRestart(*req); });
}

grpc::ServerUnaryReactor* SystemService::ListAgents(grpc::CallbackServerContext* g, const v1::ListAgentsRequest*,
                                                    v1::ListAgentsResponse* resp) {
  return Handle(s_, g, kListAgents, [this, resp](const Call&) { return HandleListAgents(resp); });
}

grpc::ServerUnaryReactor* SystemService::CheckPrivacy(grpc::CallbackServerContext* g, const v1::CheckPrivacyRequest*,
                                                      v1::CheckPrivacyResponse* resp) {
  return Handle(s_, g, kCheckPrivacy, [this, resp](const Call&) { return HandleCheckPrivacy(resp); });
}

grpc::ServerUnaryReactor* SystemService::GetSettings(grpc::CallbackServerContext* g, const v1::GetSettingsRequest*,
                                                     v1::GetSettingsResponse* resp) {
  return Handle(s_, g, kGetSettings, [this, resp](const Call&) { return HandleGetSettings(resp); });
}

grpc::ServerUnaryReactor* SystemService::UpdateSetting(grpc::CallbackServerContext* g,
                                                       const v1::UpdateSettingRequest* req,
                                                       v1::UpdateSettingResponse* resp) {
  return Handle(s_, g, kUpdateSetting, [this, req, resp](const Call& c) { return HandleUpdateSetting(c, *req, resp); });
}

grpc::ServerUnaryReactor* SystemService::Status(grpc::CallbackServerContext* g, const v1::StatusRequest*,
                                                v1::StatusResponse* resp) {
  // Inline like Hello, so that a busy daemon can still be asked how it is; the handler only copies
  // fields.
  return HandleInline(s_, g, kStatus, [this, resp](const Call&) { return HandleStatus(resp); });
}

errs::Error SystemService::HandleHello(const v1::HelloRequest& req, v1::HelloResponse* resp) {
  // Any minor version of our major is welcome; nothing else of the request
  // matters.
  if (req.protocol_major() != rpc::kProtocolMajor) return Refuse(req.protocol_major());
  resp->set_daemon_version(s_.version);
  resp->set_protocol_major(rpc::kProtocolMajor);
  resp->set_protocol_minor(rpc::kProtocolMinor);
  resp->set_epoch(s_.bus->Epoch());
  resp->set_host_id(s_.host_id);
  return {};
}

errs::Error SystemService::HandleRefreshEnv(const Call& c, v1::RefreshEnvResponse* resp) {
  auto env = CaptureEnv(c.ctx);
  // A failed capture changes nothing: the cause goes to the log, and the client gets a general
  // message with UNAVAILABLE.
  if (!env.ok()) {
    s_.log.Warn("refresh environment", {{"err", env.error()}});
    return rpc::Error(grpc::StatusCode::UNAVAILABLE,
                      "capturing the login shell environment failed; the current one is kept");
  }
  // Counted before the move below, after which the captured environment's size can no longer be
  // relied on.
  size_t keys = env->size();
  s_.env->Set(std::move(*env));
  s_.log.Info("environment refreshed", {{"keys", keys}});
  resp->set_env_keys(static_cast<uint32_t>(keys));
  return {};
}

errs::Error SystemService::HandleRestart(const v1::RestartRequest& req) {
  s_.log.Info("restart requested", {{"reason", req.reason()}});
  // A request already pending absorbs this one. Run stops only after this
  // answer: the graceful stop lets it reach the client.
  s_.restart->Restart();
  return {};
}

errs::Error SystemService::HandleListAgents(v1::ListAgentsResponse* resp) {
  // The map is sorted by name.
  for (const auto& [name, agent] : s_.user.Agents) {
    v1::AgentInfo* info = resp->add_agents();
    info->set_name(name);
    for (const std::string& word : agent.Command) info->add_command(word);
    // True when the agent's configuration has prompt arguments: prompt_args of "--message" and
    // "{prompt}" gives true, an empty list false.
    info->set_prompt_on_argv(!agent.PromptArgs.empty());
  }
  // Left unset when no agent of that name is configured, so clients must cope with an empty
  // default.
  if (s_.user.Agents.contains("claude")) resp->set_default_agent("claude");
  return {};
}

errs::Error SystemService::HandleCheckPrivacy(v1::CheckPrivacyResponse* resp) {
  // Linux has no full-disk-access permission to probe.
  resp->set_full_disk_access(v1::CheckPrivacyResponse::ACCESS_UNKNOWN);
  return {};
}

errs::Error SystemService::HandleGetSettings(v1::GetSettingsResponse* resp) {
  SettingsProto(*s_.settings, resp->mutable_settings());
  return {};
}

errs::Error SystemService::HandleUpdateSetting(const Call& c, const v1::UpdateSettingRequest& req,
                                         v1::UpdateSettingResponse* resp) {
  // Held to the end, so that settings events reach subscribers in the order
  // of the changes.
  std::lock_guard lock(s_.settings_mu);
  // A reset looks at the key alone; a value sent along with it is ignored.
  auto changed = req.reset_to_default() ? s_.settings->Reset(c.ctx, req.key())
                                        : s_.settings->Set(c.ctx, req.key(), req.value());
  if (!changed.ok()) {
    // Only a key fixed by the config file gets its status here. Other errors go back as they are,
    // for the frame to map: an unknown key reaches the client as INVALID_ARGUMENT.
    if (errs::Is(changed.error(), settings::ErrSetInFile)) {
      return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, req.key() + " is set in config.toml");
    }
    return changed.error();
  }
  s_.log.Info("setting changed", {{"key", req.key()}, {"reset", req.reset_to_default()}});
  // A prefix test: rfind from position 0 can match only at the start, so "plans.x" passes and
  // "my.plans.x" does not. The setting has already changed by then, so a failed sync is logged and
  // the call still succeeds.
  if (req.key().rfind("plans.", 0) == 0) {
    if (errs::Error err = usage::SyncPlans(c.ctx, *s_.store, *s_.settings, clock::Now())) {
      s_.log.Warn("record plans", {{"err", err}});
    }
  }

  // The event carries the whole list of settings, not just the changed one, so a subscriber can
  // replace its copy. Refused changes have returned above and publish nothing.
  auto event = std::make_unique<v1::Event>();
  SettingsProto(*s_.settings, event->mutable_settings_changed()->mutable_settings());
  s_.bus->Publish(std::move(event), /*durable=*/false);

  *resp->mutable_setting() = SettingProto(*changed);
  return {};
}

errs::Error SystemService::HandleStatus(v1::StatusResponse* resp) {
  // Prefers the build's commit and falls back to the version when there is none; Hello reports the
  // version in either case.
  resp->set_daemon_version(s_.commit.empty() ? s_.version : s_.commit);
  resp->set_pid(static_cast<int32_t>(s_.pid));
  *resp->mutable_started_at() = rpc::Timestamp(s_.started);
  resp->set_root(s_.paths.Root);
  resp->set_socket(s_.paths.DaemonSocket());
  resp->set_log_path(s_.paths.DaemonLog());
  resp->set_channel(s_.paths.Channel.str());
  resp->set_mode(s_.mode);
  return {};
}

}  // namespace corvane::daemon
