// CleanupSheet: "Sync PRs and Clean Up": the workspaces whose pull request
// was merged or closed, each with a checkbox and the action it will get,
// and the run that cleans up the ticked ones. It loads when first shown and
// closes itself only after a run in which every action succeeded and no
// row carries a note.
//
//   host.Present(nullptr, [&](SheetHost::Close close) {
//     return new CleanupSheet(model, &commands, &commands, close);
//   });
//
// Main thread only. The model and the commands outlive the sheet.
#ifndef CORVANE_SHEETS_CLEANUP_SHEET_H_
#define CORVANE_SHEETS_CLEANUP_SHEET_H_

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/Corvane/Sheets/cleanup_model.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvane::sheets {

class SecondShortcut;

class CleanupSheet : public QWidget {
  Q_OBJECT

 public:
  CleanupSheet(std::shared_ptr<CleanupModel> model, state::ForgeCommands* forge, state::CleanupCommands* cleanup,
               std::function<void()> close, QWidget* parent = nullptr);

  // "Remove · app · #12 · merged 3 days ago".
  static std::string Detail(const CleanupModel::Candidate& c, const QDateTime& now);
  // Runs the clean-up unless one runs or nothing can be done.
  void Archive();

  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* clean_up_button() const { return clean_up_; }
  const std::vector<QCheckBox*>& boxes() const { return boxes_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Sync();

  std::shared_ptr<CleanupModel> model_;
  state::ForgeCommands* forge_;
  state::CleanupCommands* cleanup_;
  std::function<void()> close_;
  bool started_ = false;
  bool loading_started_ = false;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* spinner_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* clean_up_ = nullptr;
  SecondShortcut* confirm_ = nullptr;
  std::vector<QCheckBox*> boxes_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_CLEANUP_SHEET_H_
