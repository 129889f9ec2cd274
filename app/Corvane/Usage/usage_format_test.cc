// UsageFormat: one table of numbers and the texts they must give, edges of
// every rule included. Run inside a QApplication, which calls setlocale;
// run a second time under a German LC_ALL, where the texts must not change.
#include "app/Corvane/Usage/usage_format.h"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

using corvane::usage::UsageFormat;

namespace {

// The closure lets rows for functions that take a double and rows for functions that take an
// int64_t share one table.
struct Case {
  const char* name;
  std::function<std::string()> format;
  const char* want;
};

// At namespace scope the lambdas of the table can name these constants without capturing them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// Qt Test runs initTestCase before the other slots and skips them if it fails, so under a German
// environment Table starts only once the locale has proved to be German.
class UsageFormatTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Under a German environment both the C library (QApplication called
  // setlocale) and Qt's default must really be German, or the second run
  // proves nothing; scripts/install-deps generates the locale.
  void initTestCase() {
    // A run under another locale skips these checks, and Table still runs.
    if (qEnvironmentVariable("LC_ALL").startsWith("de_DE")) {
      QCOMPARE(std::string(std::localeconv()->decimal_point), ",");
      QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
      QCOMPARE(QLocale().decimalPoint(), ",");
      // With this separator, digit grouping that followed Qt's locale would give "1.000", and the
      // row that wants "1,000" would catch it.
      QCOMPARE(QLocale().groupSeparator(), ".");
    }
  }

  void Table() {
    using F = UsageFormat;
    // The rows sit on both sides of each switch. 99.994 rounds to 9999 cents and stays "$99.99",
    // while 99.995 rounds to 10000 cents, which is no longer below $100, so whole dollars are
    // shown. 100.499 must give "$100": rounding it to 100.50 first and then to whole dollars would
    // give 101. 999499 tokens round to 999 thousands, but 999500 would round to 1000, so it moves
    // on to "1.0M". A ratio of -0.004 rounds to a negative zero, which loses its sign as an
    // integer. 1e17 times 100 exceeds int64_t, and 1e307 times 100 exceeds a double.
    const Case cases[] = {
        {"usd zero", [] { return F::Usd(0); }, "$0.00"},
        {"usd cents", [] { return F::Usd(12.344); }, "$12.34"},
        {"usd half cent rounds up", [] { return F::Usd(0.005); }, "$0.01"},
        {"usd negative", [] { return F::Usd(-4.2); }, "$0.00"},
        {"usd just under 100", [] { return F::Usd(99.994); }, "$99.99"},
        {"usd cents reach 100", [] { return F::Usd(99.995); }, "$100"},
        {"usd 100", [] { return F::Usd(100); }, "$100"},
        {"usd whole from the value", [] { return F::Usd(100.499); }, "$100"},
        {"usd thousands", [] { return F::Usd(1234.5); }, "$1,235"},
        {"usd million", [] { return F::Usd(999999.6); }, "$1,000,000"},
        {"usd nan", [] { return F::Usd(kNaN); }, "-"},
        {"usd infinity", [] { return F::Usd(kInf); }, "-"},
        {"usd 1e15", [] { return F::Usd(1e15); }, "-"},
        {"usd under 1e15", [] { return F::Usd(999999999999999.0); }, "$999,999,999,999,999"},
        {"whole zero", [] { return F::WholeUSD(0); }, "$0"},
        {"whole half", [] { return F::WholeUSD(99.5); }, "$100"},
        {"whole down", [] { return F::WholeUSD(1234.4); }, "$1,234"},
        {"whole negative", [] { return F::WholeUSD(-3); }, "$0"},
        {"whole nan", [] { return F::WholeUSD(kNaN); }, "-"},
        {"whole -infinity", [] { return F::WholeUSD(-kInf); }, "-"},
        {"hours 0", [] { return F::Hours(0); }, "0m"},
        {"hours 1", [] { return F::Hours(1); }, "<1m"},
        {"hours 59", [] { return F::Hours(59); }, "<1m"},
        {"hours 60", [] { return F::Hours(60); }, "1m"},
        {"hours 3599", [] { return F::Hours(3599); }, "59m"},
        {"hours 3600", [] { return F::Hours(3600); }, "1h"},
        {"hours 3660", [] { return F::Hours(3660); }, "1h 1m"},
        {"hours 7199", [] { return F::Hours(7199); }, "1h 59m"},
        {"hours 25h", [] { return F::Hours(25 * 3600); }, "25h"},
        {"hours 2h 5m", [] { return F::Hours(2 * 3600 + 5 * 60 + 59); }, "2h 5m"},
        {"tokens 0", [] { return F::Tokens(0); }, "0"},
        {"tokens 999", [] { return F::Tokens(999); }, "999"},
        {"tokens 1000", [] { return F::Tokens(1000); }, "1K"},
        {"tokens 1499", [] { return F::Tokens(1499); }, "1K"},
        {"tokens 1500", [] { return F::Tokens(1500); }, "2K"},
        {"tokens 999499", [] { return F::Tokens(999499); }, "999K"},
        {"tokens 999500", [] { return F::Tokens(999500); }, "1.0M"},
        {"tokens 12345678", [] { return F::Tokens(12345678); }, "12.3M"},
        {"percent 0", [] { return F::Percent(0); }, "0%"},
        {"percent 0.004", [] { return F::Percent(0.004); }, "0%"},
        {"percent small negative", [] { return F::Percent(-0.004); }, "0%"},
        {"percent 0.126", [] { return F::Percent(0.126); }, "13%"},
        {"percent 0.996", [] { return F::Percent(0.996); }, "100%"},
        {"percent 1", [] { return F::Percent(1); }, "100%"},
        {"percent infinity", [] { return F::Percent(kInf); }, "-"},
        {"percent nan", [] { return F::Percent(kNaN); }, "-"},
        {"percent beyond int64", [] { return F::Percent(1e17); }, "10000000000000000000%"},
        {"percent overflowing by 100", [] { return F::Percent(1e307); }, "-"},
        {"thousands 7", [] { return F::Thousands(7); }, "7"},
        {"thousands 100", [] { return F::Thousands(100); }, "100"},
        {"thousands 999", [] { return F::Thousands(999); }, "999"},
        {"thousands 1000", [] { return F::Thousands(1000); }, "1,000"},
        {"thousands 1234567", [] { return F::Thousands(1234567); }, "1,234,567"},
        {"thousands int64 max", [] { return F::Thousands(std::numeric_limits<int64_t>::max()); },
         "9,223,372,036,854,775,807"},
    };
    for (const Case& c : cases) {
      std::string got = c.format();
      // QFAIL returns from the slot, so the first wrong row ends the table and the rows after it
      // go unreported; the message therefore carries the row's name and both texts.
      if (got != c.want) QFAIL(qPrintable(QStringLiteral("%1: got \"%2\", want \"%3\"").arg(c.name, got.c_str(), c.want)));
    }
  }
};

// The application object is built before the slots run, so the environment's locale is already in
// force when initTestCase asks the C library for its decimal point.
QTEST_MAIN(UsageFormatTest)
#include "usage_format_test.moc"
