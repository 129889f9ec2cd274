/*
 * Translates between the stored map of raw command names to seconds and a typed map of commands to
 * time points. Entries checks the stored value and filters it; Record starts from what Entries
 * returns, sets the one command's time and writes everything back, so whatever the filter left out
 * is gone from the settings after that write.
 */
#include "app/Corvane/Palette/command_recency.h"

#include <QVariantMap>
#include <cmath>

namespace corvane::palette {
namespace {

constexpr double kMonthSeconds = 2592000;

double Seconds(TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

TimePoint FromSeconds(double s) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(s)));
}

bool Numeric(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::map<shortcuts::ShortcutId, TimePoint> CommandRecency::Entries(TimePoint now) const {
  std::map<shortcuts::ShortcutId, TimePoint> out;
  QVariant stored = settings_.value(kCommandRecencyKey);
  if (stored.metaType().id() != QMetaType::QVariantMap) return out;
  const QVariantMap map = stored.toMap();
  for (auto it = map.begin(); it != map.end(); ++it) {
    // One value that is not a number discards the whole map, not just its key.
    if (!Numeric(it.value())) return {};
  }
  const double now_s = Seconds(now);
  for (auto it = map.begin(); it != map.end(); ++it) {
    std::optional<shortcuts::ShortcutId> id = shortcuts::IdFromRawValue(it.key().toStdString());
    double at = it.value().toDouble();
    // A NaN would pass the age test, since comparisons with it are false, so finiteness is checked
    // separately. A time after now gives a negative age and is kept.
    if (!id || !std::isfinite(at) || now_s - at > kMonthSeconds) continue;
    out[*id] = FromSeconds(at);
  }
  return out;
}

void CommandRecency::Record(shortcuts::ShortcutId id, TimePoint at) {
  std::map<shortcuts::ShortcutId, TimePoint> entries = Entries(at);
  entries[id] = at;
  QVariantMap map;
  const double at_s = Seconds(at);
  for (const auto& [command, when] : entries) {
    if (at_s - Seconds(when) > kMonthSeconds) continue;
    map.insert(QString::fromUtf8(shortcuts::RawValue(command)), Seconds(when));
  }
  settings_.setValue(kCommandRecencyKey, map);
}

}  // namespace corvane::palette
