// A prompt's attachments against the recording fake: the limit, the kinds
// of drop item, staging and its answers in any order, the old daemon,
// waiting for staging, the request list; thumbnails from real image files;
// preview copies with their modes, names and lifetime on disk.
#include <sys/stat.h>

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <tuple>

#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"
#include "core/internal/testsupport/full_disk.h"

using corvane::sheets::PromptAttachments;
using corvane::state::RecordingCommands;
using corvane::state::StagedAttachment;
using corvane::vitrel::DropItem;
using Item = PromptAttachments::Item;
namespace errs = corvane::errs;

namespace {

// Feeds hand-made drop items to the attachment list, answers or fails the recorded staging calls
// in whatever order a case needs, and checks the items, the message, the waiting and the request
// list. Calls are numbered from 0 in the order the data items were added; paths make no call and
// take no number. Cases without commands have their data items fail at once, yet thumbnails and
// preview copies still work, since those come from the bytes the list keeps. The preview cases
// write real files, so they first point the temporary folder at one of their own and then look at
// names, modes and contents on disk.
constexpr int kWaitMs = 30000;

// Flattens the request to strings such as "staged:st1" or "path:/etc/hostname", so one comparison
// covers the kind, the value and the order of the entries.
std::vector<std::string> Request(const PromptAttachments& a) {
  std::vector<std::string> out;
  for (const auto& p : a.RequestValue()) out.push_back(p.has_staged_id() ? "staged:" + p.staged_id() : "path:" + p.path());
  return out;
}

// Gives the permission bits without the file type. lstat does not follow a link, so a link in
// place of a copy would show its own mode; a missing path gives 0, which matches none of the
// expected modes.
mode_t Mode(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The folder and the files under it, made on first use.
struct Scratch {
  QTemporaryDir dir;
  // The file is flushed and closed when f goes out of scope, before the caller uses the path. The
  // folder goes with the Scratch, so the paths are good only while it lives.
  QString File(const QString& name, const QByteArray& data = "x") const {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return f.fileName();
  }
  // The format is passed explicitly, so the bytes follow it and not the suffix of the name.
  QString Image(const QString& name, int w, int h, const char* format = "PNG") const {
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QString path = dir.filePath(name);
    picture.save(path, format);
    return path;
  }
};

QByteArray Encoded(const char* format) {
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray bytes;
  // The buffer writes straight into bytes, so the array has to outlive it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, format);
  return bytes;
}

// An unreadable file gives an empty array, so a missing copy fails a comparison with data that is
// not empty.
QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Points $TMPDIR at a folder of its own for the scope.
struct TempFolder {
  QTemporaryDir dir;
  // dir is already made when the variable changes, so it lies in the usual temporary folder.
  // QDir::tempPath reads the variable when asked, and the list asks when it makes its first copy.
  TempFolder() { qputenv("TMPDIR", dir.path().toUtf8()); }
  ~TempFolder() { qunsetenv("TMPDIR"); }
};

// Takes the URLs the desktop would be asked to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // The handler is called by its name through the meta-object, so Open has to stay a slot with
  // this spelling. While it is set, opening a file URL starts no viewer.
  UrlCatcher() { QDesktopServices::setUrlHandler("file", this, "Open"); }
  // Taken back so that a later openUrl does not go to an object that is gone.
  ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("file"); }
  std::vector<QUrl> opened;
 public Q_SLOTS:
  void Open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace

class PromptAttachmentsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void AtMostTwentyAndTextIsSkipped() {
    RecordingCommands fake;
    PromptAttachments a(&fake);
    std::vector<DropItem> drop;
    // The files need not exist: a path that cannot be looked up is still referenced, just without
    // a size.
    for (int i = 0; i < 25; ++i) drop.push_back(DropItem::Path("/tmp/f" + QString::number(i)));
    // The text goes in front to show that it takes none of the twenty places: f0 to f19 still fit,
    // so f19 is the last.
    drop.insert(drop.begin(), DropItem::Text("hello"));
    a.Add(drop);
    QCOMPARE(a.items().size(), size_t(20));
    QCOMPARE(a.message(), std::optional<std::string>("At most 20 attachments"));
    QCOMPARE(a.items().back().name, "f19");
    // Text alone at the limit: the message goes and no new one comes.
    a.Add({DropItem::Text("more")});
    // Add clears the old message before it looks at the drop, and text is passed over before the
    // limit is checked.
    QCOMPARE(a.message(), std::nullopt);
    QCOMPARE(a.items().size(), size_t(20));
    a.Add({DropItem::Path("/tmp/f20")});
    QCOMPARE(a.message(), std::optional<std::string>("At most 20 attachments"));
    a.Remove(a.items()[0].id);
    QCOMPARE(a.message(), std::nullopt);
    // Paths are referenced where they are, so none of this reached the daemon.
    QVERIFY(fake.calls().empty());
  }

