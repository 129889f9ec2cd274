// The creation sheets' widgets offscreen: the shelf's geometry as one table,
// its chips' details, every way of removing a tile; the prompt editor as a
// drop target under synthetic drags and clipboard pastes; the composer's
// parts; the branch picker from the keyboard.
#include <google/protobuf/text_format.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "app/Corvane/Sheets/attachment_shelf.h"
#include "app/Corvane/Sheets/branch_picker.h"
#include "app/Corvane/Sheets/creation_model.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sheets/prompt_composer.h"
#include "app/Corvane/Sheets/prompt_editor.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/State/shown_as_text_testing.h"

using corvane::sheets::AttachmentFlowLayout;
using corvane::sheets::AttachmentShelf;
using corvane::sheets::AttachmentTile;
using corvane::sheets::BranchPicker;
using corvane::sheets::CreationModel;
using corvane::sheets::PromptAttachments;
using corvane::sheets::PromptComposer;
using corvane::sheets::PromptEditor;
using corvane::state::RecordingCommands;
using corvane::vitrel::DropItem;
namespace v1 = corvane::v1;

// Exercises the shelf, the prompt editor, the composer and the branch picker by building each over
// a PromptAttachments or CreationModel that the test holds, sending Qt events to the widget and
// reading back both sides. The free functions make the fixtures: protos from text, files on disk,
// clipboard data, whole drags. Tests that use RecordingCommands answer its calls by index, so they
// depend on the order in which the calls are issued. The declaration here lets a std::vector<int>
// column travel through the QVariant of a QTest data table.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// A malformed fixture aborts the run at once, instead of leaving a half-filled message to fail
// some later comparison. Empty text is valid and gives a default message, which the picker without
// branches relies on.
template <typename M>
M Parse(const std::string& text) {
  M m;
  if (!google::protobuf::TextFormat::ParseFromString(text, &m)) qFatal("bad text proto: %s", text.c_str());
  return m;
}

// Creates a one-byte file and returns its path. The QFile closes as it goes out of scope, so the
// byte is on disk before the caller uses the path.
QString Touch(const QTemporaryDir& dir, const QString& name) {
  QFile f(dir.filePath(name));
  f.open(QIODevice::WriteOnly);
  f.write("x");
  return f.fileName();
}

// Carries only URLs and no text of its own. The caller owns the result: the drag tests wrap it in
// a unique_ptr, the paste tests hand it to the clipboard, which takes ownership.
QMimeData* FileMime(const QStringList& paths) {
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  mime->setUrls(urls);
  return mime;
}

// The caption decides who gets the paste: with text beside the image the editor inserts the text,
// without it the image becomes an attachment.
QMimeData* ImageMime(bool with_text) {
  auto* mime = new QMimeData;
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  mime->setImageData(image);
  if (with_text) mime->setText(QStringLiteral("a caption"));
  return mime;
}

// Sends a drag over the editor's viewport: enter, one move, then the drop
// or a leave. Answers whether the enter was accepted.
bool DragOver(PromptEditor& editor, const QMimeData& mime, bool drop) {
  // In a scroll area the viewport is the widget under the pointer, so the events go there and not
  // to the editor itself.
  QWidget* vp = editor.viewport();
  QPoint at = vp->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &enter);
  bool accepted = enter.isAccepted();
  QDragMoveEvent move(at + QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  // The drop is sent even when the enter was refused, which a real drag would not do. The refusal
  // tests therefore check the drop handler too, not just the answer to the enter.
  if (drop) {
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &dropped);
  } else {
    QDragLeaveEvent leave;
    QApplication::sendEvent(vp, &leave);
  }
  return accepted;
}

