#include "core/internal/sys/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace corvane::sys {

namespace {

// The platform's reason for errnum, starting in lower case.
std::string Reason(int errnum) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The sentinel errnum stands for, or nil.
errs::Error Sentinel(int errnum) {
  switch (errnum) {
    case ENOENT:
      return ErrNotExist;
    case EEXIST:
      return ErrExist;
    case EACCES:
    case EPERM:
      return ErrPermission;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return ErrWouldBlock;
    case EPIPE:
      return ErrBrokenPipe;
    case ECONNRESET:
      return ErrConnReset;
    case ENOSPC:
    case EDQUOT:
      return ErrNoSpace;
    default:
      return {};
  }
}

}  // namespace

errs::Error Errno(std::string_view op, int errnum) {
  std::string text;
  if (!op.empty()) text.append(op).append(": ");
  text.append(Reason(errnum));
  return errs::WithDetail(errs::Join(std::move(text), {Sentinel(errnum)}), ErrnoDetail{errnum});
}

int ErrnoOf(const errs::Error& err) {
  const ErrnoDetail* d = errs::Detail<ErrnoDetail>(err);
  return d == nullptr ? 0 : d->value;
}

}  // namespace corvane::sys
