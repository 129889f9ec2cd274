// Test support for panes with real terminals: a terminal app with the
// built-in configuration and no desktop bus, and what the children they
// run say about themselves.
#ifndef CORVANE_PANES_TERMINAL_CHILDREN_TESTING_H_
#define CORVANE_PANES_TERMINAL_CHILDREN_TESTING_H_

#include <QDBusConnection>
#include <QString>
#include <fstream>
#include <memory>
#include <string>

#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

namespace corvane::panes::testing {

inline std::unique_ptr<corvane::vitrel::TerminalApp> PlainTerminalApp() {
  corvane::vitrel::TerminalApp::Options o;
  o.theme_enabled = false;
  o.bus = QDBusConnection(QStringLiteral("none"));
  o.load = [](const corvane::vitrel::LoadOptions&) -> corvane::errs::Result<corvane::vitrel::LoadedConfig> {
    return corvane::vitrel::LoadedConfig{corvane::vitrel::TerminalConfig{}, {}};
  };
  return std::make_unique<corvane::vitrel::TerminalApp>(std::move(o));
}

// The first line the child printed as a number (its pid, for a child
// started with "echo $$"); 0 until it is there.
inline int PrintedPid(corvane::vitrel::TerminalSurfaceView* view) {
  if (view == nullptr || view->surface() == nullptr) return 0;
  corvane::vitrel::Lines lines(view->surface()->Terminal());
  std::string text;
  corvane::vitrel::AppendCells(lines.Row(lines.First()), 0, lines.TextEnd(lines.First()), &text);
  return QString::fromStdString(text).toInt();
}

// Whether the process has ended: gone, or a zombie nobody reaped yet.
inline bool Ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

}  // namespace corvane::panes::testing

#endif  // CORVANE_PANES_TERMINAL_CHILDREN_TESTING_H_