  void PathsFoldersAndTooLargeContent() {
    Scratch s;
    RecordingCommands fake;
    PromptAttachments a(&fake);
    QString file = s.File("notes.txt", "12345");
    // The same path twice makes two items with ids of their own. The folder's trailing slash is
    // dropped for its name but kept in the request.
    a.Add({DropItem::Path(file), DropItem::Path(file), DropItem::Path(s.dir.path() + "/"),
           DropItem::TooLarge("huge\x1b.bin")});
    const auto& items = a.items();
    QCOMPARE(items.size(), size_t(4));
    QVERIFY(items[0].id != items[1].id);
    QCOMPARE(items[0].name, "notes.txt");
    QCOMPARE(items[0].size, std::optional<int64_t>(5));
    QCOMPARE(items[0].state, Item::State::kReferenced);
    QCOMPARE(items[2].name, QDir(s.dir.path()).dirName().toStdString());
    QVERIFY(items[2].is_folder);
    QCOMPARE(items[2].size, std::nullopt);
    QCOMPARE(items[3].state, Item::State::kFailed);
    // The escape character 0x1b is shown as its visible symbol, U+241B, in both the name and the
    // reason.
    QCOMPARE(items[3].text, "huge\u241b.bin is larger than 16 MiB");
    QCOMPARE(items[3].name, "huge\u241b.bin");
    // A failed item blocks the start but leaves nothing to wait for, so the list is not busy.
    QVERIFY(a.BlocksStart());
    QVERIFY(!a.IsBusy());
    QCOMPARE(Request(a), (std::vector<std::string>{"path:" + file.toStdString(), "path:" + file.toStdString(),
                                                   "path:" + s.dir.path().toStdString() + "/"}));
    // No source is kept for content that was too large, so there is nothing to preview.
    QVERIFY(a.PreviewPath(items[3].id) == std::nullopt);
    // A referenced file is its own preview, and no copy is made.
    QCOMPARE(a.PreviewPath(items[0].id), std::optional<QString>(file));
    a.Remove(items[3].id);
    QVERIFY(!a.BlocksStart());
  }

  void StagingAnswersInAnyOrder() {
    RecordingCommands fake;
    PromptAttachments a(&fake);
    a.Add({DropItem::Store("one.txt", "1"), DropItem::Store("two\x1b.txt", "22"), DropItem::Store("three.txt", "3")});
    // The daemon gets the name as it was offered, raw escape character included; only the name for
    // display is made visible.
    QCOMPARE(fake.CallLines(), (std::vector<std::vector<std::string>>{
                                   {"StageAttachment", "one.txt", "1"},
                                   {"StageAttachment", "two\x1b.txt", "22"},
                                   {"StageAttachment", "three.txt", "3"}}));
    QCOMPARE(a.items()[1].name, "two\u241b.txt");
    QCOMPARE(a.items()[1].size, std::optional<int64_t>(2));
    QVERIFY(a.IsBusy());
    QFuture<void> idle = a.WaitUntilIdle();
    // Answers come last first. With call 0 still out, one success and one failure do not end the
    // wait.
    QVERIFY(fake.Answer(2, StagedAttachment{"st3", "/x/3"}));
    QVERIFY(fake.Fail(1, errs::New("disk\x07 full")));
    QVERIFY(!idle.isFinished());
    // Failed and staging items are left out of the request.
    QCOMPARE(Request(a), (std::vector<std::string>{"staged:st3"}));
    QVERIFY(fake.Answer(0, StagedAttachment{"st1", "/x/1"}));
    QVERIFY(idle.isFinished());
    QCOMPARE(a.items()[1].text, "disk\u2407 full");
    // The request keeps the order of the drop and not that of the answers: st1 comes first
    // although it was answered last, and the failed second item is missing.
    QCOMPARE(Request(a), (std::vector<std::string>{"staged:st1", "staged:st3"}));
    // With nothing staging, a new wait is finished from the start, even though a failed item is
    // still in the list.
    QVERIFY(a.WaitUntilIdle().isFinished());
  }

