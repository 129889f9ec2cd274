// ThumbnailMaker: small pictures of images for the attachment tiles, decoded
// off the main thread. The application has one (Shared), which owns one
// thread of its own, started on the first request and stopped when the
// application object goes; requests are decoded one at a time in the order given, and
// each answer is delivered on the main thread while its context object
// lives (a form that went away meanwhile gets nothing, and nobody waits).
//
//   ThumbnailMaker::Shared().Make(ThumbnailMaker::Source::File(path), this, [](QImage picture) { ... });
//
// Make is called on the main thread.
#ifndef CORVANE_SHEETS_THUMBNAIL_MAKER_H_
#define CORVANE_SHEETS_THUMBNAIL_MAKER_H_

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>

namespace corvane::sheets {

class ThumbnailMaker : public QObject {
  Q_OBJECT

 public:
  // The longer side of a thumbnail, in pixels.
  static constexpr int kMaxPixels = 128;

  // An image file by its path, or image bytes.
  struct Source {
    QString path;
    QByteArray data;
    static Source File(QString path) { return {std::move(path), {}}; }
    static Source Data(QByteArray data) { return {{}, std::move(data)}; }
  };

  // The application's one maker.
  static ThumbnailMaker& Shared();

  ThumbnailMaker();
  ~ThumbnailMaker() override;

  // Decodes source and calls done with the picture (a null image when it
  // cannot be read as one) on the main thread, unless context has gone.
  void Make(Source source, QObject* context, std::function<void(QImage)> done);

  // The picture itself: at most kMaxPixels on its longer side, turned as
  // its orientation tag says; null when unreadable. Any thread.
  static QImage Decode(const Source& source);

  // Ends the thread after the picture it is making; later requests are
  // dropped.
  void Stop();

 private:
  bool stopped_ = false;
  QThread thread_;
  QObject* worker_ = nullptr;  // lives in thread_
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_THUMBNAIL_MAKER_H_
