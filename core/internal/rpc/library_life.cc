/*
 * Takes one gRPC reference that no grpc_shutdown here balances.
 */
#include "core/internal/rpc/library_life.h"

#include <grpc/grpc.h>

namespace corvane::rpc {

void KeepLibrary() { grpc_init(); }

}  // namespace corvane::rpc
