// The shared look of the settings panes: a form of labelled rows in two
// columns (labels right-aligned on the left, controls on the right), 560
// wide with 24 left and right and 19 above and below; the footnote style
// of the lines under a control (a step smaller than body text, in the
// secondary colour) and the same size in red for errors.
//
//   QFormLayout* form = NewSettingsForm(pane);
//   QVBoxLayout* row = AddSettingsRow(form, "Notifications:");
//   row->addWidget(new QCheckBox("Show notifications", pane));
//
// Main thread only, like every widget.
#ifndef CORVANE_SETTINGS_SETTINGS_FORM_H_
#define CORVANE_SETTINGS_SETTINGS_FORM_H_

#include <QFormLayout>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace corvane::settings {

inline constexpr int kPaneWidth = 560;
inline constexpr int kRowWidth = 320;

// Lays pane out as a settings form, fixed at the pane width, as tall as
// its rows.
QFormLayout* NewSettingsForm(QWidget* pane);

// A row labelled label: its content stacks top down, 4 apart, at most
// width wide. group sets the row apart from the one above it by 10 more.
QVBoxLayout* AddSettingsRow(QFormLayout* form, const QString& label, int width = kRowWidth, bool group = false);

// The footnote style: 11/13 of the body text's size, in the secondary
// colour.
void StyleFootnote(QWidget* widget);
// A footnote that reports an error: the same size, in red.
void StyleFootnoteError(QWidget* widget);

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_SETTINGS_FORM_H_
