/*
 * Decides which lines go out now and which are only counted, appending the text to write to a
 * string the caller passes in. Add compares each warning's body with last_, and Flush turns the
 * count in repeats_ into a line built from last_.
 */
#include "core/internal/log/fold.h"

#include "core/internal/clock/rfc3339.h"

namespace corvane::log::detail {

void AppendLine(std::string& out, clock::Time now, std::string_view body) {
  out.append(R"({"time":")");
  out.append(clock::FormatRFC3339Nano(now));
  out.append(R"(",)");
  out.append(body);
}

void Fold::Add(Level level, clock::Time now, std::string_view body, std::string& out) {
  if (level < Level::kWarn) {
    AppendLine(out, now, body);
    return;
  }
  // After the interval a repeat joins the run only if others were held back; with repeats_ at 0 it
  // falls through and is written as an ordinary line.
  if (!last_.empty() && body == last_ && (now < until_ || repeats_ > 0)) {
    ++repeats_;
    if (now < until_) return;
    Flush(now, out);
    until_ = now.Add(kFoldInterval);
    return;
  }
  // The count goes out before last_ is overwritten, since Flush builds its line from the old body.
  Flush(now, out);
  AppendLine(out, now, body);
  last_ = body;
  until_ = now.Add(kFoldInterval);
}

void Fold::Flush(clock::Time now, std::string& out) {
  if (repeats_ == 0) return;
  // The body ends in "}\n".
  std::string_view open = std::string_view(last_).substr(0, last_.size() - 2);
  AppendLine(out, now, open);
  out.append(R"(,"repeated":)");
  out.append(std::to_string(repeats_));
  out.append("}\n");
  repeats_ = 0;
}

}  // namespace corvane::log::detail
