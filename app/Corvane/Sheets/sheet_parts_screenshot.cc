// Draws the shared sheet parts as a new-workspace form would stack them (a
// header with a long subtitle and a trailing control, field labels, a
// problem line with its fix, a plain problem line, and the default button
// busy and idle) and saves it as a PNG, for review by eye.
//
//   corvane_sheet_parts_screenshot out.png
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "app/Corvane/Sheets/sheet_parts.h"
#include "app/Corvane/Shortcuts/linux_keys.h"

using namespace corvane::sheets;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane_sheet_parts_screenshot out.png\n");
    return 2;
  }
  QWidget sheet;
  auto* column = new QVBoxLayout(&sheet);
  column->setContentsMargins(20, 18, 20, 18);
  column->setSpacing(8);
  column->addWidget(new SheetHeader("New Workspace",
                                    "corvane \u00b7 /home/someone/src/corvane-for-linux/worktrees/fix-login-redirect",
                                    new QPushButton("Settings\u2026")));
  column->addSpacing(6);
  column->addWidget(new FieldLabel("Name"));
  auto* name = new QLineEdit("fix login");
  column->addWidget(name);
  column->addWidget(new FieldProblem("A workspace named fix-login already exists", "Open It", [] {}));
  column->addWidget(new FieldLabel("Branch"));
  column->addWidget(new QLineEdit("origin/main"));
  column->addWidget(new FieldProblem(
      "The base origin/mian was not found on origin; the branch list shows the refs this repository has."));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(new QPushButton("Cancel"));
  const QString chord = corvane::shortcuts::NativeChord(corvane::shortcuts::ShortcutId::kConfirm);
  auto* busy = new QPushButton;
  (new PrimaryLabel("Creating", chord, busy))->SetBusy(true);
  buttons->addWidget(busy);
  auto* create = new QPushButton;
  create->setDefault(true);
  new PrimaryLabel("Create", chord, create);
  buttons->addWidget(create);
  column->addLayout(buttons);
  sheet.resize(460, sheet.sizeHint().height());
  sheet.show();
  const QString out = QString::fromLocal8Bit(argv[1]);
  int rc = 1;
  QTimer::singleShot(0, &sheet, [&] {
    rc = sheet.grab().save(out) ? 0 : 1;
    app.quit();
  });
  app.exec();
  return rc;
}
