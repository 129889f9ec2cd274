// The fields of a Claude Code line that the decoder reads, gathered in one
// pass over the text without building the document.
//
//   ClaudeFields f;
//   if (!ScanClaudeFields(line, f) && !ParseClaudeFields(line, f)) return Malformed();
//
// The scan gives up (false) on anything but the plain shape the agent
// writes: escapes in keys or wanted values, numbers with a fraction or
// exponent, surrogate escapes, wanted keys given twice, a value of the wrong
// type, text that is not JSON. When it succeeds the line is valid JSON and
// the fields are exactly what the full parser gives, so the caller can
// leave every doubtful line to that parser.
#ifndef CORVANE_TRANSCRIPT_CLAUDE_FIELDS_H_
#define CORVANE_TRANSCRIPT_CLAUDE_FIELDS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::transcript {

// Absent and null members leave their defaults.
struct ClaudeFields {
  std::string Type, Timestamp, RequestID, Version;
  bool HasMessage = false;
  std::string ID, Model;  // message
  bool HasUsage = false;  // message.usage
  int64_t Input = 0, Output = 0, CacheRead = 0, Creation = 0;
  std::string Speed, Tier, Geo;
  bool HasSplit = false;  // usage.cache_creation
  int64_t Split5m = 0, Split1h = 0;
  bool HasTools = false;  // usage.server_tool_use
  int64_t WebSearch = 0;

  friend bool operator==(const ClaudeFields&, const ClaudeFields&) = default;
};

// The fast scan: false when it gives up (see above).
bool ScanClaudeFields(std::string_view line, ClaudeFields& out);

// The same fields through the full JSON parser: false when the line is not
// a JSON object or a wanted member has the wrong type.
bool ParseClaudeFields(std::string_view line, ClaudeFields& out);

}  // namespace corvane::transcript

#endif  // CORVANE_TRANSCRIPT_CLAUDE_FIELDS_H_
