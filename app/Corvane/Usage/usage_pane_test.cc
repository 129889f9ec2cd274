// UsagePane offscreen: when a plan field writes, what the price row shows
// of the prices model, the daily switch; then plan prices written to the
// real orvikd and read back through its event stream, and its price table
// updated from a local price server.
#include "app/Corvane/Usage/usage_pane.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <variant>

#include "app/Corvane/Settings/setting_note.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/State/setting_record.h"
#include "app/Corvane/Usage/live_daemon_test.h"
#include "core/internal/testsupport/http_server.h"

using namespace corvane::usage;
using corvane::orvikclient::StreamUpdate;
using corvane::settings::SettingNote;
using corvane::settings::SettingsModel;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;

namespace {

constexpr int kWaitMs = 120000;
const std::string kPrice = "plans.claude.price";

// A price table the daemon takes as whole: models of both agents' makers.
constexpr char kPriceFile[] = R"({
  "claude-sonnet-4-5": {"litellm_provider": "anthropic", "mode": "chat",
                        "input_cost_per_token": 3e-06, "output_cost_per_token": 1.5e-05},
  "claude-opus-4-1": {"litellm_provider": "anthropic", "mode": "chat",
                      "input_cost_per_token": 1.5e-05, "output_cost_per_token": 7.5e-05},
  "claude-haiku-4-5": {"litellm_provider": "anthropic", "mode": "chat",
                       "input_cost_per_token": 1e-06, "output_cost_per_token": 5e-06},
  "gpt-5": {"litellm_provider": "openai", "mode": "chat",
            "input_cost_per_token": 1.25e-06, "output_cost_per_token": 1e-05},
  "gpt-5-mini": {"litellm_provider": "openai", "mode": "chat",
                 "input_cost_per_token": 2.5e-07, "output_cost_per_token": 2e-06},
  "gpt-4.1": {"litellm_provider": "openai", "mode": "chat",
              "input_cost_per_token": 2e-06, "output_cost_per_token": 8e-06}
})";

using corvane::state::testing::SettingRecord;

// A mirror fed by hand, both models over the recording commands, and the
// pane shown in an active window.
struct Rig {
  explicit Rig(std::vector<v1::Setting> settings = {SettingRecord(kPrice, "20")}) {
    v1::Snapshot snapshot;
    for (const v1::Setting& s : settings) *snapshot.add_settings() = s;
    state.Apply(StreamUpdate::Snapshot(snapshot));
    pane.show();
    pane.activateWindow();
    if (!QTest::qWaitForWindowActive(&pane)) qWarning("pane never became active");
  }

  QLineEdit* Edit(const std::string& key = kPrice) { return pane.field(key)->edit(); }
  void Type(const QString& text, const std::string& key = kPrice) {
    Edit(key)->setFocus();
    Edit(key)->setText(text);
  }
  void Return(const std::string& key = kPrice) { QTest::keyClick(Edit(key), Qt::Key_Return); }
  // The values written with UpdateSetting, in order.
  std::vector<std::string> Writes(const std::string& key = kPrice) const {
    std::vector<std::string> out;
    for (const auto& c : commands.calls()) {
      if (c.name == "UpdateSetting" && c.args[0] == key) out.push_back(c.args[1]);
    }
    return out;
  }
  size_t Index(const std::string& name, size_t nth = 0) const {
    for (size_t i = 0; i < commands.calls().size(); ++i) {
      if (commands.calls()[i].name == name && nth-- == 0) return i;
    }
    return SIZE_MAX;
  }
  void Mirror(const std::vector<v1::Setting>& settings) {
    v1::Event e;
    for (const v1::Setting& s : settings) *e.mutable_settings_changed()->add_settings() = s;
    state.Apply(StreamUpdate::Event(e));
    QCoreApplication::processEvents();
  }

  DaemonState state{std::chrono::system_clock::now()};
  RecordingCommands commands;
  SettingsModel settings{&state, [this](const std::string& key, const std::string& value) {
                           return commands.UpdateSetting(key, value);
                         }};
  PricesModel prices{&commands, nullptr, QLocale(QLocale::English, QLocale::UnitedStates)};
  UsagePane pane{&settings, &prices};
};

