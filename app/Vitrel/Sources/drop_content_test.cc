// Drops as one table over real files in a home folder and in the temporary
// folders, and image pastes over real image bytes.
#include "app/Vitrel/Sources/drop_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTest>
#include <QUrl>
#include <optional>

#include "app/Vitrel/Sources/image_paste.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

using corvane::testsupport::TempDir;
using corvane::vitrel::DropContent;
using corvane::vitrel::DropItem;
using corvane::vitrel::ImagePaste;
using Kind = DropItem::Kind;

namespace {

constexpr int64_t kLimit = DropContent::kSizeLimit;
// No Kind has this value, since the enumerators count up from 0, so the int column of the table
// can hold it beside real kinds.
constexpr int kNothing = -1;

// The image is 4 wide and 3 high so that swapped dimensions would show. A failed encoding ends the
// program through qFatal, so callers need not check for empty bytes.
QByteArray Encoded(const char* format) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format)) qFatal("cannot write %s", format);
  return out;
}

QString Write(const QString& path, const QByteArray& bytes) {
  // The view is given its length, so zero bytes inside the content, as in photo.heic, reach the
  // file.
  corvane::testsupport::WriteFile(path.toStdString(), std::string_view(bytes.constData(), bytes.size()));
  return path;
}

// A file of size bytes that holds no data blocks: nothing past its size is
// ever on disk, so reading it at all would show as time, not as a pass.
QString Sparse(const QString& path, int64_t size) {
  // O_TRUNC empties the file first, so ftruncate can only extend it, and the extended range reads
  // back as zero bytes. The row "tmp at the limit" compares against just that.
  int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0) qFatal("sparse file %s", qPrintable(path));
  ::close(fd);
  return path;
}

// Opening a FIFO for reading blocks while it has no writer, so code that opened one of these would
// hang the test instead of failing a comparison.
QString Fifo(const QString& path) {
  if (mkfifo(QFile::encodeName(path).constData(), 0644) != 0) qFatal("mkfifo %s", qPrintable(path));
  return path;
}

// Takes the link first and its target second, the reverse of symlink(2). The target need not
// exist, which is how the dangling links are made.
QString Link(const QString& path, const QString& target) {
  if (symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0) {
    qFatal("symlink %s", qPrintable(path));
  }
  return path;
}

