// The words of a session's role and status in human output, as EnumWord
// gives them from the value names ("agent", "working"), without building
// protobuf's descriptors, which costs a listing more than its rows.
#ifndef CORVANE_CLI_SESSION_WORDS_H_
#define CORVANE_CLI_SESSION_WORDS_H_

#include <string>

#include "corvane/v1/session.pb.h"

namespace corvane::cli {

// EnumWord(SessionRole_Name(role), "SESSION_ROLE_").
std::string RoleWord(v1::SessionRole role);

// EnumWord(SessionStatus_Name(status), "SESSION_STATUS_").
std::string StatusWord(v1::SessionStatus status);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_SESSION_WORDS_H_
