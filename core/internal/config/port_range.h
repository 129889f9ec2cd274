// PortRange: the pool of ports handed to workspaces, written "first-last"
// in the user configuration ("47000-47999", spaces around each number
// allowed).
#ifndef CORVANE_CONFIG_PORT_RANGE_H_
#define CORVANE_CONFIG_PORT_RANGE_H_

#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::config {

struct PortRange {
  int First = 0;
  int Last = 0;

  // "%d-%d".
  std::string String() const;

  friend bool operator==(const PortRange&, const PortRange&) = default;
};

// Splits text at its first "-" and reads both parts as decimal integers,
// trimmed of white space. Errors quote text as written:
//   port range "abc": want first-last
//   port range "0-10": need 1 <= first <= last <= 65535
errs::Result<PortRange> ParsePortRange(std::string_view text);

}  // namespace corvane::config

#endif  // CORVANE_CONFIG_PORT_RANGE_H_
