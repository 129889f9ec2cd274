/*
 * Turns parts of a workspace message into short words for a listing. The functions share no state,
 * and each checks that its part is present before reading it.
 */
#include "core/internal/cli/ws_words.h"

#include <fmt/format.h>

#include "core/internal/cli/words.h"

namespace corvane::cli {

std::string ActivityWord(const v1::Workspace& ws) {
  if (!ws.has_activity()) return "-";
  switch (ws.activity().severity()) {
    case v1::SEVERITY_IDLE:
      return "idle";
    case v1::SEVERITY_WORKING:
      return "working";
    case v1::SEVERITY_ATTENTION:
      return "attention";
    case v1::SEVERITY_WAITING:
      return "waiting!";
    case v1::SEVERITY_ERROR:
      return "error";
    // Severities without a word of their own look the same as no activity.
    default:
      return "-";
  }
}

std::string DiffWord(const v1::Workspace& ws) {
  if (!ws.has_diff() || ws.diff().files() == 0) return "-";
  if (ws.diff().added() == 0 && ws.diff().removed() == 0) return fmt::format("{} files", ws.diff().files());
  return fmt::format("+{} -{}", ws.diff().added(), ws.diff().removed());
}

std::string PRWord(const v1::Workspace& ws) {
  if (!ws.has_change_request()) return "-";
  const v1::ChangeRequest& cr = ws.change_request();
  std::string word =
      fmt::format("#{} {}", cr.number(), EnumWord(v1::ChangeState_Name(cr.state()), "CHANGE_STATE_"));
  // An unset ci message reads as its default value in protobuf, so a pull request without checks
  // lands in the default case and gets no mark.
  switch (cr.ci().state()) {
    case v1::CI_STATE_PENDING:
      word += " ●";
      break;
    case v1::CI_STATE_PASSING:
      word += " ✓";
      break;
    case v1::CI_STATE_FAILING:
      word += " ✗";
      break;
    default:
      break;
  }
  for (const v1::StackLayer& layer : ws.stack().layers()) {
    // One layer is enough; stopping there keeps the mark from repeating.
    if (layer.needs_restack()) {
      word += " ⟳";
      break;
    }
  }
  return word;
}

}  // namespace corvane::cli
