// CommandRecency: when each command was last run from the palette, kept
// under "PaletteCommandRecency" in the application's settings as a map of
// the command's raw value ("splitRight") to seconds since 1970. Entries
// older than 30 days are not counted and vanish at the next write, as do
// keys that name no command; a stored value of any other shape reads as
// empty and is replaced at the next write.
//
//   CommandRecency recency(settings);
//   CommandItems(shortcuts::All(), recency.Entries(now), now, query);
//   recency.Record(ShortcutId::kSplitRight, now);  // only for palette runs
//
// Main thread; reads and writes the settings synchronously.
#ifndef CORVANE_PALETTE_COMMAND_RECENCY_H_
#define CORVANE_PALETTE_COMMAND_RECENCY_H_

#include <QSettings>
#include <map>

#include "app/Corvane/Palette/palette_model.h"

namespace corvane::palette {

inline constexpr char kCommandRecencyKey[] = "PaletteCommandRecency";

class CommandRecency {
 public:
  // settings must outlive this object.
  explicit CommandRecency(QSettings& settings) : settings_(settings) {}

  // The counted runs at now: at most 30 days old (later dates count too).
  std::map<shortcuts::ShortcutId, TimePoint> Entries(TimePoint now) const;

  // Notes a run of id at at and writes the whole record.
  void Record(shortcuts::ShortcutId id, TimePoint at);

 private:
  QSettings& settings_;
};

}  // namespace corvane::palette

#endif  // CORVANE_PALETTE_COMMAND_RECENCY_H_