  void RemovingAStagingItemReleasesTheWait() {
    RecordingCommands fake;
    PromptAttachments a(&fake);
    // The bytes are no picture, so the thumbnail comes back null and changes nothing. That keeps
    // the signal count below at zero whenever the decoder gets to it.
    a.Add({DropItem::Store("shot.png", "not a png")});
    QFuture<void> idle = a.WaitUntilIdle();
    QUuid id = a.items()[0].id;
    a.Remove(id);
    // The removed item was the one thing being staged, so its removal ends the wait without an
    // answer from the daemon.
    QVERIFY(idle.isFinished());
    // Set up after the removal, so that it counts later changes alone.
    QSignalSpy items(&a, &PromptAttachments::ItemsChanged);
    // The answer still reaches the list, which finds no item with that id and so sends no signal.
    QVERIFY(fake.Answer(0, StagedAttachment{"late", "/x"}));
    QCOMPARE(items.count(), 0);
    QVERIFY(a.items().empty());
    a.Remove(QUuid::createUuid());
    QCOMPARE(items.count(), 0);
  }

  void AnOldDaemonSwitchesAttachmentsOff() {
    RecordingCommands fake;
    PromptAttachments a(&fake);
    // The path takes no call number, so a.txt is call 0 and b.txt call 1.
    a.Add({DropItem::Path("/etc/hostname"), DropItem::Store("a.txt", "a"), DropItem::Store("b.txt", "b")});
    QFuture<void> idle = a.WaitUntilIdle();
    QSignalSpy supported(&a, &PromptAttachments::SupportedChanged);
    QVERIFY(fake.Fail(0, corvane::state::DaemonError{corvane::state::DaemonError::Kind::kTooOld, {}}.ToError()));
    QVERIFY(!a.supported());
    QCOMPARE(supported.count(), 1);
    // The whole list goes, the path included, although a path needs no staging.
    QVERIFY(a.items().empty());
    // The second staging call is still out, but with the list emptied nothing is staging and the
    // waiters are let go.
    QVERIFY(idle.isFinished());
    QVERIFY(a.RequestValue().empty());
    a.Add({DropItem::Path("/etc/hostname")});
    QVERIFY(a.items().empty());
    // The other staging call's late answer changes nothing.
    QVERIFY(fake.Answer(1, StagedAttachment{"b", "/x"}));
    QVERIFY(a.items().empty());
    QCOMPARE(fake.calls().size(), size_t(2));
  }

  void CommandsThatAnswerAtOnce() {
    // DaemonCommands fails at once without a connection: the rest of the
    // drop still comes in, each failed; a daemon too old stops the drop.
    using corvane::state::DaemonCommands;
    using corvane::state::DaemonError;
    DaemonError::Kind kind = DaemonError::Kind::kNotConnected;
    // The function reads kind by reference each time it is called, so setting the variable further
    // down makes the same commands fail in another way.
    DaemonCommands commands([&]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
      return DaemonError{kind, {}}.ToError();
    });
    PromptAttachments offline(&commands);
    offline.Add({DropItem::Store("a.txt", "a"), DropItem::Store("b.txt", "b")});
    QCOMPARE(offline.items().size(), size_t(2));
    // Small "n": this is the daemon error's own text. The list's text for missing commands starts
    // with a capital, so the two cases can be told apart.
    QCOMPARE(offline.items()[1].text, "not connected to orvikd");
    QVERIFY(offline.WaitUntilIdle().isFinished());

