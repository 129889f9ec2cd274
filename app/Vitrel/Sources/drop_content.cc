/*
 * Turns dropped data into items to insert as a path or text, to store as bytes, or to report as
 * too large. Items tries local files first, then image data, then a URL or plain text, and stops
 * at the first kind present. ClassifyFile decides for each file: a lasting file is normally given
 * by its path, while a temporary one is given by its content. Extensions, not content, decide what
 * counts as an image.
 */
#include "app/Vitrel/Sources/drop_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <array>
#include <cerrno>

#include "app/Vitrel/Core/shell_escape.h"
#include "app/Vitrel/Sources/image_paste.h"
#include "core/internal/errs/error.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::vitrel {
namespace {

constexpr std::array<QLatin1StringView, 5> kReadableExtensions = {
    QLatin1StringView("png"), QLatin1StringView("jpg"), QLatin1StringView("jpeg"), QLatin1StringView("gif"),
    QLatin1StringView("webp")};
// ClassifyFile tries to convert these to PNG, wherever the file lies.
constexpr std::array<QLatin1StringView, 5> kOtherImageExtensions = {
    QLatin1StringView("heic"), QLatin1StringView("heif"), QLatin1StringView("tif"), QLatin1StringView("tiff"),
    QLatin1StringView("bmp")};

template <size_t N>
bool Contains(const std::array<QLatin1StringView, N>& set, const QString& ext) {
  for (QLatin1StringView e : set) {
    if (ext == e) return true;
  }
  return false;
}

// The components of path with empty ones and "." dropped and each ".."
// taking back the one before it.
QStringList Clean(const QString& path) {
  // Works on the text alone and resolves no links. "/../tmp/./a//b" gives tmp, a, b, because a
  // ".." with nothing before it is ignored.
  QStringList kept;
  for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (!kept.isEmpty()) kept.removeLast();
      continue;
    }
    kept.append(part);
  }
  return kept;
}

QString LastComponent(const QString& path) {
  QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.last();
}

