// UsageView: the whole content of the usage window, top to bottom: the bar
// of period and project scope, the red notice of a failed load, the orange
// notice of the report's warnings, the six tiles, the note on imported
// sessions, the cost chart under its caption, the plan lines and the
// per-project table. It never talks to the daemon: a choice is written into
// the model's period or project, and every change of either calls reload.
// Only the custom range's two dates are its own; everything else is drawn
// from the model and the mirror's projects as they change.
//
// Never smaller than 720 by 560, and never shorter than its content needs
// at its present width: the tiles and notes wrap taller as it narrows, so
// its minimum height follows its width, and the window's scroll area
// scrolls over whatever the window cannot show.
//
//   UsageView view(&model, &state, [&] { controller.Reload(); });
//
// Main thread only; model and state must outlive the view.
#ifndef CORVANE_USAGE_USAGE_VIEW_H_
#define CORVANE_USAGE_USAGE_VIEW_H_

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/Usage/usage_chart.h"
#include "app/Corvane/Usage/usage_model.h"
#include "app/Corvane/Usage/usage_table.h"

namespace corvane::usage {

// One entry of the scope menu.
struct UsageProjectOption {
  std::string id;
  std::string name;  // made visible
  friend bool operator==(const UsageProjectOption&, const UsageProjectOption&) = default;
};

class UsageView : public QWidget {
  Q_OBJECT

 public:
  enum class Choice { kWeek, kMonth, kLastMonth, kCustom };

  UsageView(UsageModel* model, state::DaemonState* state, std::function<void()> reload, QWidget* parent = nullptr);
  ~UsageView() override;

  // The mirror's projects by name, in the order of a file manager ("project
  // 9" before "Project 10").
  static std::vector<UsageProjectOption> Projects(const state::DaemonState& state);

  static constexpr QSize kMinimumSize{720, 560};
  // The least height at which nothing is squeezed at this width.
  int MinimumHeightForWidth(int width) const;

  // What a user does, as the controls do it.
  void Choose(Choice choice);
  void SetFrom(QDate date) { from_->setDate(date); }
  void SetTo(QDate date) { to_->setDate(date); }

  // The parts, for tests.
  QAbstractButton* choice_button(Choice choice) const { return choices_->button(static_cast<int>(choice)); }
  QDateEdit* from() const { return from_; }
  QDateEdit* to() const { return to_; }
  QComboBox* scope() const { return scope_; }
  QProgressBar* spinner() const { return spinner_; }
  QLabel* error_notice() const { return error_text_; }
  QLabel* banner_notice() const { return banner_text_; }
  // Title, value and note of each tile.
  std::vector<UsageTile> shown_tiles() const;
  QLabel* imported_note() const { return imported_; }
  QStringList plan_lines() const;
  UsageChart* chart() const { return chart_; }
  UsageTable* table() const { return table_; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Holds the minimum height at what the present width needs.
  void FitHeight();
  QWidget* Notice(QLabel** text, QStyle::StandardPixmap icon, const QColor& tint);
  void ShowPeriod();
  void ShowScope();
  void ShowProjects();
  void ShowReport();
  void ShowError();
  void ApplyCustom();

  UsageModel* model_;
  state::DaemonState* state_;
  std::function<void()> reload_;
  std::vector<std::string> project_ids_;

  QButtonGroup* choices_;
  QDateEdit* from_;
  QLabel* to_label_;
  QDateEdit* to_;
  QProgressBar* spinner_;
  QComboBox* scope_;
  QWidget* error_;
  QLabel* error_text_;
  QWidget* banner_;
  QLabel* banner_text_;
  struct Tile {
    QLabel* title;
    QLabel* value;
    QLabel* note;
  };
  std::vector<Tile> tiles_;
  QLabel* imported_;
  UsageChart* chart_;
  QWidget* plans_;
  QVBoxLayout* plan_lines_;
  UsageTable* table_;
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_USAGE_VIEW_H_
