// UsageModel: which answers a load applies, over the recording commands;
// the derived texts of a small report; then loads from the real orvikd.
#include "app/Corvane/Usage/usage_model.h"

#include <QSignalSpy>
#include <QTest>

#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Usage/live_daemon_test.h"

using namespace corvane::usage;
using corvane::state::DaemonError;
using corvane::state::RecordingCommands;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

// An upper limit only: the wait ends as soon as the future has finished.
constexpr int kWaitMs = 120000;

// The label is the only mark by which the load tests tell one report from another.
v1::UsageReport Labelled(const std::string& label) {
  v1::UsageReport r;
  r.set_label(label);
  return r;
}

// Events are processed while waiting, so answers that arrive through the event loop can land. A
// failed QVERIFY returns from this helper only; the calling slot goes on with the failure
// recorded.
void Wait(QFuture<void>& f) { QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, kWaitMs)); }

// Midnight of a day in the local zone, as the daemon sends a bucket start.
google::protobuf::Timestamp LocalDay(int year, int month, int day) {
  google::protobuf::Timestamp t;
  // A QDateTime built without a zone is local time, which matches the zone BucketLabel converts
  // to, so the expected days hold wherever the test runs.
  t.set_seconds(QDateTime(QDate(year, month, day), QTime(0, 0)).toSecsSinceEpoch());
  return t;
}

// Overwrites the three counts rather than adding to them. The cache writes stay unset, so the
// total is the sum of the three arguments.
void AddTokens(v1::UsageTotals* t, int64_t input, int64_t output, int64_t cache_read) {
  t->mutable_tokens()->set_input(input);
  t->mutable_tokens()->set_output(output);
  t->mutable_tokens()->set_cache_read(cache_read);
}

// A month of two agents over two days, one project with two workspaces,
// and every note the tiles can carry.
v1::UsageReport Fixture() {
  v1::UsageReport r;
  r.set_label("This week");
  v1::UsageTotals* t = r.mutable_totals();
  AddTokens(t, 1000, 500, 9000);
  t->mutable_cost()->set_usd(1.5);
  // An amount and unpriced responses together give the "+ unpriced" form, both in the cost tile
  // and in the cost per merged pull request.
  t->mutable_cost()->set_unpriced_responses(3);
  t->set_plans_usd(120);
  t->set_prs_merged(2);
  t->set_lines_added(1204);
  t->set_lines_deleted(377);
  t->set_cost_per_pr_usd(0.75);
  // 7260 seconds are 121 minutes, shown as "2h 1m"; the 59 seconds waited stay below a minute and
  // show as "<1m".
  t->set_agent_seconds(7260);
  t->set_waited_seconds(59);
  t->set_cache_hit_ratio(0.82);
  t->set_cache_savings_usd(12.34);
  t->set_imported_sessions(1);

  v1::UsageAgent* claude = r.add_agents();
  claude->set_agent("claude");
  claude->mutable_cost()->set_usd(42.1);
  // This flag, not the price, decides whether the agent gets a plan line.
  claude->set_has_plan(true);
  claude->set_plan_usd(20);
  v1::UsageAgent* codex = r.add_agents();  // no plan: no line
  codex->set_agent("codex");

  const int days[] = {5, 6};
  for (int b = 0; b < 2; ++b) {
    v1::UsageBucket* bucket = r.add_buckets();
    *bucket->mutable_start() = LocalDay(2025, 3, days[b]);
    // Gives 0 and then 2 merges, so the line also has to keep a bucket without any.
    bucket->set_prs_merged(b * 2);
    for (const char* agent : {"claude", "codex"}) {
      v1::UsageAgentCost* a = bucket->add_agents();
      a->set_agent(agent);
      // Gives 0.25 on the first day and 1.25 on the second for both agents, values that a double
      // holds exactly and that compare equal.
      a->set_usd(b + 0.25);
    }
  }

  v1::UsageGroup* p = r.add_projects();
  // The escape character must come out as a visible symbol in the row's name.
  p->set_name("web\x1b[31m");
  AddTokens(p->mutable_totals(), 1000, 500, 9000);
  p->mutable_totals()->set_cache_hit_ratio(0.9);
  p->mutable_totals()->mutable_cost()->set_usd(1234.5);
  p->mutable_totals()->set_prs_merged(1234);
  p->mutable_totals()->set_agent_seconds(3600);
  v1::UsageGroup* w0 = p->add_workspaces();
  w0->set_name("old-branch");
  w0->set_removed(true);
  AddTokens(w0->mutable_totals(), 0, 1500, 0);  // output only
  v1::UsageGroup* w1 = p->add_workspaces();
  w1->set_name("fresh");
  // Unpriced responses with no amount: the row must read "unpriced", without a "$0.00".
  w1->mutable_totals()->mutable_cost()->set_unpriced_responses(2);

  // The empty warning stands first, so a banner that failed to skip it would begin with a blank
  // line.
  r.add_warnings()->set_warning("");
  r.add_warnings()->set_warning("claude: 3 lines skipped");
  r.add_warnings()->set_warning("codex: newer\nformat");
  return r;
}

