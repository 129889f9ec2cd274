/*
 * Keeps an instant as whole seconds plus 0 to 999999999 nanoseconds, a form that FromUnix and Add
 * restore by floor division, so comparing the two fields in order compares instants. Sums and
 * products that could overflow go through __int128 and are clamped to 64 bits at the end.
 */
#include "core/internal/clock/time.h"

#include <time.h>

#include <limits>

#include "core/internal/clock/rfc3339.h"

namespace corvane::clock {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t Clamp(__int128 v) {
  if (v < kMin) return kMin;
  if (v > kMax) return kMax;
  return static_cast<int64_t>(v);
}

// Floor division and the matching non-negative remainder.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// FloorDiv(-1, 1000) is -1 and FloorMod 999, where / and % would give 0 and -1.
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

}  // namespace

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  __int128 s = static_cast<__int128>(sec) + FloorDiv(nsec, kNanosPerSecond);
  int64_t clamped = Clamp(s);
  // A clamped time takes the outermost nanosecond too, 0 at the early end and 999999999 at the
  // late one.
  int64_t ns = clamped == s ? FloorMod(nsec, kNanosPerSecond) : (s < 0 ? 0 : kNanosPerSecond - 1);
  return Time(clamped, static_cast<int32_t>(ns));
}

Time Time::FromUnixMilli(int64_t msec) {
  return FromUnix(FloorDiv(msec, 1000), FloorMod(msec, 1000) * 1'000'000);
}

Time Time::FromUnixNano(int64_t nsec) { return FromUnix(0, nsec); }

Time Time::FromTimePoint(std::chrono::system_clock::time_point tp) {
  return FromUnixNano(std::chrono::duration_cast<Duration>(tp.time_since_epoch()).count());
}

// nsec_ counts forward even before 1970: second -1 with 999000000 gives -1000 + 999 = -1.
int64_t Time::UnixMilli() const { return Clamp(static_cast<__int128>(sec_) * 1000 + nsec_ / 1'000'000); }

int64_t Time::UnixNano() const { return Clamp(static_cast<__int128>(sec_) * kNanosPerSecond + nsec_); }

std::chrono::system_clock::time_point Time::ToTimePoint() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Duration(UnixNano())));
}

Time Time::Add(Duration d) const {
  int64_t ns = d.count();
  __int128 sec = static_cast<__int128>(sec_) + FloorDiv(ns, kNanosPerSecond);
  int64_t nsec = nsec_ + FloorMod(ns, kNanosPerSecond);
  // Both parts are below one second, so one carry is enough.
  if (nsec >= kNanosPerSecond) {
    sec++;
    nsec -= kNanosPerSecond;
  }
  if (sec < kMin) return Time(kMin, 0);
  if (sec > kMax) return Time(kMax, kNanosPerSecond - 1);
  return Time(static_cast<int64_t>(sec), static_cast<int32_t>(nsec));
}

Duration Time::Sub(Time u) const {
  __int128 d = (static_cast<__int128>(sec_) - u.sec_) * kNanosPerSecond + (nsec_ - u.nsec_);
  return Duration(Clamp(d));
}

Time Time::Truncate(Duration d) const {
  if (d.count() <= 0) return *this;
  __int128 since_zero = (static_cast<__int128>(sec_) - kZeroUnix) * kNanosPerSecond + nsec_;
  __int128 r = since_zero % d.count();
  // % takes the sign of the dividend; adding d makes r the distance back to the multiple below,
  // also before year 1.
  if (r < 0) r += d.count();
  return Add(Duration(-static_cast<int64_t>(r)));
}

Time Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time::FromUnix(ts.tv_sec, ts.tv_nsec);
}

Duration Since(Time t) { return Now().Sub(t); }

std::ostream& operator<<(std::ostream& os, Time t) { return os << FormatRFC3339Nano(t); }

}  // namespace corvane::clock
