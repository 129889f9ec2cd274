// Whether a paste into the terminal is an image paste, the image's bytes,
// their PNG form, and the guard with which the view drops a second image
// paste that follows the first too closely.
//
//   if (ImagePaste::Decide(mime->formats()) == ImagePaste::Decision::kImage &&
//       guard_.Admit(std::chrono::steady_clock::now())) {
//     auto bytes = ImagePaste::ImageData(*mime);  // then Png off the main thread
//   }
//
// Decide and ImageData read QMimeData and belong on the main thread; Png
// touches no shared state and may run on any thread.
#ifndef CORVANE_VITREL_SOURCES_IMAGE_PASTE_H_
#define CORVANE_VITREL_SOURCES_IMAGE_PASTE_H_

#include <QByteArray>
#include <QMimeData>
#include <QStringList>
#include <chrono>
#include <optional>

namespace corvane::vitrel {

class ImagePaste {
 public:
  ImagePaste() = delete;

  enum class Decision { kOrdinary, kImage };

  // kOrdinary for no formats and whenever text or URLs are offered (content
  // copied as both text and image pastes as text); kImage when an image
  // format is; kOrdinary otherwise.
  static Decision Decide(const QStringList& formats);

  // The image/png data, else the first image format's data in the offer's
  // order (an in-process image is encoded as PNG); none when there is none.
  static std::optional<QByteArray> ImageData(const QMimeData& mime);

  // PNG input unchanged; anything Qt's image readers decode (TIFF, BMP,
  // JPEG, GIF...) re-encoded as PNG; none for bytes that do not decode.
  static std::optional<QByteArray> Png(const QByteArray& bytes);

  // 89 50 4E 47 0D 0A 1A 0A.
  static const QByteArray& PngSignature();

  // The view's record of the last image paste let through, on the monotonic
  // clock: a paste within kInterval of it is dropped whole (no image and no
  // ordinary paste). One per view, for its life.
  struct DuplicateGuard {
    static constexpr std::chrono::milliseconds kInterval{250};

    std::optional<std::chrono::steady_clock::time_point> last;

    // Whether an image paste at now goes through; one that does becomes
    // last, even if it then finds no image.
    bool Admit(std::chrono::steady_clock::time_point now);
  };
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_SOURCES_IMAGE_PASTE_H_
