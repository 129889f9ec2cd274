// The short texts of the sidebar's headers and rows: a group's summary (its
// row count and how many are active), the diff counts and the note of an
// ended session.
//
//   if (auto s = GroupSummary(section)) header->setToolTip(QString::fromStdString(s->text));
//   if (auto d = DiffText(row.added, row.removed)) diff->setText(QString::fromStdString(*d));
//
// Pure functions over values.
#ifndef CORVANE_SIDEBAR_SIDEBAR_SUMMARY_H_
#define CORVANE_SIDEBAR_SIDEBAR_SUMMARY_H_

#include <cstdint>
#include <optional>
#include <string>

#include "app/Corvane/Sidebar/sidebar_model.h"

namespace corvane::sidebar {

struct Summary {
  std::string text;  // "1 workspace", "4 workspaces · 2 active"
  int active = 0;    // rows working, asking, waiting or failed
  corvane::v1::Severity severity = corvane::v1::Severity{};  // the most urgent row's
  corvane::v1::SessionStatus status = corvane::v1::SessionStatus{};

  bool operator==(const Summary&) const = default;
};

// None for a group without rows. Of rows equally urgent the first counts.
std::optional<Summary> GroupSummary(const Section& section);

// "+12 −3" (with the minus sign U+2212); none when both counts are below 1.
std::optional<std::string> DiffText(int64_t added, int64_t removed);

// "exited 137", "exited", "ended" (lost to a restart) or "lost" for an
// ended session; none for any other status.
std::optional<std::string> SessionNote(const corvane::v1::Session& session);
std::optional<std::string> SessionNote(const SessionFacts& session);

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_SUMMARY_H_
