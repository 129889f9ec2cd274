// Adding the schema files compiled into a program to protobuf's generated
// pool.
//
// protobuf adds a schema file (and those it imports) when a type of it is
// first used. Files are not added at start, where a short command would pay
// for every file the program carries. Code that looks up types by name
// without having used them (server reflection, the types in an Any) calls
// RegisterSchemas first.
#ifndef CORVANE_RPC_GEN_SCHEMAS_H_
#define CORVANE_RPC_GEN_SCHEMAS_H_

namespace corvane::rpcgen {

// Adds every schema file linked into the program; the calls after the first
// cost nothing. Call it before other threads use protobuf: adding a file
// while another thread looks a type up corrupts the generated pool.
void RegisterSchemas();

}  // namespace corvane::rpcgen

#endif  // CORVANE_RPC_GEN_SCHEMAS_H_
