/*
 * Builds the list of applications offered for a folder and starts the chosen one. Apps walks the
 * built-in table and then the added ids, and asks a lookup about those it has not skipped, so
 * "installed" means what that lookup answers. Open gets the arguments from ExecArgs and starts a
 * detached process. The table is the one thing kept between calls; the application folders are
 * worked out afresh, and the user's lists come in and go out as values.
 */
#include "app/Corvane/OpenIn/open_in.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>

#include "app/Corvane/State/app_log.h"

namespace corvane::openin {

namespace {

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// The table is built on first use and not changed after, so the reference stays valid. Stored
// settings refer to these ids: if one is changed here, a hidden entry under the old id no longer
// matches.
const std::vector<OpenInCandidate>& OpenIn::Candidates() {
  // Editors with a Linux build, under the desktop file ids their packages
  // install.
  static const std::vector<OpenInCandidate> table = {
      {"code.desktop", "VS Code"},
      {"cursor.desktop", "Cursor"},
      {"dev.zed.Zed.desktop", "Zed"},
      {"sublime_text.desktop", "Sublime Text"},
      {"jetbrains-idea.desktop", "IntelliJ IDEA"},
      {"jetbrains-idea-ce.desktop", "IntelliJ IDEA CE"},
      {"jetbrains-goland.desktop", "GoLand"},
      {"jetbrains-fleet.desktop", "Fleet"},
  };
  return table;
}

std::vector<std::string> OpenIn::Ids(const std::optional<std::string>& value) {
  std::vector<std::string> ids;
  if (!value) return ids;
  // This views the caller's string; the ids are copied out of it, so the result does not depend on
  // value.
  std::string_view rest = *value;
  // The test for the end comes after the piece is taken, since the last piece has no comma behind
  // it. " a, ,b," gives "a" and "b".
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) ids.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

// Ids reads the same list back provided that no id is empty, contains a comma or has blanks at its
// ends.
std::string OpenIn::Joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

bool OpenIn::IsBuiltIn(const std::string& id) {
  const auto& table = Candidates();
  return std::any_of(table.begin(), table.end(), [&](const OpenInCandidate& c) { return id == c.id; });
}

std::vector<OpenInApp> OpenIn::Apps(const std::vector<std::string>& added, const std::vector<std::string>& hidden,
                                    const Lookup& lookup) {
  std::vector<OpenInApp> apps;
  for (const OpenInCandidate& c : Candidates()) {
    // The hidden list acts on built-ins alone; the loop over added does not look at it.
    if (Contains(hidden, c.id)) continue;
    if (std::optional<InstalledApp> app = lookup(c.id)) apps.push_back({c.id, c.name, *app});
  }
  for (const std::string& id : added) {
    // This keeps a built-in that is also in added from being listed twice, or from coming back
    // after the user hid it.
    if (IsBuiltIn(id)) continue;
    if (std::optional<InstalledApp> app = lookup(id)) apps.push_back({id, app->entry.name, *app});
  }
  return apps;
}

std::vector<OpenInApp> OpenIn::Apps(const std::vector<std::string>& added, const std::vector<std::string>& hidden) {
  // One DesktopApps serves the whole list. The lambda may hold it by reference because Apps is
  // done with the lookup when it returns.
  DesktopApps installed(DesktopApps::FromEnvironment());
  return Apps(added, hidden, [&](const std::string& id) { return installed.Find(id); });
}

// The lists are taken by value, so the caller's own stay as they were and the returned pair has to
// be stored.
std::pair<std::vector<std::string>, std::vector<std::string>> OpenIn::Adding(const std::string& id,
                                                                             std::vector<std::string> added,
                                                                             std::vector<std::string> hidden) {
  if (IsBuiltIn(id)) {
    // remove moves the kept ids to the front and erase cuts off the rest. Hidden {a, b, a} less a
    // leaves {b}.
    hidden.erase(std::remove(hidden.begin(), hidden.end(), id), hidden.end());
  } else if (!Contains(added, id)) {
    added.push_back(id);
  }
  return {std::move(added), std::move(hidden)};
}

QIcon OpenIn::Icon(const InstalledApp& app) {
  QString icon = QString::fromStdString(app.entry.icon);
  if (icon.isEmpty()) return {};
  // A relative path is not taken as a file: it goes to the theme lookup like a plain name.
  if (QFileInfo(icon).isAbsolute()) return QIcon(icon);
  return QIcon::fromTheme(icon);
}

void OpenIn::Open(const std::string& folder, const std::string& id, const std::string& name) {
  // The application may have been removed since the menu was built, so it is looked up again.
  std::optional<InstalledApp> app = DesktopApps(DesktopApps::FromEnvironment()).Find(id);
  if (!app) {
    qCCritical(state::AppLog).noquote() << QStringLiteral("open in %1 failed: it is no longer installed")
                                               .arg(QString::fromStdString(id));
    return;
  }
  Open(folder, OpenInApp{id, name, *app});
}

void OpenIn::Open(const std::string& folder, const OpenInApp& app) {
  // The program may run in the entry's own folder, where a relative path would point somewhere
  // else.
  QString absolute = QDir(QString::fromStdString(folder)).absolutePath();
  std::optional<std::vector<std::string>> argv = ExecArgs(app.app.entry, absolute.toStdString(), app.app.path);
  QString failure;
  if (!argv) {
    failure = QStringLiteral("its Exec line cannot be read");
  } else {
    QProcess process;
    // ExecArgs gives at least the program's name when it gives a list, so front() needs no check.
    process.setProgram(QString::fromStdString(argv->front()));
    QStringList args;
    for (size_t i = 1; i < argv->size(); ++i) args << QString::fromStdString((*argv)[i]);
    process.setArguments(args);
    process.setWorkingDirectory(app.app.entry.path.empty() ? absolute : QString::fromStdString(app.app.entry.path));
    // The program gets no input from this process's standard input.
    process.setStandardInputFile(QProcess::nullDevice());
    // A detached program outlives the local QProcess. Success means that it started; how it ends
    // later is not seen here.
    if (!process.startDetached()) failure = process.errorString();
  }
  if (!failure.isEmpty()) {
    QString name = QFileInfo(QString::fromStdString(app.app.path)).fileName();
    // The two-argument arg fills both places in one pass, so a "%2" in the file name is not
    // replaced.
    qCCritical(state::AppLog).noquote() << QStringLiteral("open in %1 failed: %2").arg(name, failure);
  }
}

}  // namespace corvane::openin
