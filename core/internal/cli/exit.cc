#include "core/internal/cli/exit.h"

#include <grpc/event_engine/event_engine.h>
#include <grpc/grpc.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace grpc_event_engine::experimental {
// gRPC's shared engine, created on demand and destroyed with its last user
// (src/core/lib/event_engine/default_event_engine.h, not installed).
std::shared_ptr<EventEngine> GetDefaultEventEngine();
}  // namespace grpc_event_engine::experimental

namespace corvane::cli {

void HoldGrpc() {
  // Never freed: the engine must outlive every channel.
  static const auto* engine = [] {
    grpc_init();
    return new std::shared_ptr(grpc_event_engine::experimental::GetDefaultEventEngine());
  }();
  (void)engine;
}

void Exit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace corvane::cli
