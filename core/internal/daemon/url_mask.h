// Credentials in URLs of text that git or a script printed, hidden before
// the text reaches a client.
//
//   MaskURLUserinfo("fatal: https://bob:pw@host/x")  // "fatal: https://***@host/x"
#ifndef CORVANE_DAEMON_URL_MASK_H_
#define CORVANE_DAEMON_URL_MASK_H_

#include <string>
#include <string_view>

namespace corvane::daemon {

// Every "<scheme>://<userinfo>@" becomes "<scheme>://***@": the scheme a
// letter, then letters, digits, "+", "." or "-"; the user information up to
// the last "@" before a "/", "?", "#" or white space.
std::string MaskURLUserinfo(std::string_view text);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_URL_MASK_H_
