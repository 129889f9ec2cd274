// Pictures of the usage window and the Usage settings pane for review by
// eye: the window for this week and for a custom month (at the default size
// and at the narrowest the window allows), each over a made-up report of
// two agents in three projects, and the pane with two plans set.
// The daemon is the recording stand-in, answered by hand.
//
//   corvane_usage_screenshot <folder>   # week.png, month.png, month-narrow.png, pane.png
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <cstdio>
#include <string>
#include <tuple>

#include "app/Corvane/Settings/settings_model.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Usage/prices_model.h"
#include "app/Corvane/Usage/usage_pane.h"
#include "app/Corvane/Usage/usage_window_controller.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

namespace v1 = corvane::v1;
using corvane::orvikclient::StreamUpdate;
using corvane::state::RecordingCommands;
using corvane::usage::UsageView;

namespace {

// The hit ratio is cache reads over reads plus plain input, with output left out. Group's figures
// give 310000 / 350000, about 0.89. Input and reads must not both be zero, or the division is 0 /
// 0.
void Tokens(v1::UsageTotals* t, int64_t input, int64_t output, int64_t cache_read) {
  t->mutable_tokens()->set_input(input);
  t->mutable_tokens()->set_output(output);
  t->mutable_tokens()->set_cache_read(cache_read);
  t->set_cache_hit_ratio(double(cache_read) / double(input + cache_read));
}

// Tokens and seconds grow with scale while cost and merges are passed in, so the caller can split
// those exactly between groups. Scale must be above zero for the ratio in Tokens.
void Group(v1::UsageGroup* g, const std::string& name, double usd, int64_t scale, int64_t prs) {
  g->set_name(name);
  v1::UsageTotals* t = g->mutable_totals();
  Tokens(t, 40000 * scale, 9000 * scale, 310000 * scale);
  t->mutable_cost()->set_usd(usd);
  t->set_prs_merged(prs);
  t->set_agent_seconds(1500 * scale);
  t->set_waited_seconds(240 * scale);
}

// Days from first to last, each with both agents' costs and some merges.
v1::UsageReport Report(QDate first, QDate last, const std::string& label) {
  v1::UsageReport r;
  r.set_label(label);
  int days = 0;
  double claude = 0, codex = 0;
  int64_t prs = 0;
  // Inside the loop days is the index of the day; after it, the number of days with both ends
  // counted: 7 for Monday to Sunday, 31 for March. The totals below multiply by it, so first must
  // not lie after last.
  for (QDate d = first; d <= last; d = d.addDays(1), ++days) {
    v1::UsageBucket* b = r.add_buckets();
    b->mutable_start()->set_seconds(QDateTime(d, QTime(0, 0)).toSecsSinceEpoch());
    // Remainders make uneven bars that are the same on every run: day 0 costs 6 and 1.5, day 1
    // costs 6 + 14 = 20 and 1.5 + 4 = 5.5.
    double c = 6 + (days * 37 % 23), x = 1.5 + (days * 11 % 7);
    // Every third day, from day 1 on, has no merges; a week gives 1, 0, 3, 4, 0, 2, 3, which is 13
    // in all.
    int64_t merged = days % 3 == 1 ? 0 : 1 + days % 4;
    b->set_prs_merged(merged);
    v1::UsageAgentCost* a = b->add_agents();
    a->set_agent("claude");
    a->set_usd(c);
    a = b->add_agents();
    a->set_agent("codex");
    a->set_usd(x);
    claude += c;
    codex += x;
    prs += merged;
  }
  v1::UsageTotals* t = r.mutable_totals();
  Tokens(t, 52000 * days, 11000 * days, 420000 * days);
  t->mutable_cost()->set_usd(claude + codex);
  // The sum of the two plan prices in the loop below, 100 and 20, which Mirror also stores as
  // settings; change them together.
  t->set_plans_usd(120);
  t->set_prs_merged(prs);
  t->set_lines_added(310 * prs);
  t->set_lines_deleted(95 * prs);
  t->set_cost_per_pr_usd(prs ? (claude + codex) / double(prs) : 0);
  t->set_agent_seconds(5400 * days);
  t->set_waited_seconds(620 * days);
  t->set_imported_sessions(4);
  // Both tuples must have the same type for the list to be deduced, hence 100.0 and 20.0 rather
  // than whole numbers.
  for (auto [name, usd, plan] : {std::tuple{"claude", claude, 100.0}, std::tuple{"codex", codex, 20.0}}) {
    v1::UsageAgent* a = r.add_agents();
    a->set_agent(name);
    a->mutable_cost()->set_usd(usd);
    a->set_has_plan(true);
    a->set_plan_usd(plan);
  }
  // The projects take 0.6, 0.3 and 0.1 of the cost, and their merges add up to prs: of 13, web
  // gets 6, api 7 and prototype none.
  v1::UsageGroup* web = r.add_projects();
  Group(web, "web", (claude + codex) * 0.6, 3 * days, prs / 2);
  Group(web->add_workspaces(), "fix-login", (claude + codex) * 0.4, 2 * days, prs / 3);
  // The remainder rather than a share of its own, so that rounding loses no merge: of web's 6,
  // fix-login has 13 / 3 = 4 and this one 2.
  Group(web->add_workspaces(), "dark-mode", (claude + codex) * 0.2, days, prs / 2 - prs / 3);
  v1::UsageGroup* api = r.add_projects();
  Group(api, "api", (claude + codex) * 0.3, 2 * days, prs - prs / 2);
  Group(api->add_workspaces(), "checkout", (claude + codex) * 0.3, 2 * days, prs - prs / 2);
  v1::UsageGroup* old = r.add_projects();
  Group(old, "prototype", (claude + codex) * 0.1, days, 0);
  old->set_removed(true);
  r.add_warnings()->set_warning("codex: 2 lines of a newer format skipped");
  return r;
}

// Holds only api and web: the report's third project is marked removed there, so it is left out of
// the mirror.
v1::Snapshot Mirror() {
  v1::Snapshot s;
  for (auto [id, name] : {std::pair{"papi", "api"}, std::pair{"pweb", "web"}}) {
    v1::Project* p = s.add_projects();
    p->set_id(id);
    p->set_name(name);
  }
  for (auto [key, value] : {std::pair{"plans.claude.name", "Max"}, std::pair{"plans.claude.price", "100"},
                            std::pair{"plans.codex.name", "Plus"}, std::pair{"plans.codex.price", "20"}}) {
    v1::Setting* setting = s.add_settings();
    setting->set_key(key);
    setting->set_value(value);
    setting->set_source(v1::SETTING_SOURCE_STORED);
  }
  return s;
}

// Answers every report call not yet answered (only the latest one counts)
// and saves the window once nothing is loading.
bool Shoot(RecordingCommands& commands, corvane::usage::UsageModel* model, QWidget* window,
           const v1::UsageReport& report, const QString& path) {
  // Static, so each call goes on where the last one stopped and no call is answered twice. The
  // size is read anew each turn, which also catches calls recorded while answering.
  static size_t answered = 0;
  for (; answered < commands.calls().size(); ++answered) {
    if (commands.calls()[answered].name == "GetUsage" && !commands.Answer(answered, report)) return false;
  }
  if (!QTest::qWaitFor([&] { return !model->loading(); })) return false;
  QTest::qWait(300);  // the chart lays its scene out on later updates: no signal says when
  return window->grab().save(path);
}

}  // namespace

