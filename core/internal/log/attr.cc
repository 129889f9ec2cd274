/*
 * Turns attribute values into JSON text appended to the caller's string. Value::AppendJSON visits
 * the stored variant with Writer, whose overload for the held type picks the form. Texts and error
 * messages go on through AppendBoundedJSONString, which limits their length before they are
 * escaped.
 */
#include "core/internal/log/attr.h"

#include <cmath>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/strfmt/float.h"
#include "core/internal/strfmt/json.h"

namespace corvane::log {

namespace {

struct Writer {
  std::string& out;

  void operator()(const std::string& s) const { AppendBoundedJSONString(out, s); }
  void operator()(bool b) const { out.append(b ? "true" : "false"); }
  void operator()(int64_t n) const { out.append(std::to_string(n)); }
  void operator()(uint64_t n) const { out.append(std::to_string(n)); }
  void operator()(double d) const {
    // JSON has no NaN or infinities.
    if (std::isfinite(d)) {
      out.append(strfmt::FormatFloat(d));
    } else {
      strfmt::AppendJSONString(out, strfmt::FormatFloat(d));
    }
  }
  void operator()(const errs::Error& err) const {
    if (err.ok()) {
      out.append("null");
    } else {
      AppendBoundedJSONString(out, err.message());
    }
  }
  void operator()(clock::Duration d) const { strfmt::AppendJSONString(out, clock::FormatDuration(d)); }
  void operator()(clock::Time t) const { strfmt::AppendJSONString(out, clock::FormatRFC3339Nano(t)); }
};

}  // namespace

// The limit counts input bytes: escapes, the quotes and the length note come on top, so the output
// can be longer than kMaxValueBytes.
void AppendBoundedJSONString(std::string& out, std::string_view s) {
  if (s.size() <= kMaxValueBytes) {
    strfmt::AppendJSONString(out, s);
    return;
  }
  // s[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut moves
  // back, at most three steps since a character has at most four bytes: with a two-byte character
  // at 16383 and 16384, cut goes from 16384 to 16383.
  size_t cut = kMaxValueBytes;
  // Back to the start of the character the cut falls in.
  for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  strfmt::AppendJSONString(out, std::string(s.substr(0, cut)) + "... (" + std::to_string(s.size()) + " bytes in all)");
}

void Value::AppendJSON(std::string& out) const { std::visit(Writer{out}, v_); }

}  // namespace corvane::log
