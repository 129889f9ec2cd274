// orvik: the command-line program, which also runs as the daemon.
#include "core/internal/cli/entry.h"

int main(int argc, char** argv) { corvane::cli::Main(argc, argv); }
