// The canonical proto3 JSON form of wire messages: lowerCamelCase field names
// and enum value names. Used for stored layouts, stored pull requests and the
// command-line program's --json output.
#ifndef CORVANE_PROTOJSON_PROTOJSON_H_
#define CORVANE_PROTOJSON_PROTOJSON_H_

#include <string>
#include <string_view>

#include "core/internal/errs/error.h"
#include "core/internal/errs/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace corvane::protojson {

struct MarshalOptions {
  // Two spaces per level and one member per line; otherwise one line.
  bool indent = false;
  // Print scalar and enum fields that hold their default value. Unset message
  // fields and unset optional fields are still left out.
  bool emit_defaults = false;
};

errs::Result<std::string> Marshal(const google::protobuf::Message& message, MarshalOptions options = {});

struct UnmarshalOptions {
  // Skip unknown field names instead of failing.
  bool discard_unknown = false;
};

// Replaces the contents of *message with the decoded JSON.
errs::Error Unmarshal(std::string_view json, google::protobuf::Message* message, UnmarshalOptions options = {});

// Re-lays out valid one-line JSON with two spaces per level: one member or
// element per line, ": " after keys, empty objects and arrays kept as {} and
// []. Only whitespace outside strings changes, so numbers keep their text.
std::string Indent(std::string_view json);

}  // namespace corvane::protojson

#endif  // CORVANE_PROTOJSON_PROTOJSON_H_
