#include "core/internal/rpc/gen/schemas.h"

#include <google/protobuf/generated_message_reflection.h>

#include <mutex>

namespace pbi = google::protobuf::internal;

// Bounds of the section in which each generated file leaves a pointer to its
// table (lazy_descriptors.cmake); weak, for a program that carries none.
extern "C" {
extern const pbi::DescriptorTable* const __start_corvane_schemas[] __attribute__((weak));
extern const pbi::DescriptorTable* const __stop_corvane_schemas[] __attribute__((weak));
}

namespace corvane::rpcgen {

void RegisterSchemas() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const pbi::DescriptorTable* const* t = __start_corvane_schemas; t != __stop_corvane_schemas; ++t) {
      pbi::AddDescriptorsRunner added(*t);
    }
  });
}

}  // namespace corvane::rpcgen
