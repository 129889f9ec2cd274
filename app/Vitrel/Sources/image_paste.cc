/*
 * Tells image pastes from ordinary ones, fetches the image's bytes, converts them to PNG and holds
 * back a paste that follows too soon. Decide sees format names only; ImageData picks the bytes,
 * which Png passes through or re-encodes. The one state that changes is the guard's last time.
 */
#include "app/Vitrel/Sources/image_paste.h"

#include <QBuffer>
#include <QImage>

namespace corvane::vitrel {
namespace {

bool IsTextFormat(const QString& format) {
  return format == QLatin1String("text/uri-list") || format == QLatin1String("text/plain") ||
         format.startsWith(QLatin1String("text/plain;"));
}

// image/png, image/tiff and every other image type, and Qt's in-process image.
bool IsImageFormat(const QString& format) {
  return format.startsWith(QLatin1String("image/")) || format == QLatin1String("application/x-qt-image");
}

std::optional<QByteArray> EncodePng(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return out;
}

}  // namespace

// Text gets a full pass first: with image/tiff listed before text/uri-list, a single loop would
// answer kImage.
ImagePaste::Decision ImagePaste::Decide(const QStringList& formats) {
  for (const QString& f : formats) {
    if (IsTextFormat(f)) return Decision::kOrdinary;
  }
  for (const QString& f : formats) {
    if (IsImageFormat(f)) return Decision::kImage;
  }
  return Decision::kOrdinary;
}

std::optional<QByteArray> ImagePaste::ImageData(const QMimeData& mime) {
  if (QByteArray png = mime.data(QStringLiteral("image/png")); !png.isEmpty()) return png;
  for (const QString& f : mime.formats()) {
    if (!IsImageFormat(f)) continue;
    if (f == QLatin1String("application/x-qt-image")) {
      // Set in this process as a QImage: there are no bytes to hand over.
      if (auto png = EncodePng(qvariant_cast<QImage>(mime.imageData()))) return png;
      continue;
    }
    if (QByteArray data = mime.data(f); !data.isEmpty()) return data;
  }
  return std::nullopt;
}

const QByteArray& ImagePaste::PngSignature() {
  static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
  return signature;
}

std::optional<QByteArray> ImagePaste::Png(const QByteArray& bytes) {
  // Only the first eight bytes decide; what follows is neither checked nor changed.
  if (bytes.startsWith(PngSignature())) return bytes;
  return EncodePng(QImage::fromData(bytes));
}

bool ImagePaste::DuplicateGuard::Admit(std::chrono::steady_clock::time_point now) {
  // A refusal leaves last alone, so repeated tries do not lengthen the wait: after a paste at 0
  // ms, 249 is refused and 250 passes.
  if (last && now - *last < kInterval) return false;
  last = now;
  return true;
}

}  // namespace corvane::vitrel
