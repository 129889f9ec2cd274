// Package-internal: the runtime record every host has, shared by the
// files of Hosts.
#ifndef CORVANE_FORGEHOSTS_RUNTIME_INTERNAL_H_
#define CORVANE_FORGEHOSTS_RUNTIME_INTERNAL_H_

#include <map>
#include <string>

#include "core/internal/clock/time.h"
#include "core/internal/forgehosts/hosts.h"

namespace corvane::forgehosts {

struct Hosts::Runtime {
  v1::ForgeHostState state = v1::FORGE_HOST_STATE_UNSPECIFIED;
  std::string detail;
  std::string login;
  std::string name;
  std::string avatar_url;
  clock::Time rate_until;
  clock::Time checked_at;
  std::string gh_version;
  clock::Time gh_auth_at;                         // zero forces a new check
  std::map<std::string, clock::Time> expires;     // per owner
  bool app_synced = false;                        // tokens handed over since the start
  std::map<std::string, clock::Time> op_failed_at;  // per owner
};

}  // namespace corvane::forgehosts

#endif  // CORVANE_FORGEHOSTS_RUNTIME_INTERNAL_H_
