// What dropped or pasted content is: a path to type into the terminal,
// file bytes for the application to store, plain text, or a marker for
// content too large to take.
//
//   for (const DropItem& item : DropContent::Items(*event->mimeData())) ...
//   view.TypeText(DropContent::PasteText(item.path));
//
// A file outside the temporary folders travels as its path, unless it is an
// image the application converts (TIFF, BMP, HEIC), which travels as PNG
// bytes wherever it lies; a file inside a temporary folder travels as its
// bytes, since it may be gone by the time anyone reads the path. Nothing
// over kSizeLimit is read: a file's size is taken from stat first and a
// read stops one byte past the limit. FIFOs, devices and sockets are never
// opened. Nothing here fails: what cannot be had falls back to a path or to
// nothing. Stateless; main thread (QMimeData).
#ifndef CORVANE_VITREL_SOURCES_DROP_CONTENT_H_
#define CORVANE_VITREL_SOURCES_DROP_CONTENT_H_

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::vitrel {

struct DropItem {
  enum class Kind : uint8_t {
    kPath,      // path: a file or folder referred to by its path
    kStore,     // name and data: content to store under that file name
    kText,      // text: plain text to paste
    kTooLarge,  // name: content over the limit, named in the user's message
  };

  static DropItem Path(QString path) { return {Kind::kPath, std::move(path), {}}; }
  static DropItem Store(QString name, QByteArray data) { return {Kind::kStore, std::move(name), std::move(data)}; }
  static DropItem Text(QString text) { return {Kind::kText, std::move(text), {}}; }
  static DropItem TooLarge(QString name) { return {Kind::kTooLarge, std::move(name), {}}; }

  Kind kind;
  QString value;    // the path, the text, or the file name
  QByteArray data;  // kStore only

  bool operator==(const DropItem&) const = default;
};

class DropContent {
 public:
  DropContent() = delete;

  // Content larger than this is too large; exactly this much is taken.
  static constexpr int64_t kSizeLimit = 16 * 1024 * 1024;

  // The first of these that applies:
  // 1. Local file URLs: each file's classification (ClassifyFile), leaving
  //    out those that give nothing; possibly empty, and nothing else of the
  //    data is looked at.
  // 2. Image data (ImagePaste::ImageData): kTooLarge "image.png" over the
  //    limit, else kStore "image.png" with its PNG form, or nothing when it
  //    does not decode.
  // 3. Text: the first other URL, else the plain text; else nothing.
  static std::vector<DropItem> Items(const QMimeData& mime);

  // One file, by the rules above; nothing for a temporary file that cannot
  // be read (gone, not a regular file, unreadable).
  static std::optional<DropItem> ClassifyFile(const QString& path);

  // Whether a drag offers something Items can take: URLs, text, PNG or TIFF.
  static bool AcceptsDrop(const QStringList& formats);

  // By the lower-cased text after the last dot of the last component: kept
  // as they are (png jpg jpeg gif webp), or converted to PNG (heic heif tif
  // tiff bmp).
  static bool IsImage(const QString& path);
  static bool IsReadableImage(const QString& path);

  // Whether path, cleaned of ".", ".." and empty components, lies strictly
  // inside QDir::tempPath(), /tmp, /var/tmp, /dev/shm or $XDG_RUNTIME_DIR
  // (the folder itself is not temporary). Comparisons are exact.
  static bool IsTemporary(const QString& path);

  // The path escaped for a shell, then one space: ready to type at a prompt.
  static QString PasteText(const QString& path);
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_SOURCES_DROP_CONTENT_H_
