#include "core/internal/notify/timer.h"

#include <memory>
#include <utility>

#include "core/internal/ctx/after_func.h"
#include "core/internal/ctx/context.h"

namespace corvane::notify {

StopFunc SystemAfterFunc(clock::Duration d, std::function<void()> f) {
  ctx::Cancelable timer = ctx::WithTimeout(ctx::Background(), d);
  // The registration and the cancel function keep the deadline alive; the
  // context handle itself is not needed once f is registered.
  auto run = std::make_shared<ctx::Registration>(ctx::AfterFunc(timer.ctx, std::move(f)));
  return [run, cancel = timer.cancel] {
    run->Stop();
    cancel();  // frees the deadline at once rather than when it passes
  };
}

}  // namespace corvane::notify