int main(int argc, char** argv) {
  // Built before argc is checked, because Qt takes its own options, such as -platform, out of argc
  // and argv.
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane_usage_screenshot <folder>\n");
    return 2;
  }
  QDir out(QString::fromLocal8Bit(argv[1]));
  corvane::state::DaemonState state{std::chrono::system_clock::now()};
  state.Apply(StreamUpdate::Snapshot(Mirror()));
  RecordingCommands commands;
  corvane::orvikclient::FakePauseClock clock;

  corvane::usage::UsageWindowController usage(&state, &commands, &clock);
  usage.Show();
  // Activation makes the controller reload, so waiting for it lets that call be recorded before
  // Shoot answers. Without activation the run still goes on.
  if (!QTest::qWaitForWindowActive(usage.window())) std::fprintf(stderr, "corvane_usage_screenshot: never active\n");
  usage.view()->Choose(UsageView::Choice::kWeek);
  QDate today = QDate::currentDate();
  // dayOfWeek runs from 1 for Monday to 7 for Sunday: a Wednesday goes back 2 days, a Sunday 6.
  QDate monday = today.addDays(1 - today.dayOfWeek());
  if (!Shoot(commands, usage.model(), usage.window(), Report(monday, monday.addDays(6), "This week"),
             out.filePath("week.png"))) {
    std::fprintf(stderr, "corvane_usage_screenshot: the week was not taken\n");
    return 1;
  }
  // Custom comes first because the view passes its dates to the model only while the period is
  // custom. From goes before To, since To cannot be set earlier than From, which starts at the
  // first of the present month.
  usage.view()->Choose(UsageView::Choice::kCustom);
  usage.view()->SetFrom(QDate(2025, 3, 1));
  usage.view()->SetTo(QDate(2025, 3, 31));
  if (!Shoot(commands, usage.model(), usage.window(), Report(QDate(2025, 3, 1), QDate(2025, 3, 31), "1 Mar – 31 Mar"),
             out.filePath("month.png"))) {
    std::fprintf(stderr, "corvane_usage_screenshot: the month was not taken\n");
    return 1;
  }
  usage.window()->resize(usage.window()->minimumWidth(), usage.window()->height());
  // Resizing asks for no report, so the empty one is there only to fill the parameter and the
  // window still shows March.
  if (!Shoot(commands, usage.model(), usage.window(), {}, out.filePath("month-narrow.png"))) {
    std::fprintf(stderr, "corvane_usage_screenshot: the narrow month was not taken\n");
    return 1;
  }
  usage.window()->hide();

  corvane::settings::SettingsModel settings{&state, [&](const std::string& key, const std::string& value) {
                                              return commands.UpdateSetting(key, value);
                                            }};
  corvane::usage::PricesModel prices{&commands, nullptr, QLocale(QLocale::English, QLocale::UnitedStates)};
  corvane::usage::UsagePane pane{&settings, &prices};
  pane.resize(640, 420);
  pane.show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  v1::PriceStatus status;
  status.set_source("downloaded");
  // Two hours and one minute ago, so the age does not sit right on the two-hour mark.
  status.mutable_updated_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 2 * 3600 - 60);
  // Looks for the latest GetPrices from the end. load is one past the index, so the unsigned value
  // stops at 0, which means none was found.
  size_t load = commands.calls().size();
  while (load > 0 && commands.calls()[load - 1].name != "GetPrices") --load;
  if (load == 0 || !commands.Answer(load - 1, status)) {
    std::fprintf(stderr, "corvane_usage_screenshot: the pane loaded no prices\n");
    return 1;
  }
  // Lets the pane take in and lay out the answer before it is grabbed.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  if (!pane.grab().save(out.filePath("pane.png"))) {
    std::fprintf(stderr, "corvane_usage_screenshot: the pane was not taken\n");
    return 1;
  }
  return 0;
}
