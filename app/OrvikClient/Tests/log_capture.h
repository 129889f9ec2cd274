// LogCapture: the lines logged while it lives, for tests that check what
// was logged and how often. Main thread only.
#ifndef CORVANE_ORVIKCLIENT_TESTS_LOG_CAPTURE_H_
#define CORVANE_ORVIKCLIENT_TESTS_LOG_CAPTURE_H_

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvikclient_test {

class LogCapture {
 public:
  LogCapture() {
    current_ = this;
    previous_ = qInstallMessageHandler(&LogCapture::Handle);
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  int Count(const QString& line) const { return static_cast<int>(lines_.count(line)); }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (current_ != nullptr) current_->lines_ << message;
    if (current_ != nullptr && current_->previous_ != nullptr) current_->previous_(type, context, message);
  }

  static inline LogCapture* current_ = nullptr;
  QtMessageHandler previous_ = nullptr;
  QStringList lines_;
};

}  // namespace orvikclient_test

#endif  // CORVANE_ORVIKCLIENT_TESTS_LOG_CAPTURE_H_
