/*
 * Carries an exit status through an error chain as a typed detail, and picks the text a user sees
 * for an error.
 */
#include "core/internal/cli/errors.h"

#include "core/internal/rpc/status.h"
#include "core/internal/cli/visible.h"

namespace corvane::cli {

namespace {

// The detail that marks an exit status.
struct ExitStatus {
  int status;
};

}  // namespace

errs::Error ExitCodeError(int status) {
  // A process status keeps only its low eight bits, so 256 would otherwise end as 0, a success.
  if (status < 0 || status > 255) status = 1;
  return errs::WithDetail(errs::New("exit status " + std::to_string(status)), ExitStatus{status});
}

std::optional<int> ExitCodeOf(const errs::Error& err) {
  if (const ExitStatus* exit = errs::Detail<ExitStatus>(err)) return exit->status;
  return std::nullopt;
}

std::string ErrText(const errs::Error& err) {
  if (auto status = rpc::FindStatus(err)) return status->message;
  return err.message();
}

void PrintError(std::ostream& w, const errs::Error& err) {
  w << "orvik: " << Visible(ErrText(err), true) << '\n';
  w.flush();
}

}  // namespace corvane::cli
