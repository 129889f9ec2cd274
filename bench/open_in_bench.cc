// The "Open In" menu's list as the toolbar builds it when the menu opens:
// the application folders scanned and the built-in and added entries read,
// over a data home of 1,000 desktop entries (a crowded desktop; Debian's
// own /usr/share/applications holds a few hundred) plus the real system
// folders, beside its anchor, listing the same folders' names and
// stat()ing each entry as `ls -l` does. The menu opens on the main thread:
// the goal is under 16 ms. Prints the median and the slowest of 30 passes.
//
//   flock /work/bench.lock taskset -c 12-14 build/test/bench/open_in_bench
#include <dirent.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Corvane/OpenIn/desktop_apps.h"
#include "app/Corvane/OpenIn/open_in.h"

using Clock = std::chrono::steady_clock;
using corvane::openin::DesktopApps;
using corvane::openin::OpenIn;

namespace {

constexpr int kEntries = 1000;
constexpr int kRounds = 30;

struct Figures {
  double median_ms;
  double max_ms;
};

template <typename Pass>
Figures Measure(Pass pass) {
  std::vector<double> ms;
  for (int r = 0; r < kRounds; ++r) {
    auto start = Clock::now();
    pass();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

size_t ListAndStat(const std::string& folder) {
  size_t n = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (dirent* e = ::readdir(dir)) {
    struct stat st {};
    if (::stat((folder + "/" + e->d_name).c_str(), &st) == 0) ++n;
  }
  ::closedir(dir);
  return n;
}

}  // namespace

int main() {
  QTemporaryDir home;
  const QString apps = home.path() + "/applications";
  QDir().mkpath(apps);
  std::vector<std::string> added;
  for (int i = 0; i < kEntries; ++i) {
    QString id = QStringLiteral("org.example.app%1.desktop").arg(i);
    QFile f(apps + "/" + id);
    f.open(QIODevice::WriteOnly);
    f.write("[Desktop Entry]\nType=Application\nName=App " + QByteArray::number(i) +
            "\nExec=/bin/true %F\nIcon=app\nCategories=Development;\n");
    if (i % 200 == 0) added.push_back(id.toStdString());
  }
  for (const char* id : {"code.desktop", "dev.zed.Zed.desktop", "jetbrains-idea.desktop"}) {
    QFile f(apps + "/" + id);
    f.open(QIODevice::WriteOnly);
    f.write("[Desktop Entry]\nType=Application\nName=Editor\nExec=/bin/true %F\n");
  }
  std::vector<std::string> folders = {apps.toStdString(), "/usr/local/share/applications", "/usr/share/applications"};

  size_t sink = 0;
  Figures list = Measure([&] {
    DesktopApps installed(folders);
    sink += OpenIn::Apps(added, {}, [&](const std::string& id) { return installed.Find(id); }).size();
  });
  Figures anchor = Measure([&] {
    for (const std::string& folder : folders) sink += ListAndStat(folder);
  });
  std::printf("%-26s %10s %10s\n", "", "median ms", "max ms");
  std::printf("%-26s %10.2f %10.2f\n", "Open In list", list.median_ms, list.max_ms);
  std::printf("%-26s %10.2f %10.2f\n", "anchor: list and stat", anchor.median_ms, anchor.max_ms);
  return sink == 0 ? 1 : 0;
}
