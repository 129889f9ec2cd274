// Quoting for the clock's parse errors. They quote their input with every
// byte outside printable ASCII as \xHH, a stricter form than strfmt::Quote,
// exactly as Go's time package words the same errors.
#ifndef CORVANE_CLOCK_QUOTE_H_
#define CORVANE_CLOCK_QUOTE_H_

#include <string>
#include <string_view>

namespace corvane::clock::detail {

// s in double quotes; '"' and '\\' get a backslash, control and non-ASCII
// bytes become \xHH (DEL is kept as is).
std::string QuoteASCII(std::string_view s);

}  // namespace corvane::clock::detail

#endif  // CORVANE_CLOCK_QUOTE_H_
