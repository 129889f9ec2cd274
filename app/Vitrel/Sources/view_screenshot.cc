// vitrel_screenshot: shows one terminal view running a shell command and
// saves what it draws as a PNG, for looking at by eye (scripts/screenshots
// runs it under Xvfb).
//
//   vitrel_screenshot out.png 100 30 [--until TEXT] -- 'shell command'
//
// The picture is taken once the child has exited, or, with --until, once
// the view has drawn a screen that shows TEXT. The view gets the focus, so
// the cursor is drawn as it is when typing. The configuration is the
// usual one, from the files of $HOME.
#include <QApplication>
#include <QDBusConnection>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Sources/after_paint.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

using corvane::vitrel::AfterPaint;
using corvane::vitrel::Lines;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalLaunch;
using corvane::vitrel::TerminalSurfaceView;

namespace {

// The screen's text, rows joined by newlines; '?' for all but ASCII.
std::string ScreenText(TerminalSurfaceView& view) {
  Lines lines(view.surface()->Terminal());
  std::string text;
  for (int64_t line = lines.ScreenTop(); line < lines.End(); ++line) {
    for (int col = 0; col < lines.Cols(); ++col) {
      uint32_t ch = lines.Char({line, col});
      if (ch < 0x80 && ch >= 0x20) text += static_cast<char>(ch);
      else text += '?';
    }
    text += '\n';
  }
  return text;
}

int Usage() {
  std::fprintf(stderr, "usage: vitrel_screenshot OUT.png COLS ROWS [--until TEXT] -- COMMAND\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QStringList args = QApplication::arguments();
  if (args.size() < 6) return Usage();
  QString out = args[1];
  int cols = args[2].toInt(), rows = args[3].toInt();
  QString until, command;
  for (int i = 4; i < args.size(); ++i) {
    if (args[i] == "--until" && i + 1 < args.size()) {
      until = args[++i];
    } else if (args[i] == "--" && i + 1 < args.size()) {
      command = args[++i];
    } else {
      return Usage();
    }
  }
  if (cols <= 0 || rows <= 0 || command.isEmpty()) return Usage();

  TerminalApp::Options o;
  o.bus = QDBusConnection(QStringLiteral("none"));
  TerminalApp app(std::move(o));
  TerminalSurfaceView view(&app, TerminalLaunch{"/bin/sh", {"-c", command.toStdString()}, {}, ""});
  if (view.surface() == nullptr) return 1;
  const corvane::vitrel::Padding& pad = app.config()->padding;
  view.resize(static_cast<int>(pad.left + pad.right) + cols * view.CellSize().width(),
              static_cast<int>(pad.top + pad.bottom) + rows * view.CellSize().height());
  view.show();
  view.activateWindow();
  view.setFocus();
  view.SetFocused(true);

  int status = 1;
  auto shoot = [&] {
    // A few frames for the last output to be drawn.
    QTimer::singleShot(300, &view, [&] {
      status = view.grab().save(out, "PNG") ? 0 : 1;
      if (status != 0) std::fprintf(stderr, "vitrel_screenshot: cannot write %s\n", qPrintable(out));
      QApplication::quit();
    });
  };
  AfterPaint look([&] {
    if (until.isEmpty() || !QString::fromStdString(ScreenText(view)).contains(until)) return;
    until.clear();
    shoot();
  });
  view.installEventFilter(&look);
  view.on_exit = [&](int) {
    if (until.isEmpty()) shoot();
  };
  QTimer::singleShot(20000, &view, [&] {
    std::fprintf(stderr, "vitrel_screenshot: gave up waiting for %s\n", until.isEmpty() ? "the exit" : qPrintable(until));
    QApplication::exit(1);
  });
  QApplication::exec();
  return status;
}
