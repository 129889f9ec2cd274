#include "app/Corvane/Sheets/thumbnail_maker.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>

namespace corvane::sheets {

ThumbnailMaker& ThumbnailMaker::Shared() {
  static ThumbnailMaker maker;
  // The decoder needs Qt's image plugins: the thread ends before the
  // application object takes them down.
  static bool stops = [] {
    qAddPostRoutine([] { Shared().Stop(); });
    return true;
  }();
  (void)stops;
  return maker;
}

void ThumbnailMaker::Stop() {
  stopped_ = true;
  if (!thread_.isRunning()) return;
  thread_.requestInterruption();
  thread_.quit();
  thread_.wait();
}

ThumbnailMaker::ThumbnailMaker() { thread_.setObjectName("thumbnails"); }

// The worker is deleted on its own thread once the loop ends, and nothing
// is posted to this object after the wait.
ThumbnailMaker::~ThumbnailMaker() { Stop(); }

void ThumbnailMaker::Make(Source source, QObject* context, std::function<void(QImage)> done) {
  if (stopped_) return;
  if (worker_ == nullptr) {
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start(QThread::LowPriority);
  }
  // The answer goes to the maker, which outlives the thread; the context is
  // only looked at back on the main thread.
  QPointer<QObject> alive(context);
  QMetaObject::invokeMethod(worker_, [this, alive, source = std::move(source), done = std::move(done)]() mutable {
    // Pictures still queued at the end are not made.
    if (QThread::currentThread()->isInterruptionRequested()) return;
    QImage picture = Decode(source);
    QMetaObject::invokeMethod(
        this,
        [alive, done = std::move(done), picture = std::move(picture)] {
          if (alive) done(picture);
        },
        Qt::QueuedConnection);
  });
}

QImage ThumbnailMaker::Decode(const Source& source) {
  QBuffer buffer;
  QImageReader reader;
  if (source.path.isEmpty()) {
    buffer.setData(source.data);
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
  } else {
    reader.setFileName(source.path);
  }
  reader.setAutoTransform(true);
  // Formats that can decode at a smaller size (JPEG) do so; the others are
  // scaled after decoding.
  QSize size = reader.size();
  if (size.isValid() && (size.width() > kMaxPixels || size.height() > kMaxPixels)) {
    reader.setScaledSize(size.scaled(kMaxPixels, kMaxPixels, Qt::KeepAspectRatio));
  }
  QImage picture = reader.read();
  if (picture.isNull()) return {};
  if (picture.width() > kMaxPixels || picture.height() > kMaxPixels) {
    picture = picture.scaled(kMaxPixels, kMaxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return picture;
}

}  // namespace corvane::sheets