QString S(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

Q_DECLARE_METATYPE(DropItem)

class DropContentTest : public QObject {
  Q_OBJECT

  std::optional<TempDir> home_, tmp_, runtime_, slash_tmp_, var_tmp_, shm_;
  QByteArray png_, tiff_, bmp_;

  // Dereferences an optional that initTestCase fills. Qt Test runs that slot before the _data
  // functions, so table rows may build their paths with this.
  QString Home(const char* rel) const { return S(*home_ / rel); }
  QString Tmp(const char* rel) const { return S(*tmp_ / rel); }

 private slots:
  // Runs once, before the other slots; a failure or a skip here keeps them all from running. Each
  // folder is created straight after TMPDIR is set to the place it belongs in, so the order of
  // these statements matters.
  void initTestCase() {
    // Checked ahead of Encoded("TIFF"), which would otherwise end the program when the plugin is
    // absent.
    QVERIFY2(QImageWriter::supportedImageFormats().contains("tiff"), "Qt's TIFF plugin (qt6-image-formats-plugins)");
    // The home folder must lie outside every temporary folder, so it cannot
    // come from one: it is made under the build tree, or failing that the
    // real home folder.
    QString base = QStringLiteral(DROP_TEST_SCRATCH);
    // The "/x" is needed because a temporary folder does not count as inside itself: a base of
    // /tmp would pass as not temporary, while /tmp/x does not.
    if (DropContent::IsTemporary(base + "/x")) base = qEnvironmentVariable("HOME");
    if (base.isEmpty() || DropContent::IsTemporary(base + "/x")) QSKIP("no folder outside the temporary folders");
    // These three become siblings under base, outside the fixed temporary folders. Paths in tmp_
    // are therefore temporary through TMPDIR alone, and paths in runtime_ through XDG_RUNTIME_DIR
    // alone.
    qputenv("TMPDIR", QFile::encodeName(base));
    home_.emplace();
    tmp_.emplace();
    runtime_.emplace();
    // The next three lie in the fixed folders. Once TMPDIR names tmp_ further down, they are
    // recognised by the fixed entries and not by QDir::tempPath().
    qputenv("TMPDIR", "/tmp");
    slash_tmp_.emplace();
    qputenv("TMPDIR", "/var/tmp");
    var_tmp_.emplace();
    qputenv("TMPDIR", "/dev/shm");
    shm_.emplace();
    // From here QDir::tempPath() is tmp_.
    qputenv("TMPDIR", QFile::encodeName(S(tmp_->path())));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(S(runtime_->path())));
    qputenv("HOME", QFile::encodeName(S(home_->path())));
    QVERIFY(!DropContent::IsTemporary(Home("x")));
    QVERIFY(DropContent::IsTemporary(Tmp("x")));

    png_ = Encoded("PNG");
    tiff_ = Encoded("TIFF");
    bmp_ = Encoded("BMP");
    // Both folders get the same files, so a home row and its tmp row differ by location and
    // nothing else.
    for (const TempDir* dir : {&*home_, &*tmp_}) {
      auto at = [dir](const char* rel) { return S(*dir / rel); };
      QDir().mkpath(at("folder"));
      Write(at("shot.png"), png_);
      Write(at("notes.txt"), "some notes\n");
      Write(at("photo.tiff"), tiff_);
      Write(at("scan.BMP"), bmp_);
      // The length is explicit because the bytes begin with zeros: 4 size bytes and 8 letters make
      // 12. The literal is split because the f of ftyp is a hex digit and would otherwise be read
      // as part of \x18.
      Write(at("photo.heic"), QByteArray("\0\0\0\x18" "ftypheic", 12));
      Write(at("corrupt.tiff"), "II*\0 not really");
      // One pipe has a plain name and one an image name, so both the path of ordinary files and
      // that of images to convert meet a FIFO.
      Fifo(at("pipe.txt"));
      Fifo(at("pipe.tiff"));
      Link(at("gone.txt"), at("nowhere"));
      Link(at("gone.tiff"), at("nowhere"));
      Link(at("folder-link"), at("folder"));
      // The shift gives 2147483648, one more than a 32-bit int holds, hence the int64_t operand.
      Sparse(at("huge.txt"), int64_t{2} << 30);
      Sparse(at("huge.tiff"), int64_t{2} << 30);
      // This file and the next stand on either side of the boundary, at 16777216 and 16777217
      // bytes.
      Sparse(at("at-limit.bin"), kLimit);
      Sparse(at("over-limit.bin"), kLimit + 1);
    }
    // A BMP reader stops where the header says the image ends.
    Write(Home("big.bmp"), bmp_ + QByteArray(kLimit - bmp_.size(), '\0'));
    // The padding makes up the difference to 16777217 bytes in total, so the picture in front is
    // intact and size alone decides.
    Write(Home("bigger.bmp"), bmp_ + QByteArray(kLimit + 1 - bmp_.size(), '\0'));
    // The two links cross the boundary in opposite directions. The rows expect the link's own
    // location to count, not its target's: the one at home stays a path, the one in tmp_ is stored
    // as bytes under the link's name.
    Link(Home("tmp-notes"), Tmp("notes.txt"));
    Link(Tmp("home-notes"), Home("notes.txt"));
    Write(S(*slash_tmp_ / "a.txt"), "in /tmp");
    Write(S(*var_tmp_ / "a.txt"), "in /var/tmp");
    Write(S(*shm_ / "a.txt"), "in /dev/shm");
    Write(S(*runtime_ / "a.txt"), "in the runtime folder");
  }

  // In each row, value is the expected path for kPath and the expected file name for kStore and
  // kTooLarge.
  void ClassifiesFiles_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");  // kNothing for no item
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("data");  // "PNG" for a 4x3 PNG
    const QByteArray png = "PNG";
    auto row = [](const char* name, const QString& path, int kind, const QString& value, const QByteArray& data = {}) {
      QTest::newRow(name) << path << kind << value << data;
    };
    const int path = int(Kind::kPath), store = int(Kind::kStore), too_large = int(Kind::kTooLarge);

    // Outside the temporary folders: the path, but for images to convert.
    row("home folder", Home("folder"), path, Home("folder"));
    row("home link to a folder", Home("folder-link"), path, Home("folder-link"));
    row("home png", Home("shot.png"), path, Home("shot.png"));
    row("home text", Home("notes.txt"), path, Home("notes.txt"));
    // The extension changes along with the bytes: what is stored is PNG, so photo.tiff must not
    // keep its name.
    row("home tiff", Home("photo.tiff"), store, "photo.png", png);
    row("home bmp, upper case", Home("scan.BMP"), store, "scan.png", png);
    // The file is 12 bytes of header with no picture, so conversion fails. At home the fallback is
    // the path; the same file in tmp_ falls back to its raw bytes.
    row("home heic, no reader", Home("photo.heic"), path, Home("photo.heic"));
    row("home corrupt tiff", Home("corrupt.tiff"), path, Home("corrupt.tiff"));
    row("home fifo", Home("pipe.txt"), path, Home("pipe.txt"));
    row("home fifo as tiff, never opened", Home("pipe.tiff"), path, Home("pipe.tiff"));
    row("home dangling link", Home("gone.txt"), path, Home("gone.txt"));
    row("home dangling tiff link", Home("gone.tiff"), path, Home("gone.tiff"));
    row("home 2 GB text", Home("huge.txt"), path, Home("huge.txt"));
    // The limit applies at home too when an image has to be read for conversion. huge.txt, just as
    // large, needs no reading and keeps its path.
    row("home 2 GB tiff, never read", Home("huge.tiff"), too_large, "huge.tiff");
    row("home missing file", Home("missing.tiff"), path, Home("missing.tiff"));
    row("home link into the temporary folder", Home("tmp-notes"), path, Home("tmp-notes"));
    // With tmp_ at base/T and home_ at base/H this is base/T/../H/notes.txt, which cleans to
    // base/H/notes.txt. It starts with the temporary folder's name yet lies outside it, and the
    // item must carry the path as given, uncleaned.
    const QString escaped = Tmp("../") + QFileInfo(S(home_->path())).fileName() + "/notes.txt";
    row("dot-dot out of the temporary folder", escaped, path, escaped);
    row("home bmp at the limit is read", Home("big.bmp"), store, "big.png", png);
    row("home bmp one byte over", Home("bigger.bmp"), too_large, "bigger.bmp");

    // Inside: the bytes, or nothing when they cannot be had.
    row("tmp folder", Tmp("folder"), path, Tmp("folder"));
    row("tmp png, bytes as they are", Tmp("shot.png"), store, "shot.png", png_);
    row("tmp text", Tmp("notes.txt"), store, "notes.txt", "some notes\n");
    row("tmp tiff", Tmp("photo.tiff"), store, "photo.png", png);
    row("tmp heic, unconverted", Tmp("photo.heic"), store, "photo.heic", QByteArray("\0\0\0\x18" "ftypheic", 12));
    row("tmp corrupt tiff, unconverted", Tmp("corrupt.tiff"), store, "corrupt.tiff", "II*\0 not really");
    // A FIFO at home still yields its path; here there are no bytes to take and the path may not
    // last, so no item comes out.
    row("tmp fifo", Tmp("pipe.txt"), kNothing, "");
    row("tmp fifo as tiff", Tmp("pipe.tiff"), kNothing, "");
    row("tmp dangling link", Tmp("gone.txt"), kNothing, "");
    row("tmp missing file", Tmp("missing.txt"), kNothing, "");
    row("tmp link to a home file", Tmp("home-notes"), store, "home-notes", "some notes\n");
    row("tmp path with dot-dot", Tmp("folder/../notes.txt"), store, "notes.txt", "some notes\n");
    row("tmp at the limit", Tmp("at-limit.bin"), store, "at-limit.bin", QByteArray(kLimit, '\0'));
    row("tmp one byte over", Tmp("over-limit.bin"), too_large, "over-limit.bin");
    row("tmp 2 GB", Tmp("huge.txt"), too_large, "huge.txt");
    row("/tmp", S(*slash_tmp_ / "a.txt"), store, "a.txt", "in /tmp");
    row("/var/tmp", S(*var_tmp_ / "a.txt"), store, "a.txt", "in /var/tmp");
    row("/dev/shm", S(*shm_ / "a.txt"), store, "a.txt", "in /dev/shm");
    row("runtime folder", S(*runtime_ / "a.txt"), store, "a.txt", "in the runtime folder");
  }
  // Runs once for each row and goes through Items, so the URL handling and the precedence of files
  // over text are exercised along with ClassifyFile.
  void ClassifiesFiles() {
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(QString, value);
    QFETCH(QByteArray, data);
    // Through a drop's own data, as the view gets it.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    mime.setText("ignored when files come");
    std::vector<DropItem> items = DropContent::Items(mime);
    if (kind == kNothing) {
      QCOMPARE(items.size(), size_t{0});
      return;
    }
    // QCOMPARE returns from the slot on a mismatch, so items[0] is not reached with an empty
    // vector.
    QCOMPARE(items.size(), size_t{1});
    const DropItem& item = items[0];
    QCOMPARE(int(item.kind), kind);
    QCOMPARE(item.value, value);
    // Encoder output may differ between library builds, so a converted image is judged by
    // signature, size and one pixel instead of by exact bytes.
    if (data == "PNG") {
      QVERIFY(item.data.startsWith(ImagePaste::PngSignature()));
      QImage image = QImage::fromData(item.data, "PNG");
      QCOMPARE(image.size(), QSize(4, 3));
      QCOMPARE(image.pixelColor(2, 1), QColor(Qt::darkCyan));
    } else {
      // Sizes are compared first, and the contents with QVERIFY, so a mismatch in the 16 MB row
      // reports two numbers and not the data.
      QCOMPARE(item.data.size(), data.size());
      QVERIFY(item.data == data);
    }
  }

  void KeepsOrderAndLeavesOutNothings() {
    QMimeData mime;
    // Of the four URLs the FIFO gives nothing, and the web address is passed over because local
    // files are present, leaving two items in their original order.
    mime.setUrls({QUrl::fromLocalFile(Home("notes.txt")), QUrl::fromLocalFile(Tmp("pipe.txt")),
                  QUrl("https://example.org/a"), QUrl::fromLocalFile(Tmp("notes.txt"))});
    QCOMPARE(DropContent::Items(mime), (std::vector<DropItem>{DropItem::Path(Home("notes.txt")),
                                                               DropItem::Store("notes.txt", "some notes\n")}));
    // Files that all give nothing win over text all the same.
    QMimeData none;
    none.setUrls({QUrl::fromLocalFile(Tmp("pipe.txt")), QUrl::fromLocalFile(Tmp("gone.txt"))});
    none.setText("text");
    QCOMPARE(DropContent::Items(none), std::vector<DropItem>{});
  }

  void ClassifiesImagesAndText() {
    // QMimeData cannot be copied, so it is returned by pointer. The temporary lives to the end of
    // the full expression, long enough for Items to read it.
    auto with = [](const char* format, const QByteArray& data) {
      auto* mime = new QMimeData;
      mime->setData(format, data);
      return std::unique_ptr<QMimeData>(mime);
    };
    auto png_item = [](const std::vector<DropItem>& items) {
      // The size test comes first and guards the items[0] accesses after it.
      return items.size() == 1 && items[0].kind == Kind::kStore && items[0].value == "image.png" &&
             QImage::fromData(items[0].data, "PNG").size() == QSize(4, 3);
    };
    QVERIFY(png_item(DropContent::Items(*with("image/png", png_))));
    QCOMPARE(DropContent::Items(*with("image/png", png_))[0].data, png_);
    QVERIFY(png_item(DropContent::Items(*with("image/tiff", tiff_))));
    QVERIFY(png_item(DropContent::Items(*with("image/bmp", bmp_))));
    QCOMPARE(DropContent::Items(*with("image/bmp", "not an image")), std::vector<DropItem>{});
    // The PNG signature still stands in front of the padding, so the data is PNG by its first
    // bytes, and the total is 16777217 bytes.
    QByteArray big = png_ + QByteArray(kLimit + 1 - png_.size(), '\0');
    QCOMPARE(DropContent::Items(*with("image/png", big)), std::vector<DropItem>{DropItem::TooLarge("image.png")});
    std::vector<DropItem> at_limit = DropContent::Items(*with("image/png", big.left(kLimit)));
    QCOMPARE(at_limit.size(), size_t{1});
    QCOMPARE(at_limit[0].kind, Kind::kStore);
    QCOMPARE(at_limit[0].data.size(), kLimit);

    QMimeData in_process;
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Stores the QImage itself, with no encoded bytes, so the PNG has to be produced on the way
    // out.
    in_process.setImageData(image);
    QVERIFY(png_item(DropContent::Items(in_process)));

    QMimeData url;
    url.setUrls({QUrl("https://example.org/a b")});
    url.setText("the text");
    // The URL wins over the plain text and arrives percent-encoded, its space as %20.
    QCOMPARE(DropContent::Items(url), std::vector<DropItem>{DropItem::Text("https://example.org/a%20b")});
    QMimeData text;
    text.setText("the text");
    QCOMPARE(DropContent::Items(text), std::vector<DropItem>{DropItem::Text("the text")});
    QCOMPARE(DropContent::Items(QMimeData()), std::vector<DropItem>{});
  }

  // These paths are judged as text; the rows need no such files on disk. For example,
  // /var/tmp/../../tmp/x cleans to /tmp/x, and /tmpx/y must fail because a match has to end at a
  // slash.
  void TemporaryPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("temporary");
    QTest::newRow("file in /tmp") << "/tmp/x" << true;
    QTest::newRow("/tmp itself") << "/tmp" << false;
    QTest::newRow("/tmp/ itself") << "/tmp/" << false;
    QTest::newRow("/tmp/. itself") << "/tmp/./" << false;
    QTest::newRow("sibling with the same start") << "/tmpx/y" << false;
    QTest::newRow("doubled slashes") << "//tmp//x" << true;
    QTest::newRow("dot-dot into /tmp") << "/var/tmp/../../tmp/x" << true;
    QTest::newRow("dot-dot out of /tmp") << "/tmp/../etc/x" << false;
    QTest::newRow("dot-dot past the root") << "/../../tmp/x" << true;
    QTest::newRow("/var/tmp") << "/var/tmp/a/b" << true;
    QTest::newRow("/var alone") << "/var/x" << false;
    QTest::newRow("/dev/shm") << "/dev/shm/x" << true;
    QTest::newRow("case matters") << "/TMP/x" << false;
    QTest::newRow("macOS folder means nothing here") << "/private/var/folders/ab/cd/T/x" << false;
  }
  void TemporaryPaths() {
    QFETCH(QString, path);
    QFETCH(bool, temporary);
    QCOMPARE(DropContent::IsTemporary(path), temporary);
  }

  void TemporaryFolderFromTheEnvironment() {
    QVERIFY(DropContent::IsTemporary(Tmp("a/b")));
    QVERIFY(DropContent::IsTemporary(S(*runtime_ / "x")));
    QVERIFY(!DropContent::IsTemporary(S(runtime_->path())));
    QByteArray saved = qgetenv("TMPDIR");
    // Each absolute path lies inside the root, so taking this value at its word would turn the
    // whole home folder temporary.
    qputenv("TMPDIR", "/");
    QVERIFY2(!DropContent::IsTemporary(Home("x")), "a TMPDIR of / makes nothing temporary");
    qputenv("TMPDIR", saved);
  }

  void Extensions() {
    QVERIFY(DropContent::IsImage("/a/b.HEIC"));
    QVERIFY(DropContent::IsImage("/a/b.jpeg"));
    // A .tif is an image but one to convert, so it passes IsImage and fails this narrower test.
    QVERIFY(!DropContent::IsReadableImage("/a/b.tif"));
    QVERIFY(DropContent::IsReadableImage("/a/b.c.WebP"));
    // The dot belongs to a folder here, and in the next case there is no dot at all, so neither
    // has an extension.
    QVERIFY(!DropContent::IsImage("/a.png/b"));
    QVERIFY(!DropContent::IsImage("/a/png"));
  }

  void AcceptsAndDecides() {
    QVERIFY(!DropContent::AcceptsDrop({}));
    QVERIFY(DropContent::AcceptsDrop({"application/x-other", "text/uri-list"}));
    QVERIFY(DropContent::AcceptsDrop({"text/plain;charset=utf-8"}));
    QVERIFY(DropContent::AcceptsDrop({"image/tiff"}));
    // JPEG data alone is refused as a drop, although Decide below treats it as an image paste.
    QVERIFY(!DropContent::AcceptsDrop({"image/jpeg", "application/octet-stream"}));

    using D = ImagePaste::Decision;
    QCOMPARE(ImagePaste::Decide({}), D::kOrdinary);
    QCOMPARE(ImagePaste::Decide({"text/plain", "image/tiff"}), D::kOrdinary);
    QCOMPARE(ImagePaste::Decide({"image/tiff", "text/uri-list"}), D::kOrdinary);
    QCOMPARE(ImagePaste::Decide({"image/tiff"}), D::kImage);
    QCOMPARE(ImagePaste::Decide({"application/x-other", "image/jpeg"}), D::kImage);
    QCOMPARE(ImagePaste::Decide({"application/x-qt-image"}), D::kImage);
    QCOMPARE(ImagePaste::Decide({"application/octet-stream"}), D::kOrdinary);
  }

  void PngConversion() {
    // The signature at the front is enough for the bytes to come back untouched, trailing part
    // included, with no re-encoding.
    QByteArray odd = png_ + "trailing bytes";
    QCOMPARE(ImagePaste::Png(odd), std::optional<QByteArray>(odd));
    std::optional<QByteArray> from_bmp = ImagePaste::Png(bmp_);
    QVERIFY(from_bmp && from_bmp->startsWith(ImagePaste::PngSignature()));
    QCOMPARE(QImage::fromData(*from_bmp, "PNG").size(), QSize(4, 3));
    QCOMPARE(ImagePaste::Png("not an image"), std::nullopt);
    QCOMPARE(ImagePaste::Png({}), std::nullopt);
    // The preferred bytes are image/png's, wherever they stand in the offer.
    QMimeData mime;
    mime.setData("image/bmp", bmp_);
    mime.setData("image/png", png_);
    QCOMPARE(ImagePaste::ImageData(mime), std::optional<QByteArray>(png_));
    QMimeData empty_png;
    // An empty image/png entry counts as absent, so the search moves on to the TIFF.
    empty_png.setData("image/png", {});
    empty_png.setData("image/tiff", tiff_);
    QCOMPARE(ImagePaste::ImageData(empty_png), std::optional<QByteArray>(tiff_));
    QCOMPARE(ImagePaste::ImageData(QMimeData()), std::nullopt);
  }

  void DuplicateGuard() {
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::time_point(100s);
    ImagePaste::DuplicateGuard guard;
    // Times are passed in, so nothing sleeps. Refusals at 100 and 249 ms leave the record at 0, so
    // 250 passes; 550 is 300 after that and passes; 650 is only 100 after 550 and is refused.
    QVERIFY(guard.Admit(t0));
    QVERIFY(!guard.Admit(t0 + 100ms));
    QVERIFY(!guard.Admit(t0 + 249ms));
    QVERIFY(guard.Admit(t0 + 250ms));
    QVERIFY(guard.Admit(t0 + 550ms));
    QVERIFY(!guard.Admit(t0 + 650ms));
  }

  void PasteText() {
    QCOMPARE(DropContent::PasteText("/tmp/a b"), QString("/tmp/a\\ b "));
    // A shell drops a backslash followed by a newline, so a newline needs the $'...' form, with
    // the closing space outside the quotes.
    QCOMPARE(DropContent::PasteText("/tmp/a\nb"), QString("$'/tmp/a\\nb' "));
    QCOMPARE(DropContent::PasteText("/tmp/caf\u00e9=1"), QString("/tmp/caf\u00e9=1 "));
  }
};

// The Q_OBJECT class is defined in this .cc file, so its moc output is included right below.
QTEST_MAIN(DropContentTest)
#include "drop_content_test.moc"
