#include "app/Corvane/quit_delay.h"

#include <QPointer>
#include <QTimer>
#include <memory>

namespace corvane::app::QuitDelay {

namespace {

// Whoever calls Resume first runs done; the other finds nothing.
class Once {
 public:
  explicit Once(std::function<void()> done) : done_(std::move(done)) {}
  void Resume() {
    std::function<void()> done = std::move(done_);
    done_ = nullptr;
    if (done) done();
  }

 private:
  std::function<void()> done_;
};

}  // namespace

void Wait(std::chrono::milliseconds limit, QObject* context,
          const std::function<void(std::function<void()> finished)>& operation, std::function<void()> done) {
  QPointer<QObject> alive(context);
  auto once = std::make_shared<Once>([alive, done = std::move(done)] {
    if (alive) done();
  });
  // The timer lives on its own, not on context: a quit that tears context
  // down must not leave it behind half-run.
  QTimer::singleShot(limit, Qt::PreciseTimer, [once] { once->Resume(); });
  operation([once] { once->Resume(); });
}

}  // namespace corvane::app::QuitDelay
