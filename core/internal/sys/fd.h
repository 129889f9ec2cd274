// Fd: an owned file descriptor, closed when its owner goes away.
//
//   sys::Fd f(open(path, O_RDONLY | O_CLOEXEC));
//   if (!f) return sys::Errno("open " + path, errno);
//   read(f.get(), ...);
//
// Moving hands the descriptor on; release() gives it up to a new owner that
// closes it by other means (a library that takes ownership, say).
#ifndef CORVANE_SYS_FD_H_
#define CORVANE_SYS_FD_H_

namespace corvane::sys {

class Fd {
 public:
  Fd() = default;
  // Takes ownership of fd; a negative fd makes an empty Fd.
  explicit Fd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~Fd() { reset(); }

  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  // The descriptor, or -1 when empty.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the current descriptor, if any, and owns fd instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace corvane::sys

#endif  // CORVANE_SYS_FD_H_
