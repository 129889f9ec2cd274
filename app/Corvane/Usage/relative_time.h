// RelativeTime: how long ago (or from now) a moment is, in words of a
// locale, with full unit names: "2 hours ago", "in 3 days", "vor 5 Minuten".
// The unit is the largest of years, months, weeks, days, hours, minutes and
// seconds that the distance fills at least once (a month counts 30 days, a
// year 365), the count is truncated toward zero; the words are ICU's.
//
//   RelativeTime(now.addSecs(-7200), now, QLocale("en_US")) == "2 hours ago"
//   RelativeTime(now.addDays(-1), now, en, RelativeStyle::kNamed) == "yesterday"
//
// In the named style ICU may use a word for a count of one or zero
// ("yesterday", "last week", "now"); the numeric style always counts. An
// invalid moment (out of QDateTime's range) gives the empty text.
//
// Pure; callable from any thread.
#ifndef CORVANE_USAGE_RELATIVE_TIME_H_
#define CORVANE_USAGE_RELATIVE_TIME_H_

#include <QDateTime>
#include <QLocale>
#include <string>

namespace corvane::usage {

enum class RelativeStyle { kNumeric, kNamed };

std::string RelativeTime(const QDateTime& when, const QDateTime& now, const QLocale& locale,
                         RelativeStyle style = RelativeStyle::kNumeric);

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_RELATIVE_TIME_H_
