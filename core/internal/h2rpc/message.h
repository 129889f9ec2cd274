// gRPC's framing of messages inside an HTTP/2 stream: each message is a
// flag byte (1: compressed), its length as 4 bytes big-endian, then the
// message itself.
//
//   writer.Write(h2rpc::Frame(reply.SerializeAsString()));
//
//   h2rpc::RequestReader reader(4 << 20);
//   Status s = reader.Add(chunk);          // as DATA arrives
//   if (s.ok()) s = reader.Finish();       // at the end of the stream
//   if (s.ok()) Handle(reader.message());
#ifndef CORVANE_H2RPC_MESSAGE_H_
#define CORVANE_H2RPC_MESSAGE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "core/internal/h2rpc/status.h"

namespace corvane::h2rpc {

// The length prefix.
inline constexpr size_t kPrefixSize = 5;

// message with its prefix, uncompressed.
std::string Frame(std::string_view message);

// Reads the single message of a unary or server-streaming request from the
// body as it arrives, keeping at most limit bytes of message. Once a call
// fails, it keeps failing with the same status.
class RequestReader {
 public:
  explicit RequestReader(size_t limit) : limit_(limit) {}

  // Takes the next bytes of the body. Fails with
  //   UNIMPLEMENTED "grpc: compressed messages are not supported"
  //   RESOURCE_EXHAUSTED "grpc: received message larger than max (<n> vs. <limit>)"
  //   INTERNAL "grpc: more than one request message"
  Status Add(std::string_view bytes);
  // At the end of the body: INTERNAL "grpc: request has no message" or
  // "grpc: request ends inside a message" unless one whole message came.
  Status Finish();

  // The message, once Finish succeeded.
  const std::string& message() const { return message_; }

 private:
  size_t limit_;
  char prefix_[kPrefixSize] = {};
  size_t prefix_len_ = 0;
  size_t length_ = 0;  // of the message, once the prefix is whole
  bool whole_ = false;
  std::string message_;
  Status failed_;
};

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_MESSAGE_H_
