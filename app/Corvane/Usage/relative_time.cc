#include "app/Corvane/Usage/relative_time.h"

#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

namespace corvane::usage {

namespace {

struct Unit {
  int64_t seconds;
  URelativeDateTimeUnit unit;
};

constexpr Unit kUnits[] = {
    {365 * 86400, UDAT_REL_UNIT_YEAR}, {30 * 86400, UDAT_REL_UNIT_MONTH}, {7 * 86400, UDAT_REL_UNIT_WEEK},
    {86400, UDAT_REL_UNIT_DAY},        {3600, UDAT_REL_UNIT_HOUR},        {60, UDAT_REL_UNIT_MINUTE},
};

}  // namespace

std::string RelativeTime(const QDateTime& when, const QDateTime& now, const QLocale& locale, RelativeStyle style) {
  if (!when.isValid() || !now.isValid()) return {};
  int64_t distance = now.secsTo(when);
  int64_t magnitude = distance < 0 ? -distance : distance;
  double count = static_cast<double>(distance);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const Unit& u : kUnits) {
    if (magnitude >= u.seconds) {
      count = static_cast<double>(distance / u.seconds);
      unit = u.unit;
      break;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale icu_locale(locale.name().toStdString().c_str());
  auto formatter =
      std::make_unique<icu::RelativeDateTimeFormatter>(icu_locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
  icu::UnicodeString text;
  if (U_SUCCESS(status)) {
    if (style == RelativeStyle::kNamed) {
      formatter->format(count, unit, text, status);
    } else {
      formatter->formatNumeric(count, unit, text, status);
    }
  }
  if (U_FAILURE(status)) return {};
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace corvane::usage
