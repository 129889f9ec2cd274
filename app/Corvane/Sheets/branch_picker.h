// The searchable list of branches that the new-workspace sheet pops up to
// choose the base of a new branch (any ref, also typed text) or an existing
// branch to work on (one checked out in another workspace cannot be
// chosen; its row offers to open that workspace instead).
//
//   auto* picker = new BranchPicker(&model, &query, /*allows_any_ref=*/true, pick, open);
//
// Up and Down in the search field move the highlight over the free rows,
// without wrapping; Return picks the highlighted row when it is free; a
// click on a free row picks it. The query lives with the caller, so it
// outlives one opening. Main thread only; model and query outlive it.
#ifndef CORVANE_SHEETS_BRANCH_PICKER_H_
#define CORVANE_SHEETS_BRANCH_PICKER_H_

#include <QLineEdit>
#include <QListWidget>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sheets/creation_model.h"

namespace corvane::sheets {

class BranchPicker : public QWidget {
  Q_OBJECT

 public:
  struct Row {
    std::string ref;                       // what pick gets, exactly as listed or typed
    std::string label;                     // escaped
    std::optional<std::string> note;       // escaped
    std::optional<std::string> blocked_by; // the workspace that has it checked out

    bool free() const { return !blocked_by; }
    bool operator==(const Row&) const = default;
  };

  // The rows for a search text: "Use “x”" for typed text that names no
  // listed branch exactly (only when any ref may be chosen), then the
  // model's filtered branches, with "in use by …", "another workspace" or
  // "default" as their note.
  static std::vector<Row> Rows(const CreationModel& model, const QString& query, bool allows_any_ref);
  // The next free row from highlighted by step (+1 or -1); highlighted
  // when there is none that way.
  static int Move(int highlighted, int step, const std::vector<Row>& rows);
  // The first free row, or 0.
  static int FirstFree(const std::vector<Row>& rows);

  BranchPicker(const CreationModel* model, QString* query, bool allows_any_ref,
               std::function<void(const std::string&)> pick, std::function<void(const std::string&)> open,
               QWidget* parent = nullptr);

  QLineEdit* search() const { return search_; }
  QListWidget* list() const { return list_; }
  const std::vector<Row>& rows() const { return rows_; }
  int highlighted() const { return highlighted_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Refill();
  void SetHighlighted(int index);
  void PickRow(int index);
  void Clicked(const QModelIndex& index, const QPoint& at);

  const CreationModel* model_;
  QString* query_;
  bool allows_any_ref_;
  std::function<void(const std::string&)> pick_;
  std::function<void(const std::string&)> open_;
  QLineEdit* search_;
  QListWidget* list_;
  std::vector<Row> rows_;
  int highlighted_ = 0;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_BRANCH_PICKER_H_
