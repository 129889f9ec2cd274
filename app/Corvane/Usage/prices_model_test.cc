// PricesModel over the recording commands: the status line and the last
// error of each kind of status, one update at a time, failures; then the
// real orvikd's answer.
#include "app/Corvane/Usage/prices_model.h"

#include <QSignalSpy>
#include <QTest>

#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Usage/live_daemon_test.h"
#include "app/Corvane/Usage/relative_time.h"

using namespace corvane::usage;
using corvane::state::DaemonError;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;

namespace {

// An upper bound only: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 120000;
// A fixed present, so the expected phrases don't depend on when the test runs.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

// Without a date updated_at stays unset, which has_updated_at tells apart from a time of zero.
v1::PriceStatus Status(const std::string& source, std::optional<QDateTime> updated, const std::string& last_error = "") {
  v1::PriceStatus s;
  s.set_source(source);
  if (updated) s.mutable_updated_at()->set_seconds(updated->toSecsSinceEpoch());
  s.set_last_error(last_error);
  return s;
}

// A model over recorded requests with a stopped clock. A request stays pending until the test
// answers or fails it by its index, which counts from zero across loads and updates alike.
struct Rig {
  explicit Rig(QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates)) : model(&commands, [] { return kNow; }, locale) {}
  // Declared before the model, which takes its address; members are destroyed in reverse order, so
  // the commands outlive it.
  RecordingCommands commands;
  PricesModel model;

  // Waits on the future the model returned rather than on the command's, so the model has taken in
  // the answer when this returns.
  void Answer(size_t call, v1::PriceStatus status, QFuture<void>& f) {
    QVERIFY(commands.Answer(call, std::move(status)));
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, kWaitMs));
  }
  void Fail(size_t call, const std::string& message, QFuture<void>& f) {
    QVERIFY(commands.Fail(call, DaemonError{DaemonError::Kind::kFailed, message}.ToError()));
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, kWaitMs));
  }
};

}  // namespace

// Lets the optional status travel through QVariant, which test data columns are built on.
Q_DECLARE_METATYPE(std::optional<corvane::v1::PriceStatus>)

class PricesModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void RelativeTimes() {
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    QCOMPARE(RelativeTime(kNow.addSecs(-7200), kNow, en), "2 hours ago");
    // One second short of two hours: 7199 / 3600 is cut to 1, not rounded to 2.
    QCOMPARE(RelativeTime(kNow.addSecs(-7199), kNow, en), "1 hour ago");
    QCOMPARE(RelativeTime(kNow.addDays(-3), kNow, en), "3 days ago");
    // 14 days fall short of the 30 of a month, so weeks are the largest unit that fits, and 14 / 7
    // gives 2.
    QCOMPARE(RelativeTime(kNow.addDays(-14), kNow, en), "2 weeks ago");
    // A moment after now gives a positive count, hence "in"; 90 / 60 is cut to 1.
    QCOMPARE(RelativeTime(kNow.addSecs(90), kNow, en), "in 1 minute");
    QCOMPARE(RelativeTime(kNow.addSecs(-5), kNow, en), "5 seconds ago");
    // 800 / 365 is about 2.19, cut to 2.
    QCOMPARE(RelativeTime(kNow.addDays(-800), kNow, en), "2 years ago");
    QCOMPARE(RelativeTime(kNow.addSecs(-7200), kNow, QLocale(QLocale::German, QLocale::Germany)), "vor 2 Stunden");
    // Named: words for a count of one, counts otherwise.
    const auto named = corvane::usage::RelativeStyle::kNamed;
    QCOMPARE(RelativeTime(kNow.addDays(-1), kNow, en, named), "yesterday");
    QCOMPARE(RelativeTime(kNow.addSecs(-7200), kNow, en, named), "2 hours ago");
    // A distance of zero fills none of the larger units and stays at 0 seconds, for which ICU has
    // a word.
    QCOMPARE(RelativeTime(kNow, kNow, en, named), "now");
    QCOMPARE(RelativeTime(kNow.addDays(-1), kNow, en), "1 day ago");
    // Out of QDateTime's range: nothing rather than a guess.
    QCOMPARE(RelativeTime(QDateTime(), kNow, en, named), "");
  }

  void Lines_data() {
    QTest::addColumn<std::optional<v1::PriceStatus>>("status");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("last_error");
    auto row = [](const char* name, std::optional<v1::PriceStatus> s, const char* line, const char* err) {
      QTest::newRow(name) << s << QString(line) << QString(err);
    };
    row("no answer yet", std::nullopt, "<none>", "<none>");
    row("downloaded two hours ago", Status("downloaded", kNow.addSecs(-7200)),
        "Prices from LiteLLM, updated 2 hours ago", "<none>");
    // The line needs both the source and a time; with the time missing it falls back to the
    // built-in wording.
    row("downloaded without a date", Status("downloaded", std::nullopt), "Built-in prices", "<none>");
    row("built in", Status("builtin", std::nullopt), "Built-in prices", "<none>");
    // A default message is still an answer: its source is empty rather than "downloaded", and its
    // empty last_error counts as none.
    row("empty answer", v1::PriceStatus(), "Built-in prices", "<none>");
    // The newline must come out as the visible symbol U+240A, which keeps the error on one line.
    row("a failed download, made visible", Status("builtin", std::nullopt, "HTTP 404\nNot Found"), "Built-in prices",
        "HTTP 404\u240ANot Found");
  }
  void Lines() {
    QFETCH(std::optional<v1::PriceStatus>, status);
    QFETCH(QString, line);
    QFETCH(QString, last_error);
    Rig rig;
    // With no status the model is never loaded, which leaves it as it is before a first answer.
    if (status) {
      QFuture<void> load = rig.model.Load();
      rig.Answer(0, *status, load);
    }
    QCOMPARE(QString::fromStdString(rig.model.StatusLine().value_or("<none>")), line);
    QCOMPARE(QString::fromStdString(rig.model.LastError().value_or("<none>")), last_error);
  }

  // Calls Update twice with the first still pending, fails that one, then lets a third succeed,
  // checking flag, error and status after each step.
  void OneUpdateAtATime() {
    Rig rig;
    QSignalSpy updating(&rig.model, &PricesModel::UpdatingChanged);
    QFuture<void> first = rig.model.Update();
    QFuture<void> second = rig.model.Update();
    // The second call gets a finished future at once and adds no request, though the first is
    // still unanswered.
    QVERIFY(second.isFinished());
    QCOMPARE(rig.commands.calls().size(), size_t(1));
    QCOMPARE(rig.commands.calls()[0].name, "UpdatePrices");
    QVERIFY(rig.model.updating());
    // The tab is expected to survive the escaping, while the escape character turns into U+241B.
    rig.Fail(0, "download: no route\tto host\x1b", first);
    QVERIFY(!rig.model.updating());
    QCOMPARE(rig.model.error(), std::string("download: no route\tto host\u241B"));
    QCOMPARE(rig.model.status(), std::nullopt);

    QFuture<void> third = rig.model.Update();
    QCOMPARE(rig.model.error(), std::nullopt);  // cleared as the update starts
    // Index 1 although this is the third call of Update, since the second never reached the
    // commands.
    rig.Answer(1, Status("downloaded", kNow.addDays(-1)), third);
    QCOMPARE(rig.model.error(), std::nullopt);
    QCOMPARE(rig.model.StatusLine(), std::string("Prices from LiteLLM, updated 1 day ago"));
    // Two updates ran, each raising and lowering the flag once: 2 * 2 = 4.
    QCOMPARE(updating.count(), 4);
  }

  // A failed load keeps the earlier answer; a failed update too.
  void FailuresKeepTheStatus() {
    Rig rig;
    QFuture<void> load = rig.model.Load();
    rig.Answer(0, Status("builtin", std::nullopt), load);
    // Attached after the first answer, so that answer's own notice isn't counted.
    QSignalSpy status(&rig.model, &PricesModel::StatusChanged);
    load = rig.model.Load();
    rig.Fail(1, "not connected to orvikd", load);
    QFuture<void> update = rig.model.Update();
    rig.Fail(2, "offline", update);
    load = rig.model.Load();
    rig.Answer(3, Status("builtin", std::nullopt), load);  // equal: no notice
    QCOMPARE(status.count(), 0);
    QCOMPARE(rig.model.StatusLine(), std::string("Built-in prices"));
    // The error comes from the failed update; the failed load before it set none, and the good
    // load after it doesn't clear it.
    QCOMPARE(rig.model.error(), std::string("offline"));
  }

  // orvikd in a home of its own, downloads off: its built-in table.
  void RealDaemon() {
    LiveDaemon live;
    PricesModel model(&live.commands, nullptr, QLocale());
    QFuture<void> load = model.Load();  // not connected yet: logged, nothing kept
    QVERIFY(QTest::qWaitFor([&] { return load.isFinished(); }, kWaitMs));
    QCOMPARE(model.status(), std::nullopt);

    live.Start();
    load = model.Load();
    QVERIFY(QTest::qWaitFor([&] { return load.isFinished(); }, kWaitMs));
    // Ends the test here when there is no status, before the next line dereferences it.
    QVERIFY(model.status());
    QCOMPARE(model.status()->source(), "builtin");
    QCOMPARE(model.StatusLine(), std::string("Built-in prices"));
    QCOMPARE(model.LastError(), std::nullopt);
  }
};

// Supplies the event loop that qWaitFor spins, without needing a display.
QTEST_GUILESS_MAIN(PricesModelTest)
#include "prices_model_test.moc"