    kind = DaemonError::Kind::kTooOld;
    PromptAttachments old(&commands);
    // The first answer comes while Add is still in its loop and empties the list. Add looks at
    // supported again before every item, or the path after it would be put into a list that is
    // switched off.
    old.Add({DropItem::Store("a.txt", "a"), DropItem::Path("/etc/hostname"), DropItem::Store("b.txt", "b")});
    QVERIFY(!old.supported());
    QVERIFY(old.items().empty());
    QVERIFY(old.RequestValue().empty());
  }

  void WithoutCommandsDataFailsAtOnce() {
    PromptAttachments a(nullptr);
    // Without commands the data item fails inside Add, while the path, which needs no daemon, goes
    // on into the request.
    a.Add({DropItem::Store("a.txt", "a"), DropItem::Path("/etc/hostname")});
    QCOMPARE(a.items()[0].state, Item::State::kFailed);
    QCOMPARE(a.items()[0].text, "Not connected to orvikd");
    QVERIFY(a.BlocksStart());
    QVERIFY(a.WaitUntilIdle().isFinished());
    QCOMPARE(Request(a), (std::vector<std::string>{"path:/etc/hostname"}));
  }

  void ContentOverTheLimitIsNeverTaken() {
    // A temporary file one byte over the limit, as the drop classifier
    // sees it: too large, named, and failed here.
    Scratch s;
    QString big = s.dir.filePath("big.bin");
    {
      QFile f(big);
      QVERIFY(f.open(QIODevice::WriteOnly));
      // resize sets the length without writing any data. One byte over is the smallest size that
      // has to be turned down.
      QVERIFY(f.resize(corvane::vitrel::DropContent::kSizeLimit + 1));
    }
    std::optional<DropItem> item = corvane::vitrel::DropContent::ClassifyFile(big);
    QVERIFY(item);
    QCOMPARE(item->kind, DropItem::Kind::kTooLarge);
    RecordingCommands fake;
    PromptAttachments a(&fake);
    a.Add({*item});
    QCOMPARE(a.items()[0].text, "big.bin is larger than 16 MiB");
    // The too-large item fails inside the list, and no staging call is made for it.
    QVERIFY(fake.calls().empty());
  }

  void ThumbnailsOffTheMainThread() {
    Scratch s;
    PromptAttachments a(nullptr);
    // Pictures are made in order: once the last one is in, the earlier
    // ones have had their turn.
    QString broken = s.File("broken.png", "not an image at all");
    QString big = s.dir.filePath("big.png");
    {
      QFile f(big);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QVERIFY(f.resize(corvane::vitrel::DropContent::kSizeLimit + 1));
    }
    QString wide = s.Image("wide.png", 512, 256);
    // One file of each sort that must stay a plain file: an image name over bytes that are no
    // image, an image name over the size limit, and a name that is no image's. The real picture
    // comes last.
    a.Add({DropItem::Path(broken), DropItem::Path(big), DropItem::Path(s.File("plain.txt")), DropItem::Path(wide)});
    // The wait runs the event loop, which delivers the finished picture to the main thread, and
    // ends as soon as it is in. The time limit is reached only on failure.
    QTRY_COMPARE_WITH_TIMEOUT(a.items()[3].kind, Item::Kind::kImage, kWaitMs);
    // The longer side comes down to 128: 512 by 256 divided by 4 is 128 by 64.
    QCOMPARE(a.items()[3].thumbnail.size(), QSize(128, 64));
    QCOMPARE(a.items()[3].name, "wide.png");
    QCOMPARE(a.items()[0].kind, Item::Kind::kFile);
    QCOMPARE(a.items()[1].kind, Item::Kind::kFile);
    QCOMPARE(a.items()[2].kind, Item::Kind::kFile);

    // Pasted bytes, and a picture turned by its orientation tag.
    QImage tall(40, 200, QImage::Format_RGB32);
    tall.fill(Qt::red);
    QByteArray png;
    {
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      tall.save(&buffer, "PNG");
    }
    // Without commands this item's staging fails, but the thumbnail is made from the bytes in hand
    // all the same.
    a.Add({DropItem::Store("image.png", png)});
    QTRY_COMPARE_WITH_TIMEOUT(a.items()[4].kind, Item::Kind::kImage, kWaitMs);
    // 200 comes down to 128, a factor of 0.64, and 40 times 0.64 is 25.6, which is cut to 25.
    QCOMPARE(a.items()[4].thumbnail.size(), QSize(25, 128));

    QImageWriter writer(s.dir.filePath("turned.jpg"), "jpeg");
    if (!writer.supportsOption(QImageIOHandler::ImageTransformation)) QSKIP("no orientation tags for JPEG");
    // The turn is stored as a tag beside the pixels, which stay 200 by 100. Read with the tag
    // applied, the picture is 100 by 200, and so the thumbnail is 64 by 128.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    QImage landscape(200, 100, QImage::Format_RGB32);
    landscape.fill(Qt::blue);
    QVERIFY(writer.write(landscape));
    a.Add({DropItem::Path(writer.fileName())});
    QTRY_COMPARE_WITH_TIMEOUT(a.items()[5].kind, Item::Kind::kImage, kWaitMs);
    QCOMPARE(a.items()[5].thumbnail.size(), QSize(64, 128));
  }

  void PreviewCopiesArePrivate() {
    TempFolder tmp;
    // Whatever the umask, the modes are exact.
    mode_t old = ::umask(0777);
    PromptAttachments a(nullptr);
    const QByteArray png = Encoded("PNG");
    // The names try to leave the item's folder: ".." cannot be used and becomes "attachment", and
    // "a/b/c.txt" is cut to its last part.
    a.Add({DropItem::Store("shot.png", png), DropItem::Store("..", "dots"), DropItem::Store("a/b/c.txt", "c")});
    std::optional<QString> shot = a.PreviewPath(a.items()[0].id);
    std::optional<QString> dots = a.PreviewPath(a.items()[1].id);
    std::optional<QString> nested = a.PreviewPath(a.items()[2].id);
    ::umask(old);
    // The mask is put back before the first check, because a failed check returns at once and
    // would leave it in force for the tests after this one.
    QVERIFY(shot && dots && nested);
    QVERIFY(a.preview_folder());
    const QString folder = *a.preview_folder();
    QCOMPARE(QFileInfo(folder).dir().path(), tmp.dir.path());
    QVERIFY(QFileInfo(folder).fileName().startsWith("corvane-preview-"));
    QCOMPARE(Mode(folder), mode_t(0700));
    QCOMPARE(Mode(QFileInfo(*shot).path()), mode_t(0700));
    // A folder per item, named by its id, so that two items with the same name do not clash.
    QCOMPARE(QFileInfo(*shot).path(), folder + "/" + a.items()[0].id.toString(QUuid::WithoutBraces).toUpper());
    QCOMPARE(Mode(*shot), mode_t(0600));
    QCOMPARE(QFileInfo(*shot).fileName(), "shot.png");
    QCOMPARE(QFileInfo(*dots).fileName(), "attachment.txt");
    QCOMPARE(QFileInfo(*nested).fileName(), "c.txt");
    QVERIFY(QFileInfo(*nested).path().startsWith(folder + "/"));
    QCOMPARE(Read(*shot), png);
    // The same copy on a second ask.
    QCOMPARE(a.PreviewPath(a.items()[0].id), shot);

    // Removing an item deletes its copy; removing the previews the folder.
    a.Remove(a.items()[2].id);
    QVERIFY(!QFile::exists(*nested));
    a.RemovePreviews();
    QVERIFY(!QFileInfo::exists(folder));
    // The item is still listed and its bytes are kept, so a new ask makes a new copy, in a new
    // folder with a new id.
    std::optional<QString> again = a.PreviewPath(a.items()[0].id);
    QVERIFY(again && !again->startsWith(folder + "/"));
    a.RemovePreviews();
  }

  // The viewer is chosen by the copy's suffix, so the suffix is the data's
  // own: a name offered with the data never makes a desktop run it.
  void PreviewCopiesAreNamedByTheirContent() {
    // Declared before the list, so that the list's destructor has removed its copies by the time
    // this folder goes.
    TempFolder tmp;
    const QByteArray png = Encoded("PNG");
    const QByteArray jpeg = Encoded("JPEG");
    const QByteArray desktop = "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c 'touch /tmp/ran'\n";
    const QByteArray script = "#!/bin/sh\ntouch /tmp/ran\n";
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape. The length is given because the zero bytes would otherwise end the string early.
    const QByteArray elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16);
    // An SVG is a picture by its type's name but counts as text as well, and the text check comes
    // first, so it is expected as .txt.
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
    // 304 bytes with the suffix, more than NAME_MAX, so the stem is given up for "attachment"
    // while the suffix is kept.
    const QString long_name = QString(300, 'n') + ".png";
    // Offered name, data and the expected name of the copy. A suffix that fits the data is kept as
    // it was written, as in photo.jpeg; one that does not is replaced, so x.desktop holding a PNG
    // becomes x.png. A name with nothing before its last dot, such as .bashrc, has no stem left.
    const std::vector<std::tuple<QString, QByteArray, QString>> cases = {
        {"shot.png", png, "shot.png"},
        {"photo.jpeg", jpeg, "photo.jpeg"},
        {"x.desktop", png, "x.png"},
        {"image", png, "image.png"},
        {"launch.desktop", desktop, "launch.txt"},
        {"notes.txt", desktop, "notes.txt"},
        {"run.sh", script, "run.txt"},
        {"README", "plain words", "README.txt"},
        {"tool", elf, "tool.bin"},
        {"picture.svg", svg, "picture.txt"},
        {"paper.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "paper.pdf"},
        {".bashrc", script, "attachment.txt"},
        {long_name, png, "attachment.png"},
    };
    PromptAttachments a(nullptr);
    // Thirteen cases stay under the limit of twenty items, so item i is case i in the loop below.
    for (const auto& [name, data, _] : cases) a.Add({DropItem::Store(name, data)});
    UrlCatcher desktop_open;
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& [name, data, expected] = cases[i];
      std::optional<QString> copy = a.PreviewPath(a.items()[i].id);
      QVERIFY2(copy, qPrintable(name));
      QCOMPARE(QFileInfo(*copy).fileName(), expected);
      QCOMPARE(Read(*copy), data);
      QVERIFY(a.OpenPreview(a.items()[i].id));
      // Opening asks for the path again and gets the copy that is already there, so the URL names
      // the same file.
      QCOMPARE(desktop_open.opened.back(), QUrl::fromLocalFile(*copy));
    }
  }

  // A copy that could not be written leaves nothing behind that would make
  // every later ask fail.
  void AFailedCopyCanBeTriedAgain() {
    TempFolder tmp;
    PromptAttachments a(nullptr);
    const QByteArray big(256 * 1024, 'x');
    a.Add({DropItem::Store("big.txt", big)});
    const QUuid id = a.items()[0].id;
    // Writes past the file size limit fail with EFBIG.
    std::optional<QString> failed;
    {
      // 256 KiB cannot fit under a limit of 4096 bytes, so the file is created and the write then
      // fails. The limit ends with the block, before the second try.
      corvane::testsupport::FileSizeLimit limit(4096);
      failed = a.PreviewPath(id);
    }
    QVERIFY(failed == std::nullopt);
    // The shared folder stays for the next ask; the item's own folder inside it has to go, since
    // making it a second time would fail while it exists.
    QVERIFY(a.preview_folder());
    QVERIFY(QDir(*a.preview_folder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    std::optional<QString> copy = a.PreviewPath(id);
    QVERIFY(copy);
    QCOMPARE(Read(*copy), big);
  }

  // The sheet may still be open when the program quits.
  void CopiesGoWithTheList() {
    TempFolder tmp;
    QString folder;
    QString copy;
    {
      PromptAttachments a(nullptr);
      a.Add({DropItem::Store("shot.png", Encoded("PNG"))});
      copy = a.PreviewPath(a.items()[0].id).value_or(QString());
      QVERIFY(a.preview_folder());
      // Both paths are copied out so that they can be looked up after the list is gone.
      // RemovePreviews is not called here, so the cleaning up is the destructor's work.
      folder = *a.preview_folder();
    }
    QVERIFY(!copy.isEmpty());
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!QFileInfo::exists(folder));
    // Hidden entries are counted too, so nothing at all may be left in the temporary folder.
    QVERIFY(QDir(tmp.dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  }
};

// Thumbnails and image formats need the Qt application this main sets up. The moc include below
// covers both Q_OBJECT classes defined in this .cc file.
QTEST_MAIN(PromptAttachmentsTest)
#include "prompt_attachments_test.moc"
