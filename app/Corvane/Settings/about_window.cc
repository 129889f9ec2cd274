/*
 * Shows the application's name, version, commit and links, and a daemon row when there is
 * something to say about the daemon. The constructor builds the widgets once; Refresh then fills
 * the changing labels from a new AboutDetails, at the end of construction and again whenever the
 * watch signals Changed. Links are opened through the callback given to the constructor. The
 * window is centred only the first time it is shown.
 */
#include "app/Corvane/Settings/about_window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QVBoxLayout>

#include "app/Corvane/Window/front_window.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::settings {

namespace {

// Not set on the window itself: the name label's minimum of 320 - 48 = 272 plus the two side
// margins of 24 gives it, and longer text can widen the window.
constexpr int kWidth = 320;
const QColor kOrange(0xff, 0x95, 0x00);

// The scale applies to the application's default font, not the parent's: with a 13 point default,
// 20.0 / 13.0 gives 20 points. Plain text format keeps markup in a version string from being
// rendered.
QLabel* Line(QWidget* parent, double scale, QPalette::ColorRole role) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = label->font();
  font.setPointSizeF(QFont().pointSizeF() * scale);
  label->setFont(font);
  label->setForegroundRole(role);
  return label;
}

QPushButton* LinkButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
  return button;
}

}  // namespace

AboutDetails::AboutDetails(const VersionInfo& info, const std::optional<std::string>& daemon_version)
    : name(AppVersion::Name(info)),
      version("Version " + AppVersion::Text(info)),
      commit(AppVersion::DistinctCommit(info)) {
  // A missing version is itself worth showing, and returning here keeps the comparison below from
  // reading an empty optional.
  if (!daemon_version) {
    daemon = "Daemon not connected";
    return;
  }
  // The daemon reports the commit of its build: a daemon of this build
  // says nothing, one of any other is named.
  if (*daemon_version != AppVersion::Commit(info)) daemon = "Daemon " + vitrel::VisibleText::Escape(*daemon_version);
}

// The watch must not be null, since the constructor connects to it and reads its version through
// Refresh. The body uses info_ because info has been moved from.
AboutWindow::AboutWindow(DaemonVersionWatch* daemon, VersionInfo info, OpenUrl open_url, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      watch_(daemon),
      info_(std::move(info)),
      open_url_(std::move(open_url)) {
  setWindowTitle(QStringLiteral("About ") + QString::fromStdString(AppVersion::Name(info_)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 36, 24, 24);
  column->setSpacing(0);
  // Keeps the window at the layout's size hint, so it can't be resized by hand and shrinks or
  // grows as the commit and daemon rows are hidden or shown.
  column->setSizeConstraint(QLayout::SetFixedSize);

  auto* icon = new QLabel(this);
  // The desktop theme's icon wins; the built-in resource is the fallback.
  QIcon image = QIcon::fromTheme(QStringLiteral("corvane"), QIcon(QStringLiteral(":/corvane/corvane.svg")));
  icon->setPixmap(image.pixmap(104, 104));
  icon->setFixedSize(104, 104);
  column->addWidget(icon, 0, Qt::AlignHCenter);

  auto* name = Line(this, 20.0 / 13.0, QPalette::WindowText);
  // Copied from the label so that the scaled size is kept when only the weight changes.
  QFont bold = name->font();
  bold.setWeight(QFont::DemiBold);
  name->setFont(bold);
  name->setText(QString::fromStdString(AppVersion::Name(info_)));
  name->setMinimumWidth(kWidth - 48);  // the window's width, less its margins
  column->addSpacing(16);
  column->addWidget(name);

  column->addSpacing(3);
  version_ = Line(this, 11.0 / 13.0, QPalette::PlaceholderText);
  column->addWidget(version_);
  column->addSpacing(3);
  commit_ = Line(this, 10.0 / 13.0, QPalette::PlaceholderText);
  QFont mono = commit_->font();
  mono.setFamily(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  commit_->setFont(mono);
  column->addWidget(commit_);

  daemon_row_ = new QWidget(this);
  auto* row = new QHBoxLayout(daemon_row_);
  // The gap of 3 above is part of the row, so it goes away when the row is hidden; spacing added
  // to the column would stay.
  row->setContentsMargins(0, 3, 0, 0);
  row->setSpacing(5);
  auto* dot = new QLabel(daemon_row_);
  dot->setFixedSize(6, 6);
  // A radius of 3 is half the 6 pixel side, which makes the square a circle.
  dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(kOrange.name()));
  row->addWidget(dot, 0, Qt::AlignVCenter);
  daemon_ = Line(daemon_row_, 10.0 / 13.0, QPalette::PlaceholderText);
  row->addWidget(daemon_);
  column->addWidget(daemon_row_, 0, Qt::AlignHCenter);

  auto* links = new QHBoxLayout();
  links->setSpacing(14);
  QPushButton* website = LinkButton(QStringLiteral("Website"), this);
  QPushButton* notes = LinkButton(QStringLiteral("Release Notes"), this);
  QPushButton* licenses = LinkButton(QStringLiteral("Licenses"), this);
  links->addWidget(website);
  links->addWidget(notes);
  links->addWidget(licenses);
  column->addSpacing(20);
  column->addLayout(links);
  column->setAlignment(links, Qt::AlignHCenter);

  connect(website, &QPushButton::clicked, this, [this] { open_url_(QUrl(QString::fromLatin1(kWebsite))); });
  connect(notes, &QPushButton::clicked, this, [this] { open_url_(QUrl(QString::fromLatin1(kChangelog))); });
  connect(licenses, &QPushButton::clicked, this, [this] {
    QString path = LicensesPath();
    // Checked at each click; without the file the click does nothing.
    if (QFileInfo(path).isFile()) open_url_(QUrl::fromLocalFile(path));
  });
  connect(watch_, &DaemonVersionWatch::Changed, this, &AboutWindow::Refresh);
  // Changed reports only later changes, so the first fill is done here, once all the labels exist.
  Refresh();
}

void AboutWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Centred at the size it first shows with, before it is mapped.
  if (placed_) return;
  // Later shows leave the window where the user has moved it.
  placed_ = true;
  adjustSize();
  window::CentreOnScreen(this);
}

void AboutWindow::Present() { window::ShowInFront(this); }

QString AboutWindow::LicensesPath() {
  // Relative to the program, not the working directory: run from /opt/x/bin, it looks in
  // /opt/x/share/corvane.
  return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/corvane/THIRD_PARTY_LICENSES"))
      .absoluteFilePath();
}

// Matches the button's whole text exactly, and gives null when no button has it.
QPushButton* AboutWindow::link(const QString& title) const {
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (b->text() == title) return b;
  }
  return nullptr;
}

void AboutWindow::Refresh() {
  AboutDetails details(info_, watch_->version());
  version_->setText(QString::fromStdString(details.version));
  commit_->setText(QString::fromStdString(details.commit.value_or("")));
  // A hidden label takes no room in the layout, so an absent commit leaves no blank line.
  commit_->setHidden(!details.commit);
  daemon_->setText(QString::fromStdString(details.daemon.value_or("")));
  daemon_row_->setHidden(!details.daemon);
}

}  // namespace corvane::settings