// Members are destroyed in reverse order, so the model goes before the commands its loads were
// sent to. The index of a load is the same in loads and in the recorded calls, because Load adds
// one to each.
struct Rig {
  RecordingCommands commands;
  UsageModel model;
  std::vector<QFuture<void>> loads;

  void Load() { loads.push_back(model.Load(&commands)); }
  void Answer(size_t call, v1::UsageReport report) {
    QVERIFY(commands.Answer(call, std::move(report)));
    // Waits for the future that Load returned, which finishes only after Answered has run, so the
    // model can be checked straight away.
    Wait(loads[call]);
  }
  void Fail(size_t call, const std::string& message) {
    QVERIFY(commands.Fail(call, DaemonError{DaemonError::Kind::kFailed, message}.ToError()));
    Wait(loads[call]);
  }
  // The marker tells a missing report from one whose label is empty.
  std::string Label() const { return model.report() ? model.report()->label() : "<none>"; }
};

}  // namespace

class UsageModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void WireForms() {
    // The last row holds the edges of the year: 987 is padded to four digits, and 10000 keeps all
    // five.
    const std::pair<UsagePeriod, const char*> cases[] = {
        {UsagePeriod::ThisWeek(), "week"},
        {UsagePeriod::ThisMonth(), "month"},
        {UsagePeriod::LastMonth(), "last-month"},
        {UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 15)), "2025-03-01..2025-03-15"},
        {UsagePeriod::Custom(QDate(987, 12, 31), QDate(10000, 1, 2)), "0987-12-31..10000-01-02"},
    };
    for (const auto& [period, wire] : cases) QCOMPARE(period.Wire(), std::string(wire));
    // Dates do not count in the equality of a named period; SetPeriod relies on this when it
    // stores an equal period silently.
    QCOMPARE(UsagePeriod::ThisWeek(), (UsagePeriod{UsagePeriod::Kind::kThisWeek, QDate(2025, 1, 1), {}}));
    // For custom periods they do count, down to a last day that differs by one.
    QVERIFY(!(UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 2)) ==
              UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 3))));
  }

  // Of two loads in flight only the later one's answer lands, in either
  // order of arrival; loading holds until both are back.
  void LatestLoadWins() {
    for (bool first_answers_first : {true, false}) {
      Rig rig;
      // Attached before the first load, so that the switch to loading is counted as well.
      QSignalSpy loading(&rig.model, &UsageModel::LoadingChanged);
      rig.Load();
      rig.Load();
      QCOMPARE(rig.commands.calls().size(), size_t(2));
      // A new model asks for the current month, and the empty project stands for all projects.
      QCOMPARE(rig.commands.calls()[0].args, (std::vector<std::string>{"month", ""}));
      QVERIFY(rig.model.loading());
      if (first_answers_first) {
        // This answer carries generation 1 while the model is at 2, so it only lowers pending to 1
        // and loading holds.
        rig.Answer(0, Labelled("stale"));
        QVERIFY(rig.model.loading());
        QCOMPARE(rig.Label(), "<none>");
        rig.Answer(1, Labelled("fresh"));
      } else {
        rig.Answer(1, Labelled("fresh"));
        QVERIFY(rig.model.loading());
        // The older answer comes last here and must not replace the report already applied.
        rig.Answer(0, Labelled("stale"));
      }
      QCOMPARE(rig.Label(), "fresh");
      QVERIFY(!rig.model.loading());
      QCOMPARE(rig.model.pending(), 0);
      QCOMPARE(rig.model.generation(), 2);
      QCOMPARE(loading.count(), 2);  // on once, off once
    }
  }

  // A change of period or project after the request drops its answer,
  // report and failure alike.
  void ChangedScopeDropsTheAnswer() {
    Rig rig;
    rig.Load();
    // No second load follows, so the generation still matches and only the comparison of periods
    // can reject the answer.
    rig.model.SetPeriod(UsagePeriod::LastMonth());
    rig.Answer(0, Labelled("month"));
    QCOMPARE(rig.Label(), "<none>");
    QVERIFY(!rig.model.loading());

    rig.Load();
    QCOMPARE(rig.commands.calls()[1].args, (std::vector<std::string>{"last-month", ""}));
    // The same for the project, this time with a failure, which must not surface as an error in
    // the new scope.
    rig.model.SetProjectID("p1");
    rig.Fail(1, "gone");
    QCOMPARE(rig.model.error(), std::nullopt);
    QVERIFY(!rig.model.loading());
  }

  void FailureKeepsTheReport() {
    Rig rig;
    rig.model.SetPeriod(UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 15)));
    rig.Load();
    rig.Answer(0, Labelled("1 Mar – 15 Mar"));
    QCOMPARE(rig.model.report_period(), UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 15)));
    // Attached after the first report, so it counts only notices caused by the failure and by the
    // equal report that follows.
    QSignalSpy report(&rig.model, &UsageModel::ReportChanged);
    rig.Load();
    rig.Fail(1, "no store\nhere");
    // The line feed in the daemon's message arrives as a visible symbol, which keeps the error on
    // one line.
    QCOMPARE(rig.model.error(), std::string("no store\u240Ahere"));
    QCOMPARE(rig.Label(), "1 Mar – 15 Mar");
    rig.Load();
    rig.Answer(2, Labelled("1 Mar – 15 Mar"));  // equal: no notice of the report
    // An equal report still clears the error, though it sends no ReportChanged.
    QCOMPARE(rig.model.error(), std::nullopt);
    QCOMPARE(report.count(), 0);
  }

  void SettersNotifyOnChangeOnly() {
    UsageModel model;
    QSignalSpy period(&model, &UsageModel::PeriodChanged);
    QSignalSpy project(&model, &UsageModel::ProjectIDChanged);
    // Both values equal what a new model holds, so neither setter may send a signal.
    model.SetPeriod(UsagePeriod::ThisMonth());
    model.SetProjectID("");
    QCOMPARE(period.count() + project.count(), 0);
    model.SetPeriod(UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 2)));
    // Differs from the period before only in its last day, which still counts as a change.
    model.SetPeriod(UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 3)));
    model.SetProjectID("p");
    QCOMPARE(period.count(), 2);
    QCOMPARE(project.count(), 1);
  }

  void NoReport() {
    UsageModel model;
    std::vector<std::string> values;
    for (const UsageTile& t : model.Tiles()) values.push_back(t.value);
    // Zeros come from the empty totals; the fourth tile is a dash because nothing was merged.
    QCOMPARE(values, (std::vector<std::string>{"$0.00", "$0.00", "0", "\u2014", "0m", "0m"}));
    QCOMPARE(model.Tiles()[0].note, std::string("List price"));
    QCOMPARE(model.Tiles()[2].note, std::nullopt);
    QVERIFY(!model.CacheNote() && !model.ImportedNote() && !model.Banner());
    QVERIFY(model.PlanLines().empty() && model.Rows().empty() && model.Bars().empty() && model.PRLine().empty());
  }

  void CostTexts() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QCOMPARE(UsageModel::CostText(12.34, 0), "$12.34");
    QCOMPARE(UsageModel::CostText(1.5, 3), "$1.50 + unpriced");
    QCOMPARE(UsageModel::CostText(0, 3), "unpriced");
    // NaN is not equal to 0, so the amount is kept and formatted as "-" instead of being dropped.
    QCOMPARE(UsageModel::CostText(nan, 1), "- + unpriced");
  }

  void DerivedFromAReport() {
    Rig rig;
    // A named period, so the plan line lower-cases the label "This week"; a custom one would put
    // "in" before it.
    rig.model.SetPeriod(UsagePeriod::ThisWeek());
    rig.Load();
    rig.Answer(0, Fixture());

    std::vector<UsageTile> tiles = rig.model.Tiles();
    QCOMPARE(tiles, (std::vector<UsageTile>{
                        {"API-equivalent cost", "$1.50 + unpriced", "List price · 82% cache hits · saved $12.34"},
                        {"Plans paid", "$120", std::nullopt},
                        {"PRs merged", "2", "+1,204 \u2212377"},
                        {"Cost per merged PR", "$0.75 + unpriced", std::nullopt},
                        {"Agent time", "2h 1m", std::nullopt},
                        {"Agents waited on you", "<1m", std::nullopt},
                    }));
    // The second agent has no plan and therefore gives no line.
    QCOMPARE(rig.model.PlanLines(),
             (std::vector<std::string>{"Claude: $42.10 API-equivalent this week, plan $20.00"}));
    QCOMPARE(rig.model.ImportedNote(), std::string("Includes 1 session imported from before analytics (approximate)"));
    // The break between the warnings is real, while the one inside the second warning is shown as
    // a symbol.
    QCOMPARE(rig.model.Banner(), std::string("claude: 3 lines skipped\ncodex: newer\u240Aformat"));

    std::vector<UsageRow> rows = rig.model.Rows();
    QCOMPARE(rows.size(), size_t(3));
    // 10500 tokens are 10.5 thousands, which rounds up to "11K", and 1234.5 dollars round up to
    // "$1,235".
    QCOMPARE(rows[0], (UsageRow{"0", "web\u241B[31m", 0, "11K", "90%", "$1,235", "1,234", "1h", "0m"}));
    // All 1500 tokens are output, so the count shows but the cache column has no ratio to give.
    QCOMPARE(rows[1], (UsageRow{"0.0", "old-branch (removed)", 1, "2K", "-", "$0.00", "0", "0m", "0m"}));
    QCOMPARE(rows[2], (UsageRow{"0.1", "fresh", 1, "0", "-", "unpriced", "0", "0m", "0m"}));

    std::vector<UsageBar> bars = rig.model.Bars();
    QCOMPARE(bars, (std::vector<UsageBar>{{"0 claude", "5 Mar", "Claude", 0.25},
                                          {"0 codex", "5 Mar", "Codex", 0.25},
                                          {"1 claude", "6 Mar", "Claude", 1.25},
                                          {"1 codex", "6 Mar", "Codex", 1.25}}));
    QCOMPARE(rig.model.PRLine(), (std::vector<UsagePRPoint>{{"0", "5 Mar", 0}, {"1", "6 Mar", 2}}));
  }

  // The notes and plan lines that turn on a single field.
  void NotesAtTheirEdges() {
    Rig rig;
    rig.model.SetPeriod(UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 15)));
    // Starts from the full report and changes one field after another, so each note is lost or
    // altered for a known reason.
    v1::UsageReport r = Fixture();
    r.set_label("1 Mar – 15 Mar");
    r.mutable_totals()->set_imported_sessions(2);
    // The line counts stay set, which shows that the missing note comes from the merges alone.
    r.mutable_totals()->set_prs_merged(0);
    r.mutable_totals()->clear_tokens();
    // CacheNote counts all tokens, unlike the cache column of a row, which leaves the output out.
    r.mutable_totals()->mutable_tokens()->set_output(1);  // output alone still counts for the note
    r.mutable_warnings(1)->clear_warning();
    // The first warning was empty from the start, so now all three are, and there must be no
    // banner rather than an empty one.
    r.mutable_warnings(2)->clear_warning();
    // The literal is split because "c" is a hex digit and would otherwise be read as part of the
    // escape. The control character has no upper case, so the name after it stays in lower case.
    r.mutable_agents(0)->set_agent("\x07" "claude");
    rig.Load();
    rig.Answer(0, r);
    QCOMPARE(rig.model.ImportedNote(), std::string("Includes 2 sessions imported from before analytics (approximate)"));
    QCOMPARE(rig.model.Tiles()[2].note, std::nullopt);
    QCOMPARE(rig.model.Tiles()[3].value, "\u2014");
    QCOMPARE(rig.model.CacheNote(), std::string("82% cache hits · saved $12.34"));
    QCOMPARE(rig.model.Banner(), std::nullopt);
    QCOMPARE(rig.model.PlanLines(),
             (std::vector<std::string>{"\u2407claude: $42.10 API-equivalent in 1 Mar – 15 Mar, plan $20.00"}));
  }

  // Against orvikd in a home of its own, with a monthly plan set: the plan
  // line of this month, then the daemon's refusal of a range that ends
  // before it starts, under which the report stays.
  void RealDaemon() {
    LiveDaemon live;
    live.Start();
    // Set before the load, so that the report asked for below already knows the plan.
    auto set = live.home.Orvik({"config", "set", "plans.claude.price", "100"});
    QVERIFY2(set.code == 0, set.err.constData());

    UsageModel model;
    QFuture<void> load = model.Load(&live.commands);
    Wait(load);
    QVERIFY2(!model.error(), model.error().value_or("").c_str());
    QVERIFY(model.report());
    QCOMPARE(model.Tiles()[0].value, "$0.00");
    std::vector<std::string> lines = model.PlanLines();
    // Checked before lines[0] is read; QCOMPARE leaves the slot on a mismatch.
    QCOMPARE(lines.size(), size_t(1));
    // Only the beginning is compared, so the test does not depend on the plan amount the daemon
    // reports.
    QVERIFY2(QString::fromStdString(lines[0]).startsWith("Claude: $0.00 API-equivalent this month, plan $"),
             lines[0].c_str());

    // The end lies before the start; the model passes the range on as it is, and the refusal has
    // to come from the daemon.
    model.SetPeriod(UsagePeriod::Custom(QDate(2025, 3, 15), QDate(2025, 3, 1)));
    load = model.Load(&live.commands);
    Wait(load);
    QVERIFY(model.error());
    QVERIFY(!model.error()->empty());
    QCOMPARE(model.PlanLines(), lines);  // the month's report stays under the error
    // The period of the report must not follow the refused request, or PlanLines would word the
    // old label as a custom range.
    QCOMPARE(model.report_period(), UsagePeriod::ThisMonth());
  }

  // Against orvikd with one imported Claude Code response in a seeded
  // project: the month's tiles, the project and workspace rows, the bars.
  void RealDaemonWithUsage() {
    LiveDaemon live;
    live.StartWithUsage();
    // A failed check inside StartWithUsage returns only from that function, so the slot has to
    // stop here itself.
    if (QTest::currentTestFailed()) return;

    UsageModel model;
    QFuture<void> load = model.Load(&live.commands);
    Wait(load);
    QVERIFY2(!model.error(), model.error().value_or("").c_str());
    std::vector<UsageRow> rows = model.Rows();
    // Guards the reads of rows[0] and rows[1] below; on failure the output of the import is
    // printed.
    QVERIFY2(rows.size() >= 2, live.imported.out.constData());
    QCOMPARE(rows[0].name, "usage\u241B");
    QCOMPARE(rows[0].indent, 0);
    QCOMPARE(rows[0].tokens, "11K");
    QCOMPARE(rows[0].cache, "90%");
    QCOMPARE(rows[1].name, "checkout");
    QCOMPARE(rows[1].indent, 1);
    QCOMPARE(rows[1].tokens, "11K");
    std::vector<UsageTile> tiles = model.Tiles();
    // Asks only for a cost that is priced and above zero, so the test does not depend on a
    // particular price.
    QVERIFY2(tiles[0].value != "$0.00" && tiles[0].value.find("unpriced") == std::string::npos, tiles[0].value.c_str());
    // The one seeded project holds all the usage, so its cost equals the total.
    QCOMPARE(tiles[0].value, rows[0].cost);
    QVERIFY2(QString::fromStdString(*tiles[0].note).startsWith("List price · 90% cache hits · saved $"),
             tiles[0].note->c_str());
    double usd = 0;
    for (const UsageBar& b : model.Bars()) {
      QCOMPARE(b.agent, "Claude");
      usd += b.usd;
    }
    // The bars are added up because the test does not say in which bucket the response falls.
    QVERIFY(usd > 0);
    // There is one point for each bucket, whether or not anything was merged in it.
    QCOMPARE(model.PRLine().size(), size_t(model.report()->buckets_size()));
  }
};

// The model uses no widgets, so an application object without a display is enough to run the event
// loop that Wait depends on.
QTEST_GUILESS_MAIN(UsageModelTest)
#include "usage_model_test.moc"
