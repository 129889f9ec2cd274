#include "app/Corvane/Sheets/thumbnail_maker.h"

#include <QBuffer>
#include <QImageReader>

namespace corvane::sheets {

ThumbnailMaker::ThumbnailMaker(QObject* parent) : QObject(parent) { thread_.setObjectName("thumbnails"); }

ThumbnailMaker::~ThumbnailMaker() {
  if (!thread_.isRunning()) return;
  // The worker is deleted on its own thread once the loop ends; no answer
  // is posted to this object after wait returns.
  thread_.quit();
  thread_.wait();
}

void ThumbnailMaker::Make(Source source, std::function<void(QImage)> done) {
  if (worker_ == nullptr) {
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start(QThread::LowPriority);
  }
  QMetaObject::invokeMethod(worker_, [this, source = std::move(source), done = std::move(done)]() mutable {
    QImage picture = Decode(source);
    QMetaObject::invokeMethod(
        this, [done = std::move(done), picture = std::move(picture)] { done(picture); }, Qt::QueuedConnection);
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
