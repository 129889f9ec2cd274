/*
 * Stands in for the constructor of protobuf's AddDescriptorsRunner at link time and passes a call
 * on to the real one only once a flag is set.
 */
#include "core/cmd/orvik/lazy_protobuf.h"

#include <google/protobuf/generated_message_reflection.h>

namespace pbi = google::protobuf::internal;

namespace {
// Constant-initialized, so it already reads false when other files' static objects are
// constructed, whatever their order.
bool started = false;
}  // namespace

// The constructor AddDescriptorsRunner::AddDescriptorsRunner(const
// DescriptorTable*), under the names the linker's --wrap gives it.
extern "C" {
void __real__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE(
    pbi::AddDescriptorsRunner* self, const pbi::DescriptorTable* table);
void __wrap__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE(
    pbi::AddDescriptorsRunner* self, const pbi::DescriptorTable* table);

void __wrap__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE(
    pbi::AddDescriptorsRunner* self, const pbi::DescriptorTable* table) {
  // A table that arrives while the flag is unset is not queued: setting the flag later replays
  // nothing.
  if (started) __real__ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE(self, table);
}
}

namespace corvane::orvik {

void StartProtobufSchemas() { started = true; }

}  // namespace corvane::orvik
