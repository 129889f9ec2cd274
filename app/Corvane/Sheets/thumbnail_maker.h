// ThumbnailMaker: small pictures of images for the attachment tiles, decoded
// off the main thread. It owns one thread of its own, started on the first
// request and stopped (after the picture it is decoding) when the maker
// goes; requests are decoded one at a time in the order given, and each
// answer is delivered on the main thread, unless the maker has gone.
//
//   maker.Make(ThumbnailMaker::Source::File(path), [](QImage picture) { ... });
//
// Make and the destructor are called on the main thread.
#ifndef CORVANE_SHEETS_THUMBNAIL_MAKER_H_
#define CORVANE_SHEETS_THUMBNAIL_MAKER_H_

#include <QByteArray>
#include <QImage>
#include <QObject>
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

  explicit ThumbnailMaker(QObject* parent = nullptr);
  ~ThumbnailMaker() override;

  // Decodes source and calls done with the picture on the main thread; a
  // null image when it cannot be read as one.
  void Make(Source source, std::function<void(QImage)> done);

  // The picture itself: at most kMaxPixels on its longer side, turned as
  // its orientation tag says; null when unreadable. Any thread.
  static QImage Decode(const Source& source);

 private:
  QThread thread_;
  QObject* worker_ = nullptr;  // lives in thread_
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_THUMBNAIL_MAKER_H_
