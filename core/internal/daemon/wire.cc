#include "core/internal/daemon/wire.h"

#include "core/internal/rpc/convert.h"

namespace corvane::daemon {

v1::Setting SettingProto(const settings::Value& value) {
  v1::Setting out;
  out.set_key(value.Key);
  out.set_value(value.Raw);
  switch (value.Source) {
    case settings::Source::kDefault:
      out.set_source(v1::SETTING_SOURCE_DEFAULT);
      break;
    case settings::Source::kStored:
      out.set_source(v1::SETTING_SOURCE_STORED);
      break;
    case settings::Source::kFile:
      out.set_source(v1::SETTING_SOURCE_CONFIG_FILE);
      break;
  }
  return out;
}

void SettingsProto(const settings::Settings& s, google::protobuf::RepeatedPtrField<v1::Setting>* out) {
  for (const settings::Value& value : s.All()) *out->Add() = SettingProto(value);
}

v1::Project ProjectProto(const store::Project& p) {
  v1::Project out;
  out.set_id(p.ID);
  out.set_name(p.Name);
  out.set_path(p.Path);
  out.set_is_git(!p.BaseBranch.empty());
  out.set_base_branch(p.BaseBranch);
  out.set_worktree_root(p.WorktreeRoot);
  out.set_workspace_default(rpc::WorkspaceKind(p.WorkspaceDefault));
  if (p.ConfigSource == "local") out.set_config_source(v1::CONFIG_SOURCE_LOCAL);
  if (p.ConfigSource == "repo") out.set_config_source(v1::CONFIG_SOURCE_REPO);
  out.mutable_config();
  *out.mutable_created_at() = rpc::Timestamp(p.CreatedAt);
  out.set_last_agent(p.LastAgent);
  out.set_pr_polling(p.PRPolling);
  out.set_allow_fork_pull_requests(p.AllowForkPRs);
  out.set_finished_reviews(p.FinishedReviews == "archive" ? v1::FINISHED_REVIEWS_ARCHIVE
                                                          : v1::FINISHED_REVIEWS_REMOVE);
  out.set_position(static_cast<uint32_t>(p.Position));
  return out;
}

std::string RoleName(v1::SessionRole role) {
  switch (role) {
    case v1::SESSION_ROLE_AGENT:
      return "agent";
    case v1::SESSION_ROLE_SHELL:
      return "shell";
    case v1::SESSION_ROLE_SERVER:
      return "server";
    default:
      return "";
  }
}

}  // namespace corvane::daemon
