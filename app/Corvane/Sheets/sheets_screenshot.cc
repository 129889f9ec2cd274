// Draws the creation sheets over answered fakes and saves them as PNGs for
// review by eye: the new-workspace sheet with problems and its options
// open, the new-session sheet with image tiles and file chips, and the
// welcome sheet.
//
//   corvane_sheets_screenshot <folder>
#include <google/protobuf/text_format.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Sheets/new_session_sheet.h"
#include "app/Corvane/Sheets/new_workspace_sheet.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sheets/welcome_sheet.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

using namespace corvane::sheets;
using corvane::state::RecordingCommands;
using corvane::vitrel::DropItem;
namespace v1 = corvane::v1;

namespace {

// Renders three sheets one after another, each in its own block: build the model and sheet, show
// it, bring it to the wanted state, then grab it to a PNG. The first two share one recording fake,
// so replies are matched to the latest call of a given name and must come after the sheet has
// issued it. The welcome sheet uses a stub for the notification permission instead. A failed save
// turns the exit code to 1 but the remaining sheets are still drawn.
template <typename M>
M Parse(const std::string& text) {
  M m;
  if (!google::protobuf::TextFormat::ParseFromString(text, &m)) qFatal("bad text proto: %s", text.c_str());
  return m;
}

// Searches from the newest call back, because the second sheet issues ListAgents again after the
// first one's was answered. The test happens before the decrement, so three calls are visited as
// 2, 1, 0 and an empty list never underflows. It does not wait: a call not yet made aborts the
// program.
size_t Last(const RecordingCommands& fake, const std::string& name) {
  for (size_t i = fake.calls().size(); i-- > 0;)
    if (fake.calls()[i].name == name) return i;
  qFatal("no call %s", name.c_str());
}

// The wait runs the event loop for 50 ms so that pending layout and painting finish at the new
// size before the grab. Returns false if the file cannot be written.
bool Save(QWidget& w, const QString& path) {
  w.adjustSize();
  QTest::qWait(50);
  return w.grab().save(path);
}

// Answers with futures that are already finished, so permission reads as granted and no system
// prompt can appear.
class Allowed : public corvane::settings::NotificationAuthorizing {
 public:
  QFuture<corvane::settings::NotificationStatus> AuthorizationStatus() override {
    return QtFuture::makeReadyFuture(corvane::settings::NotificationStatus::kAuthorized);
  }
  QFuture<bool> RequestAuthorization() override { return QtFuture::makeReadyFuture(true); }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane_sheets_screenshot <folder>\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Creates missing parent folders too and accepts one that already exists.
  QDir().mkpath(out);
  // The fake and the clock are declared outside the blocks so that they outlive the sheets holding
  // pointers to them.
  RecordingCommands fake;
  corvane::orvikclient::FakePauseClock clock;
  int rc = 0;

  {
    auto attachments = std::make_shared<PromptAttachments>(&fake);
    std::vector<v1::Project> projects = {
        Parse<v1::Project>(R"(id: "p1" name: "corvane" is_git: true path: "/home/someone/src/corvane")"),
        Parse<v1::Project>(R"(id: "p2" name: "site" is_git: true path: "/home/someone/src/site")")};
    auto model = std::make_shared<CreationModel>(projects[0], std::vector<v1::Workspace>{}, attachments);
    NewWorkspaceSheet sheet(model, {.projects = projects, .commands = &fake, .clock = &clock});
    sheet.show();
    fake.Answer(Last(fake, "SuggestSlug"), std::string("fix-login"));
    fake.Answer(Last(fake, "ListBranches"),
                Parse<v1::ListBranchesResponse>(R"(local { name: "main" is_default: true } remote { name: "origin/main" })"));
    fake.Answer(Last(fake, "ListAgents"),
                Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } agents { name: "codex" } default_agent: "claude")"));
    model->SetPrompt("Fix the login redirect loop and add a test for it.");
    // Ends the pause after typing by hand. Only then is PreviewWorkspace issued, which the next
    // step looks up.
    clock.Fire();
    // One problem carries a suggestion and the other a workspace id, so the picture shows both
    // kinds.
    fake.Answer(Last(fake, "PreviewWorkspace"), Parse<v1::PreviewWorkspaceResponse>(R"(
        slug: "fix-login" branch: "fix-login" base: "origin/mian" base_on_origin: true fetch_default: true default_agent: "claude"
        problems { field: "base" code: "BASE_NOT_FOUND" message: "The base origin/mian was not found" suggestion: "origin/main" }
        problems { field: "name" code: "NAME_TAKEN" message: "A workspace named fix-login already exists" workspace_id: "w1" })"));
    model->RequestCreate(&fake);  // touched: every problem shows
    sheet.SetOptionsExpanded(true);
    if (!Save(sheet, out + "/new-workspace-sheet.png")) rc = 1;
  }
  {
    QTemporaryDir dir;
    // Writes a flat picture to the temporary folder and returns its path; the suffix of the name
    // selects the format.
    auto image = [&](const QString& name, QColor colour) {
      QImage picture(320, 200, QImage::Format_RGB32);
      picture.fill(colour);
      QString path = dir.filePath(name);
      picture.save(path);
      return path;
    };
    QFile notes(dir.filePath("notes.md"));
    notes.open(QIODevice::WriteOnly);
    notes.write(QByteArray(2300, 'x'));
    // Closing flushes the 2300 bytes, so the chip finds the full size on disk.
    notes.close();
    auto attachments = std::make_shared<PromptAttachments>(&fake);
    SessionCreationModel model(
        Parse<v1::Workspace>(R"(id: "w1" name: "fix-login" title: "Fix login" status: WORKSPACE_STATUS_READY)"), true,
        attachments, nullptr);
    NewSessionSheet sheet(&model, &fake, {});
    sheet.show();
    fake.Answer(Last(fake, "ListAgents"),
                Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } default_agent: "claude")"));
    // Five items in one Add: two pictures, a file, a folder and one that fails for its size.
    attachments->Add({DropItem::Path(image("screen.png", QColor(40, 120, 200))),
                      DropItem::Path(image("error.png", QColor(200, 80, 60))), DropItem::Path(notes.fileName()),
                      DropItem::Path(dir.path()), DropItem::TooLarge("dump.bin")});
    (void)QTest::qWaitFor([&] {
      // Waits up to ten seconds for both pictures to be recognised as images. The result is
      // ignored, so a timeout still yields a picture.
      int images = 0;
      for (const auto& i : attachments->items()) images += i.kind == PromptAttachments::Item::Kind::kImage;
      return images == 2;
    }, 10000);
    model.SetPrompt("Why does the login page redirect twice?");
    sheet.composer()->editor()->setPlainText("Why does the login page redirect twice?");
    if (!Save(sheet, out + "/new-session-sheet.png")) rc = 1;
  }
  {
    // Declared in order of dependence: the sheet points to the model and the model to the stub,
    // and they are destroyed in reverse.
    Allowed allowed;
    corvane::settings::NotificationsModel notifications(&allowed);
    WelcomeSheet sheet(&notifications, {});
    sheet.show();
    (void)QTest::qWaitFor([&] { return !sheet.NotificationsText().isEmpty(); }, 5000);
    if (!Save(sheet, out + "/welcome-sheet.png")) rc = 1;
  }
  return rc;
}
