// orvik: the command-line program; the daemon is orvikd, beside it.
#include "core/cmd/orvik/lazy_protobuf.h"
#include "core/internal/cli/entry.h"

int main(int argc, char** argv) {
  corvane::orvik::StartProtobufSchemas();
  corvane::cli::Main(argc, argv);
}
