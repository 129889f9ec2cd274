// orvik: the command-line program; the daemon is orvikd, beside it.
#include "core/internal/cli/entry.h"

int main(int argc, char** argv) { corvane::cli::Main(argc, argv); }
