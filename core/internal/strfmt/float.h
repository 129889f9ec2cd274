// Numbers in their plain text form, as Go prints a float64 with %v: the
// shortest digits that read back as the same double, in exponent form when
// the decimal exponent is below -4 or at least 6.
//
//   200.5 -> "200.5"   1e6 -> "1e+06"   0.00001 -> "1e-05"   -0.0 -> "-0"
#ifndef CORVANE_STRFMT_FLOAT_H_
#define CORVANE_STRFMT_FLOAT_H_

#include <string>

namespace corvane::strfmt {

// v as text; "NaN", "+Inf" and "-Inf" for the special values.
std::string FormatFloat(double v);

}  // namespace corvane::strfmt

#endif  // CORVANE_STRFMT_FLOAT_H_
