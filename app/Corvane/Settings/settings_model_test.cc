// SettingsModel and SettingNote: scripted writes, answers and mirror changes
// over the recording commands, then one model against the real orvikd.
#include "app/Corvane/Settings/settings_model.h"

#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>
#include <variant>

#include "app/Corvane/Settings/setting_note.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/State/setting_record.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

using namespace corvane::settings;
using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonCommands;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

constexpr int kWaitMs = 120000;
const std::string kAge = "attachment_max_age";

using corvane::state::testing::SettingRecord;

// A mirror fed by hand, a model over it and the recording commands.
struct Rig {
  Rig() {
    v1::Snapshot snapshot;
    state.Apply(StreamUpdate::Snapshot(snapshot));
  }

  // The daemon's whole settings list, as a settings-changed event.
  void Mirror(const std::vector<v1::Setting>& settings) {
    v1::Event e;
    for (const v1::Setting& s : settings) *e.mutable_settings_changed()->add_settings() = s;
    state.Apply(StreamUpdate::Event(e));
    QCoreApplication::processEvents();  // the model settles on the next turn
  }
  void Set(const std::string& key, const std::string& value) { writes.push_back(model.Set(key, value)); }
  void Answer(size_t call, const std::string& key, const std::string& value) {
    QVERIFY(commands.Answer(call, SettingRecord(key, value)));
    QVERIFY(QTest::qWaitFor([&] { return writes[call].isFinished(); }, kWaitMs));
  }
  void Fail(size_t call, const std::string& message) {
    QVERIFY(commands.Fail(call, DaemonError{DaemonError::Kind::kRefused, message}.ToError()));
    QVERIFY(QTest::qWaitFor([&] { return writes[call].isFinished(); }, kWaitMs));
  }
  void Disconnect() {
    state.Apply(StreamUpdate::Disconnected());
    QCoreApplication::processEvents();
  }

  DaemonState state{std::chrono::system_clock::now()};
  RecordingCommands commands;
  SettingsModel model{&state, [this](const std::string& key, const std::string& value) {
                        return commands.UpdateSetting(key, value);
                      }};
  std::vector<QFuture<void>> writes;
};

// One step of a script: a write, the answer or failure of write n (in
// order of the writes), the mirror's value, or a disconnection.
struct Set {
  std::string value;
  std::string key = kAge;
};
struct Answer {
  size_t call;
  std::string value;
  std::string key = kAge;
};
struct Fail {
  size_t call;
  std::string message;
};
struct Mirror {
  std::string value;
};
struct Disconnect {};
using Step = std::variant<Set, Answer, Fail, Mirror, Disconnect>;

void Run(Rig& rig, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (auto* s = std::get_if<Set>(&step)) rig.Set(s->key, s->value);
    if (auto* a = std::get_if<Answer>(&step)) rig.Answer(a->call, a->key, a->value);
    if (auto* f = std::get_if<Fail>(&step)) rig.Fail(f->call, f->message);
    if (auto* m = std::get_if<Mirror>(&step)) rig.Mirror({SettingRecord(kAge, m->value)});
    if (std::holds_alternative<Disconnect>(step)) rig.Disconnect();
  }
}

// The real launcher, event stream, mirror and commands in a home of their
// own.
struct Live {
  orvikclient_test::TestHome home;
  corvane::orvikclient::DaemonLauncher launcher{ORVIK_BIN, std::chrono::seconds(60), std::chrono::seconds(60),
                                                std::chrono::seconds(60)};
  corvane::orvikclient::EventStream stream{&launcher, corvane::orvikclient::AppVersion()};
  DaemonState state{std::chrono::system_clock::now()};
  DaemonCommands commands{[this]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    if (auto conn = stream.LiveConnection()) return conn;
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  }};

  void Start() {
    QObject::connect(&stream, &corvane::orvikclient::EventStream::Updated, &state, &DaemonState::Apply);
    stream.Start();
    QVERIFY(QTest::qWaitFor([&] { return state.connected(); }, kWaitMs));
  }
  std::string Mirrored(const std::string& key) const {
    auto it = state.settings().find(key);
    return it == state.settings().end() ? "<none>" : it->second.value();
  }
};