// A creation model with answered calls, plus a record of what the picker reports. Make hands out a
// picker that holds pointers into this object, so a Picker must outlive it and must not be moved;
// the tests declare the Picker first for that reason.
struct Picker {
  RecordingCommands fake;
  CreationModel model{Parse<v1::Project>(R"(id: "p1" is_git: true path: "/src/app")"),
                      {Parse<v1::Workspace>(R"(id: "w1" project_id: "p1" name: "fix-login" title: "Fix login")")},
                      std::make_shared<PromptAttachments>(nullptr)};
  QString query;
  std::vector<std::string> picked, opened;

  explicit Picker(const std::string& branches) {
    // Load must issue its three calls in this order: one answered by a string, then the branches,
    // then the agents. Answers go by index, so reordering the calls in Load breaks every picker
    // test.
    model.Load(&fake);
    fake.Answer(0, std::string());
    fake.Answer(1, Parse<v1::ListBranchesResponse>(branches));
    fake.Answer(2, v1::ListAgentsResponse());
  }
  std::unique_ptr<BranchPicker> Make(bool any_ref) {
    auto picker = std::make_unique<BranchPicker>(
        &model, &query, any_ref, [this](const std::string& r) { picked.push_back(r); },
        [this](const std::string& w) { opened.push_back(w); });
    picker->show();
    return picker;
  }
};

// One branch of each kind the notes tell apart: the default, one checked out in the known
// workspace w1, one checked out in an id the model has no workspace for, and a remote one.
const char* kBranches = R"(
  local { name: "main" is_default: true committed_at { seconds: 300 } }
  local { name: "fix-login" checked_out_in: "w1" committed_at { seconds: 200 } }
  local { name: "feature" committed_at { seconds: 100 } checked_out_in: "gone" }
  remote { name: "origin/main" committed_at { seconds: 300 } }
)";

// Flattens a row to one string: the label, the note in brackets if there is one, and a trailing x
// when the row cannot be picked, as in "fix-login [in use by Fix login] x".
std::vector<std::string> Labels(const std::vector<BranchPicker::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label + (r.note ? " [" + *r.note + "]" : "") + (r.free() ? "" : " x"));
  return out;
}

}  // namespace

