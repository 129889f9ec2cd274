// Identifiers: the one form of id the system gives to everything it creates
// (projects, workspaces, sessions, attachments, notifications, epochs ...).
//
// An id is 12 characters from the lower-case base32 alphabet a-z, 2-7: the
// first 12 of the 13 characters that 8 random bytes encode to, so 60 random
// bits. Ids appear in file and folder names, which the alphabet keeps safe.
#ifndef CORVANE_IDS_IDS_H_
#define CORVANE_IDS_IDS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::ids {

inline constexpr size_t kLength = 12;

// A new random id from the kernel's cryptographic source. It does not fail:
// if the source cannot be read at all the process aborts, since no caller
// can go on without unique ids.
std::string New();

// A new random version 4 UUID in its lower-case 36-character form
// (8-4-4-4-12 hexadecimal digits), from the same source as New and failing
// the same way: the conversation ids of agents that take one.
std::string NewUUID();

// Whether text is exactly 12 bytes, each a-z or 2-7.
bool Valid(std::string_view text);

}  // namespace corvane::ids

#endif  // CORVANE_IDS_IDS_H_