// The UpdateSetting requests in the order they were sent.
std::vector<std::vector<std::string>> Sent(const Rig& rig) {
  std::vector<std::vector<std::string>> sent;
  for (const auto& call : rig.commands.calls()) {
    if (call.name == "UpdateSetting") sent.push_back(call.args);
  }
  return sent;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class SettingsModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // What the control shows after each script, from a mirror at "24h0m0s".
  // A waiting entry survives a disconnection and an answered one does not,
  // which tells the two apart.
  void Scripts_data() {
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("error");
    auto row = [](const char* name, std::vector<Step> steps, const char* shown, const char* error = "") {
      QTest::newRow(name) << steps << QString(shown) << QString(error);
    };
    row("a write shows at once", {Set{"1h0m0s"}}, "1h0m0s");
    row("the answer of a superseded write changes nothing",
        {Set{"1h0m0s"}, Set{"6h0m0s"}, Answer{0, "1h0m0s"}, Disconnect{}}, "6h0m0s");
    row("the latest answer marks the key answered", {Set{"1h0m0s"}, Set{"6h0m0s"}, Answer{0, "1h0m0s"},
                                                     Answer{1, "6h0m0s"}, Disconnect{}},
        "24h0m0s");
    row("a superseded write's failure shows no error", {Set{"1h0m0s"}, Set{"6h0m0s"}, Fail{0, "no"}}, "6h0m0s");
    row("a refusal drops the value and keeps the text", {Set{"1h0m0s"}, Fail{0, "attachment_max_age: too short"}},
        "24h0m0s", "attachment_max_age: too short");
    row("a write waiting behind a refused one still goes and counts",
        {Set{"1h0m0s"}, Set{"6h0m0s"}, Fail{0, "no"}, Answer{1, "6h0m0s"}, Disconnect{}}, "24h0m0s");
    row("an empty answer keeps the requested value", {Set{"6h0m0s"}, Answer{0, ""}}, "6h0m0s");
    row("the daemon's normal form shows until the mirror has it", {Set{"90m"}, Answer{0, "1h30m0s"}}, "1h30m0s");
    row("the mirror catching up settles", {Set{"90m"}, Answer{0, "1h30m0s"}, Mirror{"1h30m0s"}, Mirror{"1h0m0s"}},
        "1h0m0s");
    row("a waiting write outlives a mirror that already has it",
        {Set{"6h0m0s"}, Mirror{"6h0m0s"}, Mirror{"1h0m0s"}}, "6h0m0s");
    row("its answer then settles at once", {Set{"6h0m0s"}, Mirror{"6h0m0s"}, Answer{0, "6h0m0s"}, Mirror{"1h0m0s"}},
        "1h0m0s");
    row("an answered value the mirror never reports stays", {Set{"6h0m0s"}, Answer{0, "6h0m0s"}, Mirror{"1h0m0s"}},
        "6h0m0s");
    row("a waiting write outlives a disconnection", {Set{"6h0m0s"}, Disconnect{}}, "6h0m0s");
    row("a write to another key is its own", {Set{"6h0m0s"}, Set{"false", "notifications"}, Fail{1, "no"}},
        "6h0m0s");
    row("an error stays until the key is written again", {Set{"1h0m0s"}, Fail{0, "no"}, Set{"false", "notifications"}},
        "24h0m0s", "no");
  }
  void Scripts() {
    QFETCH(std::vector<Step>, steps);
    QFETCH(QString, shown);
    QFETCH(QString, error);
    Rig rig;
    rig.Mirror({SettingRecord(kAge, "24h0m0s")});
    Run(rig, steps);
    QCOMPARE(QString::fromStdString(rig.model.Shown(kAge).value_or("<none>")), shown);
    QCOMPARE(QString::fromStdString(rig.model.Error(kAge).value_or("")), error);
  }

  // One counter for the whole model, from 1; the requests as sent: other
  // keys at once, a key's second write only once its first is answered.
  void CallNumbers() {
    Rig rig;
    rig.Set(kAge, "6h0m0s");
    QCOMPARE(rig.model.calls(), 1);
    rig.Set("notifications", "false");
    rig.Set(kAge, "1h0m0s");
    QCOMPARE(rig.model.calls(), 3);
    QCOMPARE(Sent(rig), (std::vector<std::vector<std::string>>{{kAge, "6h0m0s"}, {"notifications", "false"}}));
    rig.Answer(0, kAge, "6h0m0s");
    QCOMPARE(Sent(rig), (std::vector<std::vector<std::string>>{
                            {kAge, "6h0m0s"}, {"notifications", "false"}, {kAge, "1h0m0s"}}));
  }

  // The daemon may serve two writes of one key in either order, so they go
  // one at a time, and of those that waited only the latest is sent: three
  // quick writes end at the third value, never the second.
  void OnlyTheLatestQueuedWriteGoes() {
    Rig rig;
    rig.Mirror({SettingRecord(kAge, "24h0m0s")});
    rig.Set(kAge, "1h0m0s");
    rig.Set(kAge, "6h0m0s");
    rig.Set(kAge, "168h0m0s");
    QVERIFY(rig.writes[1].isFinished());  // passed over, never sent
    QVERIFY(!rig.writes[2].isFinished());
    QCOMPARE(rig.model.Shown(kAge), std::optional<std::string>("168h0m0s"));
    QCOMPARE(Sent(rig), (std::vector<std::vector<std::string>>{{kAge, "1h0m0s"}}));

    QVERIFY(rig.commands.Answer(0, SettingRecord(kAge, "1h0m0s")));
    QVERIFY(QTest::qWaitFor([&] { return rig.commands.calls().size() == 2; }, kWaitMs));
    QCOMPARE(Sent(rig), (std::vector<std::vector<std::string>>{{kAge, "1h0m0s"}, {kAge, "168h0m0s"}}));
    QCOMPARE(rig.model.Shown(kAge), std::optional<std::string>("168h0m0s"));

    QVERIFY(rig.commands.Answer(1, SettingRecord(kAge, "168h0m0s")));
    QVERIFY(QTest::qWaitFor([&] { return rig.writes[2].isFinished(); }, kWaitMs));
    rig.Mirror({SettingRecord(kAge, "168h0m0s")});
    rig.Mirror({SettingRecord(kAge, "720h0m0s")});  // settled: the mirror shows through
    QCOMPARE(rig.model.Shown(kAge), std::optional<std::string>("720h0m0s"));
    QCOMPARE(rig.commands.calls().size(), size_t(2));
  }

  // A second write clears the error before the daemon answers it.
  void WritingAgainClearsTheError() {
    Rig rig;
    rig.Set("notifications", "true");
    rig.Fail(0, "notifications: settings: set in config.toml");
    QSignalSpy changed(&rig.model, &SettingsModel::Changed);
    rig.Set("notifications", "true");
    QCOMPARE(rig.model.Error("notifications"), std::nullopt);
    QCOMPARE(changed.count(), 1);
  }

  // A write whose reply is abandoned (its promise gone unanswered) goes
  // back to the mirror's value, with no error.
  void AbandonedWrite() {
    Rig rig;
    rig.Mirror({SettingRecord(kAge, "24h0m0s")});
    SettingsModel model(&rig.state, [](const std::string&, const std::string&) {
      QPromise<errs::Result<v1::Setting>> never;
      never.start();
      return never.future();
    });
    QFuture<void> write = model.Set(kAge, "1h0m0s");
    QVERIFY(QTest::qWaitFor([&] { return write.isFinished(); }, kWaitMs));
    QCOMPARE(model.Shown(kAge), std::optional<std::string>("24h0m0s"));
    QCOMPARE(model.Error(kAge), std::nullopt);
  }

  // Only the exact words count; anything else is the default.
  void Bool_data() {
    QTest::addColumn<QString>("mirror");  // "<none>": no record
    QTest::addColumn<QString>("pending");  // "": none
    QTest::addColumn<bool>("with_true");
    QTest::addColumn<bool>("with_false");
    QTest::newRow("no record") << "<none>" << "" << true << false;
    QTest::newRow("true") << "true" << "" << true << true;
    QTest::newRow("false") << "false" << "" << false << false;
    QTest::newRow("capitalised") << "True" << "" << true << false;
    QTest::newRow("padded") << " false" << "" << true << false;
    QTest::newRow("a digit") << "1" << "" << true << false;
    QTest::newRow("empty") << "" << "" << true << false;
    QTest::newRow("pending wins") << "true" << "false" << false << false;
    QTest::newRow("pending odd word") << "false" << "FALSE" << true << false;
  }
  void Bool() {
    QFETCH(QString, mirror);
    QFETCH(QString, pending);
    QFETCH(bool, with_true);
    QFETCH(bool, with_false);
    Rig rig;
    if (mirror != "<none>") rig.Mirror({SettingRecord("confirm_busy_close", mirror.toStdString())});
    if (!pending.isEmpty()) rig.Set("confirm_busy_close", pending.toStdString());
    QCOMPARE(rig.model.Bool("confirm_busy_close", true), with_true);
    QCOMPARE(rig.model.Bool("confirm_busy_close", false), with_false);
  }

  // The note's one line: the error first (made visible), then the pin,
  // then the pane's note; it follows the model.
  void Note_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("note");  // "": none
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    using K = SettingNote::Kind;
    const int file = v1::SETTING_SOURCE_CONFIG_FILE;
    const int stored = v1::SETTING_SOURCE_STORED;
    QTest::newRow("note") << stored << "" << "Applies to new sessions." << int(K::kNote) << "Applies to new sessions.";
    QTest::newRow("nothing") << stored << "" << "" << int(K::kNone) << "";
    QTest::newRow("pinned") << file << "" << "Applies to new sessions." << int(K::kPinned) << "Set in config.toml";
    QTest::newRow("pinned without note") << file << "" << "" << int(K::kPinned) << "Set in config.toml";
    QTest::newRow("error over pin") << file << "refused" << "n" << int(K::kError) << "refused";
    QTest::newRow("error made visible") << stored << "bad\x1b[1m\nvalue" << "" << int(K::kError)
                                        << QString::fromUtf8("bad\u241b[1m\u240avalue");
  }
  void Note() {
    QFETCH(int, source);
    QFETCH(QString, error);
    QFETCH(QString, note);
    QFETCH(int, kind);
    QFETCH(QString, text);
    Rig rig;
    rig.Mirror({SettingRecord("shell_integration", "true", v1::SettingSource(source))});
    SettingNote label(&rig.model, "shell_integration", note.isEmpty() ? std::nullopt : std::optional<QString>(note));
    if (!error.isEmpty()) {
      rig.Set("shell_integration", "false");
      rig.Fail(0, error.toStdString());
    }
    QCOMPARE(int(label.kind()), kind);
    QCOMPARE(label.text(), text);
    QCOMPARE(label.isHidden(), kind == int(SettingNote::Kind::kNone));
    QCOMPARE(rig.model.Pinned("shell_integration"), source == v1::SETTING_SOURCE_CONFIG_FILE);
  }

  // Against orvikd: a write reaches the mirror through the event stream and
  // the pending value settles, so another client's later change shows; a
  // refusal carries the daemon's text; a key pinned by config.toml says so.
  void RealDaemon() {
    Live live;
    QFile config(live.home.Path() + "/config/corvane/config.toml");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("notifications = false\n");
    config.close();
    live.Start();
    SettingsModel model(&live.state, live.commands);

    QFuture<void> write = model.Set(kAge, "90m");
    QCOMPARE(model.Shown(kAge), std::optional<std::string>("90m"));
    QVERIFY(QTest::qWaitFor([&] { return write.isFinished(); }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return live.Mirrored(kAge) == "1h30m0s"; }, kWaitMs));
    QCOMPARE(model.Shown(kAge), std::optional<std::string>("1h30m0s"));
    QCOMPARE(model.Error(kAge), std::nullopt);

    auto other = live.home.Orvik({"config", "set", QString::fromStdString(kAge), "6h"});
    QVERIFY2(other.code == 0, other.err.constData());
    QVERIFY(QTest::qWaitFor([&] { return live.Mirrored(kAge) == "6h0m0s"; }, kWaitMs));
    QCOMPARE(model.Shown(kAge), std::optional<std::string>("6h0m0s"));

    // Two quick writes of one key: the daemon ends at the second.
    model.Set(kAge, "1h");
    write = model.Set(kAge, "2h");
    QVERIFY(QTest::qWaitFor([&] { return write.isFinished(); }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return live.Mirrored(kAge) == "2h0m0s"; }, kWaitMs));
    auto read = live.home.Orvik({"config", "get", QString::fromStdString(kAge)});
    QVERIFY2(read.out.contains("2h0m0s"), read.out.constData());

    write = model.Set("confirm_busy_close", "yes");
    QVERIFY(QTest::qWaitFor([&] { return write.isFinished(); }, kWaitMs));
    QVERIFY(model.Error("confirm_busy_close").has_value());
    QVERIFY2(model.Error("confirm_busy_close")->find("yes") != std::string::npos,
             model.Error("confirm_busy_close")->c_str());
    QCOMPARE(model.Shown("confirm_busy_close"), std::optional<std::string>("true"));

    QVERIFY(model.Pinned("notifications"));
    QCOMPARE(model.Bool("notifications", true), false);
    write = model.Set("notifications", "true");
    QVERIFY(QTest::qWaitFor([&] { return write.isFinished(); }, kWaitMs));
    QVERIFY(model.Error("notifications").has_value());
    QCOMPARE(model.Bool("notifications", true), false);
  }
};

QTEST_MAIN(SettingsModelTest)
#include "settings_model_test.moc"
