// Internal to the attach package: the detach key and how a read of the
// terminal is matched against it.
#ifndef CORVANE_SESSION_ATTACH_DETACH_KEY_H_
#define CORVANE_SESSION_ATTACH_DETACH_KEY_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::session::attach {

// The byte sequences that mean "detach" for a detach_key setting: for ""
// and "ctrl-space" the single byte 00 (the classic encoding) and
// ESC [32;5u (the CSI-u keyboard encoding); none for "none". Anything else:
// "unknown detach key <quoted name>".
errs::Result<std::vector<std::string>> DetachSequences(std::string_view key);

// Whether one read of the terminal is exactly one of the sequences. A key
// read together with other bytes (pasted text, a fast typist) is data.
bool IsDetach(const std::vector<std::string>& sequences, std::string_view read);

}  // namespace corvane::session::attach

#endif  // CORVANE_SESSION_ATTACH_DETACH_KEY_H_
