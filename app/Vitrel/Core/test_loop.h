// For the core's tests only: the base kit's loop behind the core's loop
// interface, stopped by a guard should a test go wrong.
#ifndef CORVANE_VITREL_CORE_TEST_LOOP_H_
#define CORVANE_VITREL_CORE_TEST_LOOP_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/Vitrel/Core/loop_adapter.h"
#include "core/internal/loop/loop.h"

namespace corvane::vitrel {

struct TestLoop {
  TestLoop() : lp(std::move(*loop::Loop::New())), events(*lp) {
    lp->After(std::chrono::seconds(20), [this] {
      ADD_FAILURE() << "loop still running";
      lp->Stop();
    });
  }
  std::unique_ptr<loop::Loop> lp;
  LoopAdapter events;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_TEST_LOOP_H_
