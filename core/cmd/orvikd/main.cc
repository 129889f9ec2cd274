// orvikd: the per-user daemon, run in the foreground with its log file.
#include "core/internal/cli/daemon_run.h"

int main(int argc, char** argv) { corvane::cli::DaemonMain(argc, argv); }
