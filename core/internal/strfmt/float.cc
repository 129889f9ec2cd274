/*
 * Formats a double by letting std::to_chars find the shortest digits in scientific form, then
 * taking sign, digits and exponent apart and laying them out again in plain or exponent form.
 */
#include "core/internal/strfmt/float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace corvane::strfmt {

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";

  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+06".
  char buf[64];
  // The longest results, such as "-1.7976931348623157e+308", have 24 characters, so the buffer
  // cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());

  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int mag = std::abs(exp);
    // The exponent has at least two digits: 1e6 gives "1e+06".
    if (mag < 10) out.push_back('0');
    out.append(std::to_string(mag));
    return out;
  }

  int n = static_cast<int>(digits.size());
  // 200.5 has digits "2005" and exponent 2, so the point goes after three digits. 0.000123 gives
  // -3, so three zeros follow "0.". 100000 has the one digit "1" and gets five zeros appended.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits);
  } else if (point >= n) {
    out.append(digits);
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

}  // namespace corvane::strfmt
