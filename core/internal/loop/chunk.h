// Chunk: bytes that do not change once made, shared by reference, so that
// one piece of output can wait in many Writers' queues without a copy.
//
//   loop::Chunk c(std::move(output));
//   for (Writer* w : terminals) w->Write(c);
//
// Copies are cheap and safe to hand between threads; the bytes are freed
// with the last copy.
#ifndef CORVANE_LOOP_CHUNK_H_
#define CORVANE_LOOP_CHUNK_H_

#include <memory>
#include <string>
#include <string_view>

namespace corvane::loop {

class Chunk {
 public:
  Chunk() = default;
  explicit Chunk(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}

  std::string_view view() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
  size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }

 private:
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace corvane::loop

#endif  // CORVANE_LOOP_CHUNK_H_
