/*
 * Converts between protobuf messages and JSON text through protobuf's own JSON functions, and lays
 * the text out over several lines on request. Marshal has protobuf write one line and passes it to
 * Indent, which works on characters alone and knows nothing of messages. Failures of protobuf come
 * back as errors that name the message type.
 */
#include "core/internal/protojson/protojson.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

namespace corvane::protojson {

errs::Result<std::string> Marshal(const google::protobuf::Message& message, MarshalOptions options) {
  google::protobuf::util::JsonPrintOptions print;
  print.always_print_primitive_fields = options.emit_defaults;
  // False gives the lowerCamelCase names, such as focusedPane for focused_pane.
  print.preserve_proto_field_names = false;
  std::string out;
  auto status = google::protobuf::util::MessageToJsonString(message, &out, print);
  if (!status.ok()) {
    return errs::Errorf("encode {} as JSON: {}", message.GetTypeName(), status.ToString());
  }
  if (options.indent) return Indent(out);
  return out;
}

errs::Error Unmarshal(std::string_view json, google::protobuf::Message* message, UnmarshalOptions options) {
  google::protobuf::util::JsonParseOptions parse;
  parse.ignore_unknown_fields = options.discard_unknown;
  auto status = google::protobuf::util::JsonStringToMessage(json, message, parse);
  if (!status.ok()) {
    return errs::Errorf("decode {} from JSON: {}", message->GetTypeName(), status.ToString());
  }
  return {};
}

std::string Indent(std::string_view json) {
  std::string out;
  out.reserve(json.size() * 2);
  int depth = 0;
  bool in_string = false;
  // Starts a line at the current depth, so depth must be changed before the call.
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[': {
        // Keep empty containers on one line.
        size_t next = json.find_first_not_of(" \t\r\n", i + 1);
        char close = c == '{' ? '}' : ']';
        if (next != std::string_view::npos && json[next] == close) {
          out += c;
          out += close;
          i = next;
          break;
        }
        out += c;
        ++depth;
        newline();
        break;
      }
      case '}':
      case ']':
        // Lowered first, so that the bracket lines up with the line that opened it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      // Whitespace between tokens is dropped, since the layout brings its own; strings were dealt
      // with above.
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace corvane::protojson