QString Extension(const QString& path) {
  QString name = LastComponent(path);
  qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // "a.tar.GZ" gives "gz", and a name without a dot gives an empty string, which matches neither
  // extension list.
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

std::vector<QStringList> TemporaryRoots() {
  QStringList roots = {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
                       QStringLiteral("/dev/shm")};
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // An unset or relative value is skipped; only an absolute path can be compared with the
  // components of a dropped file.
  if (runtime.startsWith(QLatin1Char('/'))) roots.append(runtime);
  std::vector<QStringList> out;
  for (const QString& root : roots) {
    // A $TMPDIR of "/" would make every path temporary.
    if (QStringList parts = Clean(root); !parts.isEmpty()) out.push_back(std::move(parts));
  }
  return out;
}

// The whole of a regular file, at most kSizeLimit + 1 bytes of it. The
// descriptor is opened without blocking, so that a FIFO put in the file's
// place since it was looked at cannot hang the caller, and checked again.
struct ReadResult {
  bool ok = false;
  bool too_large = false;
  QByteArray data;
};
ReadResult ReadRegularFile(const QByteArray& native) {
  sys::Fd fd(sys::RetryEINTR([&] { return ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (st.st_size > DropContent::kSizeLimit) return {.ok = true, .too_large = true, .data = {}};
  // The limit is passed again because the file can grow after fstat reported its size.
  auto data = sys::ReadAll(fd.get(), DropContent::kSizeLimit);
  // Only the size error counts as ok here. For other errors ok is false, and the caller falls back
  // before it looks at too_large.
  if (!data.ok()) return {.ok = errs::Is(data.error(), sys::ErrTooLarge), .too_large = true, .data = {}};
  return {.ok = true, .too_large = false, .data = QByteArray(data->data(), static_cast<qsizetype>(data->size()))};
}

}  // namespace

bool DropContent::IsImage(const QString& path) {
  QString ext = Extension(path);
  return Contains(kReadableExtensions, ext) || Contains(kOtherImageExtensions, ext);
}

bool DropContent::IsReadableImage(const QString& path) { return Contains(kReadableExtensions, Extension(path)); }

bool DropContent::IsTemporary(const QString& path) {
  QStringList parts = Clean(path);
  for (const QStringList& root : TemporaryRoots()) {
    // Compared by whole components, and the path must be longer than the root: "/tmp/a" matches
    // "/tmp", but "/tmpfile" and "/tmp" itself do not.
    if (parts.size() > root.size() && std::equal(root.begin(), root.end(), parts.begin())) return true;
  }
  return false;
}

QString DropContent::PasteText(const QString& path) {
  // The trailing space separates the path from whatever is typed or pasted next.
  return QString::fromStdString(ShellEscape(path.toStdString())) + QLatin1Char(' ');
}

bool DropContent::AcceptsDrop(const QStringList& formats) {
  for (const QString& f : formats) {
    if (f == QLatin1String("text/uri-list") || f == QLatin1String("text/plain") ||
        f.startsWith(QLatin1String("text/plain;")) || f == QLatin1String("image/png") ||
        f == QLatin1String("image/tiff")) {
      return true;
    }
  }
  return false;
}

// Returns nothing when a temporary file's content cannot be had. Apart from directories, a
// temporary file is never given as a path.
std::optional<DropItem> DropContent::ClassifyFile(const QString& path) {
  QByteArray native = QFile::encodeName(path);
  struct stat st;
  // Links followed: a dangling one is as unknown as a missing file.
  bool known = ::stat(native.constData(), &st) == 0;
  if (known && S_ISDIR(st.st_mode)) return DropItem::Path(path);

  QString name = LastComponent(path);
  bool temporary = IsTemporary(path);
  QString ext = Extension(path);
  bool convert = Contains(kOtherImageExtensions, ext);
  // A lasting file that needs no conversion leaves here unread, so its size does not matter, and a
  // missing one still gives its path.
  if (!temporary && !convert) return DropItem::Path(path);

  // The content is needed from here on; what cannot be had falls back.
  auto fallback = [&]() -> std::optional<DropItem> {
    if (temporary) return std::nullopt;
    return DropItem::Path(path);
  };
  // Checked before opening, so that devices and FIFOs seen by stat are not opened at all.
  if (!known || !S_ISREG(st.st_mode)) return fallback();
  if (st.st_size > kSizeLimit) return DropItem::TooLarge(name);
  ReadResult read = ReadRegularFile(native);
  if (!read.ok) return fallback();
  if (read.too_large) return DropItem::TooLarge(name);  // it grew

  if (convert) {
    if (auto png = ImagePaste::Png(read.data)) {
      // The extra 1 is the dot: for "photo.HEIC", 10 - 4 - 1 keeps the 5 letters of "photo",
      // giving "photo.png".
      return DropItem::Store(name.left(name.size() - ext.size() - 1) + QLatin1String(".png"), *png);
    }
    // Conversion failed: a temporary file keeps its original bytes and name, while a lasting one
    // can still be given by path.
    if (temporary) return DropItem::Store(name, read.data);
    return DropItem::Path(path);
  }
  return DropItem::Store(name, read.data);
}

std::vector<DropItem> DropContent::Items(const QMimeData& mime) {
  QList<QUrl> urls = mime.urls();
  std::vector<DropItem> out;
  bool any_file = false;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    any_file = true;
    if (auto item = ClassifyFile(url.toLocalFile())) out.push_back(std::move(*item));
  }
  // One local file settles the drop even if no item came of it, so image data or text sent along
  // is not used in its place.
  if (any_file) return out;

  if (auto image = ImagePaste::ImageData(mime)) {
    // The limit is applied to the data as it arrived, before any conversion.
    if (image->size() > kSizeLimit) return {DropItem::TooLarge(QStringLiteral("image.png"))};
    if (auto png = ImagePaste::Png(*image)) return {DropItem::Store(QStringLiteral("image.png"), *png)};
    // Image data that cannot be made into PNG ends the drop with no item; it does not fall through
    // to the text.
    return {};
  }

  // Encoded, as the URL is written on the wire: a space stays %20.
  if (!urls.isEmpty()) return {DropItem::Text(urls.first().toString(QUrl::FullyEncoded))};
  if (mime.hasText()) return {DropItem::Text(mime.text())};
  return {};
}

}  // namespace corvane::vitrel
