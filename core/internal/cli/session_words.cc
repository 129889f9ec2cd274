/*
 * Turns role and status enum values into display words through switches of literals; only a value
 * without a case of its own goes through protobuf's name lookup and EnumWord.
 */
#include "core/internal/cli/session_words.h"

#include "core/internal/cli/words.h"

namespace corvane::cli {

std::string RoleWord(v1::SessionRole role) {
  switch (role) {
    case v1::SESSION_ROLE_UNSPECIFIED: return "";
    case v1::SESSION_ROLE_AGENT: return "agent";
    case v1::SESSION_ROLE_SHELL: return "shell";
    case v1::SESSION_ROLE_SERVER: return "server";
    // A number the schema does not name has an empty SessionRole_Name, and the word then comes out
    // empty too.
    default: return EnumWord(v1::SessionRole_Name(role), "SESSION_ROLE_");
  }
}

std::string StatusWord(v1::SessionStatus status) {
  switch (status) {
    case v1::SESSION_STATUS_UNSPECIFIED: return "";
    case v1::SESSION_STATUS_STARTING: return "starting";
    case v1::SESSION_STATUS_WORKING: return "working";
    case v1::SESSION_STATUS_WAITING: return "waiting";
    case v1::SESSION_STATUS_IDLE: return "idle";
    case v1::SESSION_STATUS_EXITED: return "exited";
    case v1::SESSION_STATUS_LOST: return "lost";
    default: return EnumWord(v1::SessionStatus_Name(status), "SESSION_STATUS_");
  }
}

}  // namespace corvane::cli
