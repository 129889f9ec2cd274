// Wire messages as JSON with every field shown.
//
// The canonical JSON mapping of Protocol Buffers with field names in lower
// camel case and enum values by name, where every field is present even
// when unset: false, 0, "", [] and {} for scalars, lists and maps, and null
// for an unset message field. Unset members of a oneof and unset optional
// fields are left out, since their absence is their value.
//
// The same holds at every depth: inside set message fields, inside each
// message of a list and inside each message value of a map. Members follow
// the order of the fields in the schema; map entries are sorted by key.
// Messages of the google.protobuf package (timestamps and the like) keep
// their own JSON forms and are not opened.
#ifndef CORVANE_CLI_MESSAGE_JSON_H_
#define CORVANE_CLI_MESSAGE_JSON_H_

#include "core/internal/cli/json.h"
#include "core/internal/errs/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace corvane::cli {

// message as a JSON value, ready to print or to embed in a larger value.
errs::Result<Json> MessageJson(const google::protobuf::Message& message);

// The same value through protobuf's own JSON printer, which builds type
// tables on every call. MessageJson walks the message itself and comes here
// only for what it does not cover (bytes, float, well-known types other
// than Timestamp), so that its output and its errors stay protobuf's.
errs::Result<Json> MessageJsonViaProtobuf(const google::protobuf::Message& message);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_MESSAGE_JSON_H_
