// ScopedTimeZone: sets TZ for the test process and puts the old value back
// when it goes, for code that works in local time.
//
//   testsupport::ScopedTimeZone tz("Europe/Berlin");
#ifndef CORVANE_TESTSUPPORT_TIME_ZONE_H_
#define CORVANE_TESTSUPPORT_TIME_ZONE_H_

#include <optional>
#include <string>

namespace corvane::testsupport {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_TIME_ZONE_H_
