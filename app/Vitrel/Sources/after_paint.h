// For tests and picture tools: runs a function on the turn after each
// paint of the objects it watches (installEventFilter), once what was
// painted is on the screen.
#ifndef CORVANE_VITREL_AFTER_PAINT_H_
#define CORVANE_VITREL_AFTER_PAINT_H_

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

namespace corvane::vitrel {

class AfterPaint : public QObject {
 public:
  explicit AfterPaint(std::function<void()> then) : then_(std::move(then)) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) QTimer::singleShot(0, this, then_);
    return QObject::eventFilter(watched, e);
  }

 private:
  std::function<void()> then_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_AFTER_PAINT_H_
