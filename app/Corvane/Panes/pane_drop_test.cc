// Drops and image pastes against the recording commands: the order of the
// requests, the end at the first failure, the alerts, and the surface's
// attaching count.
#include "app/Corvane/Panes/pane_drop.h"

#include <QApplication>
#include <QTest>

#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::panes::AttachImage;
using corvane::panes::DeliverDrop;
using corvane::panes::PaneAlert;
using corvane::panes::PaneDrop;
using corvane::panes::SessionSurface;
using corvane::state::DaemonError;
using corvane::state::RecordingCommands;
using corvane::vitrel::DropItem;
namespace errs = corvane::errs;

namespace {

using Call = std::vector<std::string>;  // name, then the arguments

errs::Error Refused(const std::string& message) {
  return DaemonError{DaemonError::Kind::kRefused, message}.ToError();
}

// A surface with no terminal: enough for the count and the session id.
std::unique_ptr<SessionSurface> Surface() {
  return std::make_unique<SessionSurface>("t1", "s1", nullptr, nullptr);
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<DropItem>)
Q_DECLARE_METATYPE(std::vector<std::string>)

class PaneDropTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Items go strictly one after the other: the next request only once the
  // daemon answered the one before; text goes to the terminal in its turn.
  void InOrder() {
    RecordingCommands fake;
    std::vector<std::string> pasted;
    auto future = PaneDrop::Perform(
        {DropItem::Text("one"), DropItem::Path("/home/u/a b.txt"), DropItem::TooLarge("big.mov"),
         DropItem::Store("shot.png", QByteArray("PNG\0x", 5)), DropItem::Text("two")},
        "s1", fake, [&](const std::string& t) { pasted.push_back(t); });
    QCOMPARE(pasted, std::vector<std::string>{"one"});
    QCOMPARE(fake.CallLines(), (std::vector<Call>{{"Paste", "s1", "/home/u/a\\ b.txt "}}));
    QVERIFY(fake.Answer(0));
    QCOMPARE(fake.CallLines().size(), size_t(2));
    QCOMPARE(fake.CallLines()[1], (Call{"PutAttachment", "s1", "shot.png", std::string("PNG\0x", 5), "true"}));
    QVERIFY(!future.isFinished());
    QCOMPARE(pasted.size(), size_t(1));
    QVERIFY(fake.Answer(1, std::string("/stored/shot.png")));
    QVERIFY(future.isFinished());
    QCOMPARE(pasted, (std::vector<std::string>{"one", "two"}));
    QCOMPARE(*future.result(), std::vector<std::string>{"big.mov"});
  }

  // Nothing to send: the result comes at once, with every too-large name
  // in drop order.
  void NothingSent_data() {
    QTest::addColumn<std::vector<DropItem>>("items");
    QTest::addColumn<std::vector<std::string>>("names");
    QTest::newRow("empty") << std::vector<DropItem>{} << std::vector<std::string>{};
    QTest::newRow("too large") << std::vector<DropItem>{DropItem::TooLarge("b"), DropItem::TooLarge("a")}
                               << std::vector<std::string>{"b", "a"};
  }
  void NothingSent() {
    QFETCH(std::vector<DropItem>, items);
    QFETCH(std::vector<std::string>, names);
    RecordingCommands fake;
    auto future = PaneDrop::Perform(items, "s1", fake, nullptr);
    QVERIFY(future.isFinished());
    QCOMPARE(*future.result(), names);
    QVERIFY(fake.calls().empty());
  }

  // The second of three fails: the first reached the session, the third
  // is never sent, and only the failure is told, too-large names or not.
  void SecondFails() {
    RecordingCommands fake;
    auto surface = Surface();
    std::optional<std::vector<PaneAlert>> alerts;
    DeliverDrop(surface.get(),
                {DropItem::Path("/a"), DropItem::TooLarge("big.iso"), DropItem::Store("n.txt", "x"),
                 DropItem::Path("/c")},
                fake, [&](std::vector<PaneAlert> a) { alerts = std::move(a); });
    QCOMPARE(surface->attaching(), 1);
    QVERIFY(fake.Answer(0));
    QVERIFY(fake.Fail(1, Refused("session has ended")));
    QCOMPARE(fake.calls().size(), size_t(2));
    QVERIFY(alerts.has_value());
    QCOMPARE(*alerts, (std::vector<PaneAlert>{{"Could not attach the files", "session has ended"}}));
    QCOMPARE(surface->attaching(), 0);
  }

  // A successful drop tells one alert per too-large file, in order; the
  // count goes back to where it was, with another upload still running.
  void TooLargeAlerts() {
    RecordingCommands fake;
    auto surface = Surface();
    AttachImage(surface.get(), QByteArray("png"), fake, nullptr);
    std::optional<std::vector<PaneAlert>> alerts;
    DeliverDrop(surface.get(), {DropItem::TooLarge("a.mov"), DropItem::Path("/p"), DropItem::TooLarge("b.mov")},
                fake, [&](std::vector<PaneAlert> a) { alerts = std::move(a); });
    QCOMPARE(surface->attaching(), 2);
    QVERIFY(fake.Answer(1));
    QCOMPARE(*alerts, (std::vector<PaneAlert>{{"Could not attach the file", "a.mov is larger than 16 MiB"},
                                              {"Could not attach the file", "b.mov is larger than 16 MiB"}}));
    QCOMPARE(surface->attaching(), 1);
    QCOMPARE(surface->message()->text(), QStringLiteral("Attaching files…"));
  }

  // An image paste is stored as clipboard.png with its path typed; its
  // failure is told as its own.
  void ImagePaste() {
    RecordingCommands fake;
    auto surface = Surface();
    std::vector<std::vector<PaneAlert>> told;
    auto done = [&](std::vector<PaneAlert> a) { told.push_back(std::move(a)); };
    AttachImage(surface.get(), QByteArray("png1"), fake, done);
    AttachImage(surface.get(), QByteArray("png2"), fake, done);
    QCOMPARE(fake.CallLines(), (std::vector<Call>{{"PutAttachment", "s1", "clipboard.png", "png1", "true"},
                                             {"PutAttachment", "s1", "clipboard.png", "png2", "true"}}));
    QVERIFY(fake.Answer(0, std::string("/x/clipboard.png")));
    QVERIFY(fake.Fail(1, DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError()));
    QCOMPARE(told, (std::vector<std::vector<PaneAlert>>{
                       {}, {{"Could not attach the image", "not connected to orvikd"}}}));
    QCOMPARE(surface->attaching(), 0);
  }

  // A surface closed while its drop runs hears nothing more of it.
  void SurfaceGone() {
    RecordingCommands fake;
    auto surface = Surface();
    bool called = false;
    DeliverDrop(surface.get(), {DropItem::Path("/a")}, fake, [&](std::vector<PaneAlert>) { called = true; });
    surface.reset();
    QVERIFY(fake.Fail(0, Refused("gone")));
    QVERIFY(!called);
  }
};

QTEST_MAIN(PaneDropTest)
#include "pane_drop_test.moc"