// QTest runs each private slot as a test and feeds it from the slot of the same name ending in
// _data, if there is one. The class has no fields, so any test can run alone. Attachments are
// declared before the widgets that point to them and so are destroyed after them.
class SheetWidgetsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Tiles are 44 high with a gap of 6 both ways, and a tile wraps only when its right edge would
  // pass the width.
  void FramesWrapStrictlyPastTheWidth_data() {
    QTest::addColumn<std::vector<int>>("widths");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<QRect>>("frames");
    QTest::addColumn<int>("height");
    // Before the first layout the width is 0, and the height must be 0 even though there are
    // tiles.
    QTest::newRow("no width yet") << std::vector<int>{44, 168} << 0 << QList<QRect>{} << 0;
    // No tiles means height 0, with no gap counted.
    QTest::newRow("nothing") << std::vector<int>{} << 300 << QList<QRect>{} << 0;
    // Six images end at 6 * 44 + 5 * 6 = 294, within 300; a seventh would end at 344 and starts a
    // second row. Two rows are 44 + 6 + 44 = 94 high.
    QTest::newRow("seventh image wraps")
        << std::vector<int>(7, 44) << 300
        << QList<QRect>{{0, 0, 44, 44},   {50, 0, 44, 44},  {100, 0, 44, 44}, {150, 0, 44, 44},
                        {200, 0, 44, 44}, {250, 0, 44, 44}, {0, 50, 44, 44}}
        << 94;
    // A tile wider than the shelf keeps its full 168 on a row of its own, without an empty row
    // before it.
    QTest::newRow("wide file overflows alone")
        << std::vector<int>{168, 44} << 100 << QList<QRect>{{0, 0, 168, 44}, {0, 50, 44, 44}} << 94;
    // The second tile ends at 44 + 6 + 168 = 218, exactly the width, which does not count as past
    // it.
    QTest::newRow("ending at the width stays")
        << std::vector<int>{44, 168} << 218 << QList<QRect>{{0, 0, 44, 44}, {50, 0, 168, 44}} << 44;
    QTest::newRow("three rows") << std::vector<int>{168, 168, 168} << 200
                                << QList<QRect>{{0, 0, 168, 44}, {0, 50, 168, 44}, {0, 100, 168, 44}} << 144;
  }
  void FramesWrapStrictlyPastTheWidth() {
    QFETCH(std::vector<int>, widths);
    QFETCH(int, width);
    QFETCH(QList<QRect>, frames);
    QFETCH(int, height);
    QCOMPARE(AttachmentShelf::ContentHeight(widths, width), height);
    // The width 0 row checks only the height; frames are compared once there is a width to wrap
    // at.
    if (width > 0) {
      std::vector<QSize> sizes;
      for (int w : widths) sizes.emplace_back(w, 44);
      // The height 44 and the gap 6 are passed in here, while ContentHeight takes neither. A
      // change to the shelf's own measures thus shows up as a mismatch with this table.
      auto got = AttachmentFlowLayout::Frames(sizes, width, 6);
      QCOMPARE(QList<QRect>(got.begin(), got.end()), frames);
    }
  }

  void ChipDetails() {
    // A fixed formatter keeps the expected strings independent of how byte counts are normally
    // written.
    auto size = [](int64_t n) { return QString::number(n) + " B"; };
    struct Case {
      QString name;
      std::optional<int64_t> size;
      bool folder;
      std::optional<QString> want;
    };
    // A folder ignores its size. For files the detail joins the last suffix in capitals and the
    // size, leaving out whichever is missing, so dump.tar.gz gives "GZ · 7 B" and a Makefile of
    // unknown size gives no detail at all.
    const Case cases[] = {
        {"src", 4096, true, "Folder"},
        {"Makefile", std::nullopt, false, std::nullopt},
        {"LICENSE", 12, false, "12 B"},
        {"dump.tar.gz", 7, false, "GZ · 7 B"},
        {"notes.md", std::nullopt, false, "MD"},
    };
    for (const Case& c : cases) QCOMPARE(AttachmentShelf::DetailText(c.name, c.size, c.folder, size), c.want);
    // Without a formatter the default one applies; only the digit is checked, so its unit and
    // spacing stay free to change.
    QVERIFY(AttachmentShelf::DetailText("a.bin", 2048, false)->contains("2"));
    QVERIFY(!AttachmentShelf::ChipIcon("a.png", false).isNull());
    QVERIFY(!AttachmentShelf::ChipIcon("folder", true).isNull());
  }

  void ShelfScrollsFromThreeRowsAnchoredAtTheBottom() {
    QTemporaryDir dir;
    PromptAttachments attachments(nullptr);
    AttachmentShelf shelf(&attachments, {});
    // Two chips of 168 side by side need 342, so at this width every file takes a row of its own
    // and each Add grows the content by one row.
    shelf.resize(200 + 18, 200);
    shelf.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shelf));
    QCOMPARE(shelf.scroll_area()->height(), 0);
    attachments.Add({DropItem::Path(Touch(dir, "a.txt"))});
    QCOMPARE(shelf.content_height(), 44);
    attachments.Add({DropItem::Path(Touch(dir, "b.txt"))});
    QCOMPARE(shelf.content_height(), 94);
    QVERIFY(!shelf.scrollable());
    // Two rows are the most the shelf shows: its height stays at 94 while the content grows to
    // 144, and the rest is reached by scrolling.
    QCOMPARE(shelf.scroll_area()->height(), 94);
    attachments.Add({DropItem::Path(Touch(dir, "c.txt"))});
    QCOMPARE(shelf.content_height(), 144);
    QVERIFY(shelf.scrollable());
    QCOMPARE(shelf.scroll_area()->height(), 94);
    QScrollBar* bar = shelf.scroll_area()->verticalScrollBar();
    // The scroll range is awaited, not read at once, because it may follow only after a layout
    // pass. The bar must then stand at its end, where the newest tile is.
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // Removing does not scroll away from the top.
    bar->setValue(0);
    // Adding jumps to the end even when the user had scrolled to the top, and does so before Add
    // returns.
    attachments.Add({DropItem::Path(Touch(dir, "d.txt"))});
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(0);
    // Three rows remain, still more than fit, so the value 0 here means the bar was left alone and
    // not that there was nothing to scroll.
    attachments.Remove(attachments.items().back().id);
    QCOMPARE(bar->value(), 0);
  }

  void EveryRemovalPathRemovesThatOneTile() {
    QTemporaryDir dir;
    PromptAttachments attachments(nullptr);
    AttachmentShelf shelf(&attachments, {});
    shelf.resize(600, 120);
    shelf.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shelf));
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) attachments.Add({DropItem::Path(Touch(dir, n))});
    // Joins each tile's number and name, so one comparison shows both that the right tile went and
    // that those after it were renumbered. The tiles are read from the shelf anew on each call, as
    // a removal makes old pointers unusable.
    auto names = [&] {
      QStringList out;
      for (AttachmentTile* t : shelf.tiles()) out << QString::number(t->number()) + QString::fromStdString(t->item().name);
      return out;
    };
    QCOMPARE(names(), QStringList({"1a.txt", "2b.txt", "3c.txt", "4d.txt", "5e.txt"}));

    // Delete on a focused tile.
    AttachmentTile* b = shelf.tiles()[1];
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Delete);
    QCOMPARE(names(), QStringList({"1a.txt", "2c.txt", "3d.txt", "4e.txt"}));

    // The accessible action.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(shelf.tiles()[0]);
    // The interface is checked before use, since it is null for a widget without accessibility
    // support and a null dereference would end the whole run.
    QVERIFY(iface && iface->actionInterface());
    QVERIFY(iface->actionInterface()->actionNames().contains("Remove"));
    iface->actionInterface()->doAction("Remove");
    QCOMPARE(names(), QStringList({"1c.txt", "2d.txt", "3e.txt"}));

    // The hover button, hidden until the pointer is over the tile.
    AttachmentTile* last = shelf.tiles()[2];
    // isHidden reports the button's own state, whatever its parents are doing, which isVisible
    // would mix in.
    QVERIFY(last->remove_button()->isHidden());
    // The enter event is sent by hand, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(last, &enter);
    QVERIFY(!last->remove_button()->isHidden());
    QTest::mouseClick(last->remove_button(), Qt::LeftButton);
    QCOMPARE(names(), QStringList({"1c.txt", "2d.txt"}));

    // A failed tile shows its button without hovering and its message.
    attachments.Add({DropItem::TooLarge("huge.bin")});
    // A file over the limit fails as soon as it is added, with no commands object needed, so the
    // tile can be checked right away.
    AttachmentTile* failed = shelf.tiles().back();
    QVERIFY(!failed->remove_button()->isHidden());
    QCOMPARE(failed->toolTip(), QString("huge.bin is larger than 16 MiB"));
    QCOMPARE(QAccessible::queryAccessibleInterface(failed)->text(QAccessible::Value), failed->toolTip());
  }

  // A dropped name or the daemon's answer that looks like markup shows as
  // text in the tile's tooltip, and is spoken as it is.
  void TileTooltipsShowNamesAsText() {
    RecordingCommands fake;
    PromptAttachments attachments(&fake);
    AttachmentShelf shelf(&attachments, {});
    const QString hostile = "<b>x</b><img src=q>";
    // The two Store items issue calls 0 and 1 in that order; the oversized one issues none. The
    // replies below rely on that numbering.
    attachments.Add({DropItem::Store(hostile + ".png", "png"), DropItem::Store("n.txt", "n"),
                     DropItem::TooLarge(hostile + ".bin")});
    QVERIFY(fake.Answer(0, corvane::state::StagedAttachment{"st1", "/x/1"}));
    QVERIFY(fake.Fail(1, corvane::errs::New("refused " + hostile.toStdString())));
    QCOMPARE(shelf.tiles().size(), qsizetype(3));
    // A staged item shows its name, a refused one the reply's message in place of its name, and an
    // oversized one the size message with its name in it.
    const QStringList shown = {hostile + ".png", "refused " + hostile, hostile + ".bin is larger than 16 MiB"};
    for (int i = 0; i < 3; ++i) {
      AttachmentTile* tile = shelf.tiles()[i];
      // The tooltip is compared as it is displayed, the accessible description as the raw string,
      // because only the tooltip can be read as rich text.
      QCOMPARE(corvane::state::TipShown(tile->toolTip()), shown[i]);
      QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(tile);
      QCOMPARE(spoken->text(QAccessible::Description), shown[i]);
    }
    QVERIFY(corvane::state::FindShowing(&shelf, hostile).faults.isEmpty());
  }

  void DragsOfFilesAndImagesAttachAndPlainTextIsRefused() {
    QTemporaryDir dir;
    QString file = Touch(dir, "notes.md");
    PromptAttachments attachments(nullptr);
    PromptEditor editor;
    editor.SetAttachments(&attachments);
    editor.show();
    QSignalSpy hover(&editor, &PromptEditor::HoveringChanged);

    std::unique_ptr<QMimeData> text(new QMimeData);
    text->setText("just words");
    // A plain text drag is refused at the enter, never signals hovering, and leaves both the
    // attachments and the text untouched.
    QVERIFY(!DragOver(editor, *text, true));
    QCOMPARE(hover.size(), 0);
    QVERIFY(attachments.items().empty());
    QCOMPARE(editor.toPlainText(), QString());

    // A file: hover on once, off once when leaving, nothing attached.
    std::unique_ptr<QMimeData> files(FileMime({file}));
    QVERIFY(DragOver(editor, *files, false));
    // One signal for the enter and one for the leave; the move in between must not add a third.
    QCOMPARE(hover.size(), 2);
    QCOMPARE(hover[0][0].toBool(), true);
    QCOMPARE(hover[1][0].toBool(), false);
    QVERIFY(attachments.items().empty());
    // Dropped: attached, and the hover is over.
    QVERIFY(DragOver(editor, *files, true));
    // The drop adds its own on and off pair. No leave follows a drop, so the drop handler itself
    // has to end the hover.
    QCOMPARE(hover.size(), 4);
    QVERIFY(!editor.hovering());
    QCOMPARE(attachments.items().size(), size_t(1));
    QCOMPARE(attachments.items()[0].name, "notes.md");
    // The file must not also arrive in the text as a path.
    QCOMPARE(editor.toPlainText(), QString());

    // A disabled editor takes no drop.
    editor.setEnabled(false);
    // Enabled state is checked on the enter and on the drop alike: the drop is delivered anyway
    // and still attaches nothing.
    QVERIFY(!DragOver(editor, *files, true));
    QCOMPARE(attachments.items().size(), size_t(1));
  }

  void PastesAttachFilesAndBareImagesOnly() {
    QTemporaryDir dir;
    QString file = Touch(dir, "a.txt");
    RecordingCommands fake;
    PromptAttachments attachments(&fake);
    PromptEditor editor;
    editor.SetAttachments(&attachments);
    editor.show();
    editor.setFocus();
    QClipboard* clipboard = QApplication::clipboard();

    // The clipboard takes ownership of the data, so nothing here deletes it.
    clipboard->setMimeData(FileMime({file}));
    editor.paste();
    QCOMPARE(attachments.items().size(), size_t(1));
    QCOMPARE(editor.toPlainText(), QString());

    // Image data with a caption is the editor's: the caption is pasted.
    clipboard->setMimeData(ImageMime(true));
    editor.paste();
    QCOMPARE(attachments.items().size(), size_t(1));
    QCOMPARE(editor.toPlainText(), QString("a caption"));

    editor.clear();
    clipboard->setMimeData(ImageMime(false));
    // Pastes with the key instead of calling paste(), so that the shortcut is shown to reach the
    // same handling.
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(attachments.items().size(), size_t(2));
    // Clipboard pixels have no file name, so the item is given one.
    QCOMPARE(attachments.items()[1].name, "image.png");
    QCOMPARE(editor.toPlainText(), QString());

    // Without attachments the editor is a plain editor.
    PromptEditor plain;
    clipboard->setMimeData(FileMime({file}));
    plain.paste();
    QCOMPARE(attachments.items().size(), size_t(2));
    // QMimeData offers a list of URLs as text when it has no text of its own, so an editor without
    // attachments inserts the URL.
    QVERIFY(!plain.toPlainText().isEmpty());
  }

  void ComposerShowsItsPartsOnlyWhileAttachmentsAreActive() {
    QTemporaryDir dir;
    PromptAttachments attachments(nullptr);
    PromptComposer composer(PromptComposer::kPlaceholder, &attachments);
    composer.resize(520, 300);
    composer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&composer));
    QCOMPARE(composer.editor()->placeholderText(), QString("What should the agent do? (optional)"));
    QCOMPARE(composer.editor()->height(), 96);
    // The shelf does not exist until something is attached; the first Add creates it before
    // returning. Callers must expect a null shelf.
    QVERIFY(composer.shelf() == nullptr);
    attachments.Add({DropItem::Path(Touch(dir, "a.txt"))});
    QVERIFY(composer.shelf() != nullptr);
    QVERIFY(composer.shelf()->isVisible());

    // Long text stops growing the editor at 160.
    composer.editor()->setPlainText(QString("line\n").repeated(60));
    // Sixty lines would need far more than 160, so this is the upper bound; clearing the text
    // brings back the lower one, 96.
    QCOMPARE(composer.editor()->height(), 160);
    composer.editor()->clear();
    QCOMPARE(composer.editor()->height(), 96);

    // The cue shows while a file hovers.
    std::unique_ptr<QMimeData> files(FileMime({Touch(dir, "b.txt")}));
    QWidget* vp = composer.editor()->viewport();
    // The enter is sent alone because DragOver always finishes with a drop or a leave, after which
    // the cue is gone.
    QDragEnterEvent enter(vp->rect().center(), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &enter);
    QVERIFY(composer.overlay()->isVisible());
    QDragLeaveEvent leave;
    QApplication::sendEvent(vp, &leave);
    QVERIFY(!composer.overlay()->isVisible());

    // Only the bar: no shelf, no drops.
    composer.SetShowsEditor(false);
    QVERIFY(!composer.editor()->isVisible());
    // The shelf's removal is awaited, while its return below is immediate. The file stays attached
    // throughout, which is why the shelf comes back.
    QTRY_VERIFY(composer.shelf() == nullptr);
    QVERIFY(!composer.editor()->Attaching());
    composer.SetShowsEditor(true);
    QVERIFY(composer.shelf() != nullptr);
    // Disabling the composer is enough: the editor inside is disabled with it and stops attaching.
    composer.setEnabled(false);
    QVERIFY(!composer.editor()->Attaching());
  }

  void PickerRowsAndNotes() {
    Picker p(kBranches);
    // With any ref allowed, as when choosing a base, a branch in use keeps its note but can be
    // picked. With false the same rows are blocked. A workspace is named by its title when the
    // model knows it, otherwise it is "another workspace".
    auto rows = BranchPicker::Rows(p.model, "", true);
    QCOMPARE(Labels(rows), (std::vector<std::string>{"main [default]", "fix-login [in use by Fix login]",
                                                     "feature [in use by another workspace]", "origin/main"}));
    QCOMPARE(Labels(BranchPicker::Rows(p.model, "", false)),
             (std::vector<std::string>{"main [default]", "fix-login [in use by Fix login] x",
                                       "feature [in use by another workspace] x", "origin/main"}));
    // Exact match (case counts) hides the free ref row; other case or a
    // trailing space keeps it, trimmed.
    QCOMPARE(BranchPicker::Rows(p.model, "main", true)[0].label, "main");
    QCOMPARE(BranchPicker::Rows(p.model, "MAIN", true)[0].label, "Use “MAIN”");
    auto spaced = BranchPicker::Rows(p.model, "mai ", true);
    // Row 0 is the typed text itself, since "mai" is only part of a branch name and not a full
    // match.
    QCOMPARE(spaced[0].ref, "mai");
    QCOMPARE(BranchPicker::Rows(p.model, "zzz", false).size(), size_t(0));
    // Control characters are shown escaped and picked raw.
    auto odd = BranchPicker::Rows(p.model, "a\x1b[2Jb", true);
    // The hex escape ends at the bracket, so the string holds one ESC character. The ref must keep
    // it exactly, while the label must not contain it.
    QCOMPARE(odd[0].ref, "a\x1b[2Jb");
    QVERIFY(odd[0].label.find('\x1b') == std::string::npos);

    Picker none("");
    QCOMPARE(Labels(BranchPicker::Rows(none.model, "x", true)), std::vector<std::string>{"Use “x”"});
  }

  void PickerArrowsSkipBlockedRowsWithoutWrapping() {
    Picker p(kBranches);
    auto picker = p.Make(false);
    QCOMPARE(picker->highlighted(), 0);
    // Keys go to the search field, which passes the arrows and Return on to the list. At the first
    // row Up stays where it is.
    QTest::keyClick(picker->search(), Qt::Key_Up);
    QCOMPARE(picker->highlighted(), 0);
    QTest::keyClick(picker->search(), Qt::Key_Down);
    QCOMPARE(picker->highlighted(), 3);  // over both blocked rows
    QTest::keyClick(picker->search(), Qt::Key_Down);
    QCOMPARE(picker->highlighted(), 3);
    QTest::keyClick(picker->search(), Qt::Key_Return);
    QCOMPARE(p.picked, std::vector<std::string>{"origin/main"});

    // Typing highlights the first free row; every row blocked: 0, Return
    // does nothing, a click does nothing, "Open" opens.
    QTest::keyClicks(picker->search(), "fe");
    // The picker writes what is typed through the pointer it was given, so the owner of the query
    // sees it without asking.
    QCOMPARE(p.query, QString("fe"));
    QCOMPARE(picker->rows().size(), size_t(1));
    // The only match, feature, is blocked. The highlight falls back to 0, so Return must check
    // that the row is free and not just that one is highlighted.
    QCOMPARE(picker->highlighted(), 0);
    QTest::keyClick(picker->search(), Qt::Key_Return);
    QCOMPARE(p.picked.size(), size_t(1));
    QRect row = picker->list()->visualRect(picker->list()->model()->index(0, 0));
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(10, 5));
    QCOMPARE(p.picked.size(), size_t(1));
    // A click 20 pixels from the right edge lands on "Open", which works on a blocked row and
    // reports the workspace id from the branch, even one the model does not know.
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 20, row.center().y()));
    QCOMPARE(p.opened, std::vector<std::string>{"gone"});

    // Choosing a base: typed text is the first row and Return picks it.
    Picker base(kBranches);
    auto any = base.Make(true);
    QTest::keyClicks(any->search(), "release/1.0");
    QCOMPARE(any->highlighted(), 0);
    QTest::keyClick(any->search(), Qt::Key_Return);
    QCOMPARE(base.picked, std::vector<std::string>{"release/1.0"});
    // A click on a free row picks it.
    any->search()->clear();
    // With the search empty there is no typed row, so index 1 is fix-login, which is free here
    // because any ref may be chosen.
    QRect second = any->list()->visualRect(any->list()->model()->index(1, 0));
    QTest::mouseClick(any->list()->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(base.picked.back(), "fix-login");
  }
};

// Supplies main with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(SheetWidgetsTest)
#include "sheet_widgets_test.moc"
