// DiffSummary: a workspace's changed lines as the header and the inspector
// write them: "+12", "−3" (a true minus sign, U+2212) and "· 2 files".
//
//   if (auto s = DiffSummaryOf(workspace)) added->setText(QString::fromStdString(s->added));
//
// Pure; counts only, nothing from outside is shown.
#ifndef CORVANE_WINDOW_DIFF_SUMMARY_H_
#define CORVANE_WINDOW_DIFF_SUMMARY_H_

#include <optional>
#include <string>

#include "corvane/v1/workspace.pb.h"

namespace corvane::window {

struct DiffSummary {
  std::string added;    // "+3"
  std::string removed;  // "−0"
  std::string files;    // "· 1 file", "· 0 files"

  // The three texts joined by single spaces, as accessibility reads them.
  std::string Spoken() const { return added + " " + removed + " " + files; }

  bool operator==(const DiffSummary&) const = default;
};

// None without diff statistics, and when files, added and removed are all 0.
std::optional<DiffSummary> DiffSummaryOf(const corvane::v1::Workspace& workspace);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_DIFF_SUMMARY_H_
