/*
 * Turns the signed distance between two moments into a phrase. RelativeTime finds the first entry
 * of kUnits that fits, divides by it and passes count and unit to the ICU formatter that Formatter
 * keeps for the current thread. The sign travels with the count and makes ICU choose between past
 * and future wording. A failure in ICU gives the empty text, as an invalid moment does.
 */
#include "app/Corvane/Usage/relative_time.h"

#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::usage {

namespace {

struct Unit {
  int64_t seconds;
  URelativeDateTimeUnit unit;
};

// Must run from longest to shortest, as the first fit wins. Seconds have no entry: they are the
// default for distances under 60.
constexpr Unit kUnits[] = {
    {365 * 86400, UDAT_REL_UNIT_YEAR}, {30 * 86400, UDAT_REL_UNIT_MONTH}, {7 * 86400, UDAT_REL_UNIT_WEEK},
    {86400, UDAT_REL_UNIT_DAY},        {3600, UDAT_REL_UNIT_HOUR},        {60, UDAT_REL_UNIT_MINUTE},
};

// Making a formatter costs far more than a format: one a thread, made again
// when the locale changes. Null when ICU cannot make one.
const icu::RelativeDateTimeFormatter* Formatter(const QLocale& locale) {
  thread_local std::string name;
  thread_local std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
  std::string wanted = locale.name().toStdString();
  if (formatter && wanted == name) return formatter.get();
  UErrorCode status = U_ZERO_ERROR;
  auto made = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale(wanted.c_str()), nullptr, UDAT_STYLE_LONG,
                                                               UDISPCTX_CAPITALIZATION_NONE, status);
  // The earlier formatter and its name stay as they were, so the pair still matches.
  if (U_FAILURE(status)) return nullptr;
  formatter = std::move(made);
  name = std::move(wanted);
  return formatter.get();
}

}  // namespace

std::string RelativeTime(const QDateTime& when, const QDateTime& now, const QLocale& locale, RelativeStyle style) {
  if (!when.isValid() || !now.isValid()) return {};
  int64_t distance = now.secsTo(when);
  int64_t magnitude = distance < 0 ? -distance : distance;
  double count = static_cast<double>(distance);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const Unit& u : kUnits) {
    if (magnitude >= u.seconds) {
      // Divided as integers before the cast: 45 days ago gives -1 month, where doubles would give
      // -1.5.
      count = static_cast<double>(distance / u.seconds);
      unit = u.unit;
      break;
    }
  }
  const icu::RelativeDateTimeFormatter* formatter = Formatter(locale);
  if (!formatter) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text;
  if (style == RelativeStyle::kNamed) {
    formatter->format(count, unit, text, status);
  } else {
    formatter->formatNumeric(count, unit, text, status);
  }
  if (U_FAILURE(status)) return {};
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace corvane::usage
