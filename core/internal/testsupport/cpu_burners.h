// A loaded machine for a test: one busy process per processor the test may
// run on, for as long as the object lives.
//
//   testsupport::CpuBurners load;   // every core busy from here
//   ... the part that must hold however busy the machine is ...
//
// Each is a shell spinning in a loop, so the code under test competes for
// every processor with work that never sleeps. Killed (and reaped) when
// the object goes.
#ifndef CORVANE_TESTSUPPORT_CPU_BURNERS_H_
#define CORVANE_TESTSUPPORT_CPU_BURNERS_H_

#include <vector>

#include "core/internal/proc/child.h"

namespace corvane::testsupport {

class CpuBurners {
 public:
  // per_cpu busy processes for each processor of this process's affinity
  // mask.
  explicit CpuBurners(int per_cpu = 1);
  CpuBurners(const CpuBurners&) = delete;
  CpuBurners& operator=(const CpuBurners&) = delete;

  int size() const { return static_cast<int>(burners_.size()); }

 private:
  std::vector<proc::Child> burners_;
};

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_CPU_BURNERS_H_