// One step of a plan field's script.
struct Type {
  QString text;
};
struct Return {};
struct Blur {};     // focus to the other field
struct Refuse {};   // the daemon refuses the latest write
struct Mirror {     // the daemon's value changes
  std::string value;
};
using Step = std::variant<Type, Return, Blur, Refuse, Mirror>;

}  // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class UsagePaneTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Trim() {
    QCOMPARE(PlanField::TrimHorizontal(" \t20\u00a0 "), "20");
    QCOMPARE(PlanField::TrimHorizontal("   "), "");
    QCOMPARE(PlanField::TrimHorizontal("a b"), "a b");
    QCOMPARE(PlanField::TrimHorizontal("\n5\n"), "\n5\n");
  }

  // What the price field writes after each script, from a stored "20",
  // and what the field then holds.
  void Commits_data() {
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QString>("text");
    auto row = [](const char* name, std::vector<Step> steps, QStringList writes, const char* text) {
      QTest::newRow(name) << steps << writes << QString(text);
    };
    row("the field starts with the stored value", {}, {}, "20");
    row("clearing and Return writes empty text", {Type{""}, Return{}}, {""}, "");
    row("spaces around are trimmed", {Type{"  25 "}, Return{}}, {"25"}, "  25 ");
    row("spaces alone write empty text", {Type{"   "}, Return{}}, {""}, "   ");
    row("the shown value is not written", {Type{"21"}, Type{"20"}, Return{}, Blur{}}, {}, "20");
    row("Return then a click elsewhere writes once", {Type{"30"}, Return{}, Blur{}}, {"30"}, "30");
    row("losing focus commits", {Type{"30"}, Blur{}}, {"30"}, "30");
    row("a refusal while focused sends the same text again",
        {Type{"abc"}, Return{}, Refuse{}, Return{}}, {"abc", "abc"}, "abc");
    row("a refusal once idle shows the stored value again", {Type{"abc"}, Return{}, Blur{}, Refuse{}}, {"abc"}, "20");
    row("a focused field keeps the typed text", {Type{"40"}, Mirror{"35"}}, {}, "40");
    row("an idle field follows the daemon", {Mirror{"35"}}, {}, "35");
  }
  void Commits() {
    QFETCH(std::vector<Step>, steps);
    QFETCH(QStringList, writes);
    QFETCH(QString, text);
    Rig rig;
    QCOMPARE(rig.Edit()->text(), "20");
    for (const Step& step : steps) {
      if (auto* t = std::get_if<Type>(&step)) rig.Type(t->text);
      if (std::holds_alternative<Return>(step)) rig.Return();
      if (std::holds_alternative<Blur>(step)) rig.Edit("plans.claude.name")->setFocus();
      if (std::holds_alternative<Refuse>(step)) {
        size_t last = rig.Index("UpdateSetting", rig.Writes().size() - 1);
        QVERIFY(rig.commands.Fail(last, DaemonError{DaemonError::Kind::kInvalid, "plans.claude.price: not a price"}.ToError()));
        QCoreApplication::processEvents();
      }
      if (auto* m = std::get_if<Mirror>(&step)) rig.Mirror({SettingRecord(kPrice, m->value)});
    }
    QStringList got;
    for (const std::string& w : rig.Writes()) got << QString::fromStdString(w);
    QCOMPARE(got, writes);
    QCOMPARE(rig.Edit()->text(), text);
  }

  // Leaving the screen (another tab) commits too.
  void HidingCommits() {
    Rig rig;
    rig.Type("99");
    rig.pane.hide();
    QCOMPARE(rig.Writes(), (std::vector<std::string>{"99"}));
  }

  void PinnedKeys() {
    Rig rig({SettingRecord(kPrice, "20", v1::SETTING_SOURCE_CONFIG_FILE),
             SettingRecord("pricing.auto_update", "false", v1::SETTING_SOURCE_CONFIG_FILE)});
    QVERIFY(!rig.Edit()->isEnabled());
    QVERIFY(rig.Edit("plans.claude.name")->isEnabled());
    QVERIFY(!rig.pane.daily()->isEnabled());
    QVERIFY(!rig.pane.daily()->on());
    QList<SettingNote*> pinned;
    for (SettingNote* n : rig.pane.findChildren<SettingNote*>()) {
      if (n->kind() == SettingNote::Kind::kPinned) pinned << n;
    }
    QCOMPARE(pinned.size(), 2);
  }

  void DailySwitch() {
    Rig rig({});
    QVERIFY(rig.pane.daily()->on());  // never reported: on
    QVERIFY(rig.pane.daily()->isEnabled());
    rig.pane.daily()->Click();
    QCOMPARE(rig.Writes("pricing.auto_update"), (std::vector<std::string>{"false"}));
  }

  // The price row through a load, an update that fails, one that works,
  // and the daemon's own record of a failed download.
  void PriceRow() {
    Rig rig;
    size_t load = rig.Index("GetPrices");
    QVERIFY(load != SIZE_MAX);  // shown: loaded
    QVERIFY(rig.pane.status_line()->isHidden());
    v1::PriceStatus builtin;
    builtin.set_source("builtin");
    QVERIFY(rig.commands.Answer(load, builtin));
    QTRY_COMPARE(rig.pane.status_line()->text(), "Built-in prices");
    QVERIFY(rig.pane.error_line()->isHidden());
    QVERIFY(rig.pane.spinner()->isHidden());

    // Pressed from the keyboard: the focus stays off the plan fields, and
    // comes back to the button.
    QApplication::setActiveWindow(&rig.pane);
    QVERIFY(QTest::qWaitForWindowActive(&rig.pane));
    rig.pane.update_button()->setFocus();
    QTest::keyClick(rig.pane.update_button(), Qt::Key_Space);
    QVERIFY(!rig.pane.update_button()->isEnabled());
    QVERIFY(rig.pane.spinner()->isVisible());
    QVERIFY2(qobject_cast<QLineEdit*>(QApplication::focusWidget()) == nullptr,
             QApplication::focusWidget()->metaObject()->className());
    QVERIFY(rig.commands.Fail(rig.Index("UpdatePrices"), DaemonError{DaemonError::Kind::kFailed, "offline"}.ToError()));
    QTRY_VERIFY(rig.pane.update_button()->isEnabled());
    QVERIFY(rig.pane.update_button()->hasFocus());
    QVERIFY(rig.pane.spinner()->isHidden());
    QCOMPARE(rig.pane.error_line()->text(), "offline");
    QCOMPARE(rig.pane.status_line()->text(), "Built-in prices");

    // Reopened: the model's failure still shows, before the daemon's own.
    rig.pane.hide();
    rig.pane.show();
    v1::PriceStatus failed = builtin;
    failed.set_last_error("HTTP 503");
    QVERIFY(rig.commands.Answer(rig.Index("GetPrices", 1), failed));
    QTRY_COMPARE(rig.prices.LastError(), std::string("HTTP 503"));
    QCOMPARE(rig.pane.error_line()->text(), "offline");

    QTest::mouseClick(rig.pane.update_button(), Qt::LeftButton);
    QVERIFY(rig.pane.error_line()->isVisible());
    QCOMPARE(rig.pane.error_line()->text(), "Last attempt failed: HTTP 503");
    v1::PriceStatus fresh;
    fresh.set_source("downloaded");
    fresh.mutable_updated_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 3 * 86400 - 60);
    QVERIFY(rig.commands.Answer(rig.Index("UpdatePrices", 1), fresh));
    QTRY_COMPARE(rig.pane.status_line()->text(), "Prices from LiteLLM, updated 3 days ago");
    QVERIFY(rig.pane.error_line()->isHidden());
  }

  // Against orvikd: a price is stored normalised and the idle field shows
  // that; a refused one leaves the daemon's message under the field.
  // "Update Prices" downloads from a price server on this machine, which
  // the daemon takes from ORVIK_PRICES_URL, and the status line follows.
  void RealDaemon() {
    corvane::testsupport::HttpServer server([](const corvane::testsupport::HttpRequest&) {
      return corvane::testsupport::HttpResponse{
          .Status = 200,
          .Headers = {},
          .Body = kPriceFile};
    });
    LiveDaemon live;
    qputenv("ORVIK_PRICES_URL", server.URL("/prices.json").c_str());
    live.Start();
    qunsetenv("ORVIK_PRICES_URL");
    SettingsModel settings(&live.state, live.commands);
    PricesModel prices(&live.commands, nullptr, QLocale());
    UsagePane pane(&settings, &prices);
    pane.show();
    pane.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    QTRY_COMPARE_WITH_TIMEOUT(pane.status_line()->text(), "Built-in prices", kWaitMs);
    QCOMPARE(server.Requests(), 0);  // daily updates are off in this home
    pane.update_button()->click();
    QVERIFY(prices.updating());
    QTRY_VERIFY_WITH_TIMEOUT(!prices.updating(), kWaitMs);
    QVERIFY2(pane.status_line()->text().startsWith("Prices from LiteLLM, updated "),
             qPrintable(pane.status_line()->text() + " / " + pane.error_line()->text()));
    QCOMPARE(server.Requests(), 1);
    QCOMPARE(prices.LastError(), std::nullopt);

    QLineEdit* price = pane.field(kPrice)->edit();
    QLineEdit* name = pane.field("plans.claude.name")->edit();
    price->setFocus();
    price->setText("200.50");
    QTest::keyClick(price, Qt::Key_Return);
    name->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(price->text(), "200.5", kWaitMs);
    auto read = live.home.Orvik({"config", "get", QString::fromStdString(kPrice)});
    QVERIFY2(read.out.contains("200.5"), read.out.constData());

    price->setFocus();
    price->setText("12.345");
    name->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(settings.Error(kPrice).has_value(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(price->text(), "200.5", kWaitMs);
    bool shown = false;
    for (SettingNote* n : pane.findChildren<SettingNote*>()) {
      if (n->kind() == SettingNote::Kind::kError) shown = n->text() == QString::fromStdString(*settings.Error(kPrice));
    }
    QVERIFY(shown);
  }
};

QTEST_MAIN(UsagePaneTest)
#include "usage_pane_test.moc"
