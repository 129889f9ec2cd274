// protobuf's own schema files in orvik's generated pool: added when used.
//
// protobuf adds each of its own schema files (descriptor.proto and the
// well-known types) to its generated pool from a static object, before
// main, parsing each one: a good part of a short command's start. orvik's
// link wraps that object's constructor (CMakeLists.txt) so that before main
// it does nothing; protobuf then adds such a file on the first use of one
// of its types, or of a file that imports it, as it does for the project's
// own files (core/internal/rpc/gen/schemas.h). From StartProtobufSchemas on
// the constructor runs as usual.
#ifndef CORVANE_CMD_ORVIK_LAZY_PROTOBUF_H_
#define CORVANE_CMD_ORVIK_LAZY_PROTOBUF_H_

namespace corvane::orvik {

// Called first thing in main.
void StartProtobufSchemas();

}  // namespace corvane::orvik

#endif  // CORVANE_CMD_ORVIK_LAZY_PROTOBUF_H_
