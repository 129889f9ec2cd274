#include "core/internal/sys/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace corvane::sys {

std::string Reason(int errnum) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

errs::Error Errno(std::string_view op, int errnum) {
  std::string text;
  if (!op.empty()) text.append(op).append(": ");
  text.append(Reason(errnum));
  switch (errnum) {
    case ENOENT:
      return errs::Join(std::move(text), {ErrNotExist});
    case EEXIST:
      return errs::Join(std::move(text), {ErrExist});
    case EACCES:
    case EPERM:
      return errs::Join(std::move(text), {ErrPermission});
    default:
      return errs::New(std::move(text));
  }
}

}  // namespace corvane::sys
