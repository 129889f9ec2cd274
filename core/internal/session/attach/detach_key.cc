/*
 * Maps a detach key setting to its byte sequences and compares a terminal read with them as a
 * whole.
 */
#include "core/internal/session/attach/detach_key.h"

#include <algorithm>

#include "core/internal/strfmt/quote.h"

namespace corvane::session::attach {

errs::Result<std::vector<std::string>> DetachSequences(std::string_view key) {
  // The count and character form is needed: a literal "\0" would convert to an empty string.
  if (key.empty() || key == "ctrl-space") return std::vector<std::string>{std::string(1, '\0'), "\x1b[32;5u"};
  if (key == "none") return std::vector<std::string>{};
  return errs::Errorf("unknown detach key {}", strfmt::Quote(key));
}

bool IsDetach(const std::vector<std::string>& sequences, std::string_view read) {
  return std::find(sequences.begin(), sequences.end(), read) != sequences.end();
}

}  // namespace corvane::session::attach
