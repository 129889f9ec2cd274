/*
 * Builds one row of widgets from a forge account: a round avatar, and beside it a column with the
 * title line, the subtitle and, where there is one, the status. The static functions turn the
 * account into texts and touch no widgets; the constructor calls them once and puts the results
 * into labels. The avatar starts as initials and is replaced later, when the image future
 * delivers, so that step must cope with the row being gone.
 */
#include "app/Corvane/Settings/account_row.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include "app/Corvane/Settings/settings_form.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::settings {

namespace v1 = corvane::v1;
using vitrel::VisibleText;

namespace {

constexpr int kAvatarSize = 28;

QString Visible(const std::string& text) { return QString::fromStdString(VisibleText::Escape(text)); }

// A new pixmap has undefined content, so it is filled with transparency first; the ellipse then
// clips the drawing and the corners stay see-through.
QPixmap Circle(const QImage& image) {
  QPixmap out(kAvatarSize, kAvatarSize);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addEllipse(0, 0, kAvatarSize, kAvatarSize);
  p.setClipPath(clip);
  p.drawImage(QRect(0, 0, kAvatarSize, kAvatarSize),
              image.scaled(kAvatarSize, kAvatarSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
  return out;
}

}  // namespace

// Gives an empty string when name, login and host are all empty.
QString AccountRow::Title(const v1::ForgeHost& a) {
  for (const std::string* t : {&a.name(), &a.login(), &a.host()}) {
    if (!t->empty()) return Visible(*t);
  }
  return {};
}

// A token account returns early with the host alone, without dot or label; github.com used through
// the CLI gives "github.com · GitHub CLI".
QString AccountRow::Subtitle(const v1::ForgeHost& a) {
  QString label;
  switch (a.method()) {
    case v1::FORGE_METHOD_TOKENS:
      return Visible(a.host());
    case v1::FORGE_METHOD_GH:
      label = "GitHub CLI";
      break;
    case v1::FORGE_METHOD_APP:
      label = "Sign in with GitHub";
      break;
    default:
      label = "None";
  }
  return Visible(a.host()) + QString::fromUtf8(" \u00b7 ") + label;
}

// Only a signed-in token account can go without a line, since StateText has words for every state.
// Both helpers escape the daemon's text themselves, so it is not escaped again here.
std::optional<QString> AccountRow::StatusLine(const v1::ForgeHost& a, AccountsModel::Clock::time_point now) {
  if (a.state() == v1::FORGE_HOST_STATE_OK && a.method() == v1::FORGE_METHOD_TOKENS) {
    std::optional<std::string> expiry = AccountsModel::ExpiryText(a, now);
    if (!expiry) return std::nullopt;
    return QString::fromStdString(*expiry);
  }
  return QString::fromStdString(AccountsModel::StateText(a, now, QTimeZone::systemTimeZone()));
}

AccountRow::AccountRow(const v1::ForgeHost& account, const Avatars& avatars, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 3, 0, 3);
  row->setSpacing(10);

  avatar_ = new QLabel(QString::fromStdString(AccountsModel::Initials(account.login())), this);
  avatar_->setObjectName("avatar");
  avatar_->setFixedSize(kAvatarSize, kAvatarSize);
  avatar_->setAlignment(Qt::AlignCenter);
  // The 14px radius is half of kAvatarSize; the two must change together.
  avatar_->setStyleSheet("QLabel#avatar { border-radius: 14px; background: rgba(128, 128, 128, 64);"
                         " color: palette(placeholder-text); font-size: 12px; font-weight: 500; }");
  row->addWidget(avatar_);

  auto* text = new QVBoxLayout;
  text->setSpacing(1);
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  // What the forge tells of the account is shown as text.
  auto* title = new QLabel(Title(account), this);
  title->setObjectName("title");
  title->setTextFormat(Qt::PlainText);
  line->addWidget(title);
  // Without a name the title already is the login, and two equal texts would show the same thing
  // twice.
  if (!account.name().empty() && !account.login().empty() && account.name() != account.login()) {
    auto* login = new QLabel(Visible(account.login()), this);
    login->setObjectName("login");
    login->setTextFormat(Qt::PlainText);
    StyleFootnote(login);
    line->addWidget(login);
  }
  line->addStretch();
  text->addLayout(line);
  auto* subtitle = new QLabel(Subtitle(account), this);
  subtitle->setObjectName("subtitle");
  subtitle->setTextFormat(Qt::PlainText);
  StyleFootnote(subtitle);
  text->addWidget(subtitle);
  if (std::optional<QString> status = StatusLine(account, AccountsModel::Clock::now())) {
    auto* s = new QLabel(*status, this);
    s->setObjectName("status");
    s->setTextFormat(Qt::PlainText);
    StyleFootnote(s);
    text->addWidget(s);
  }
  row->addLayout(text);
  row->addStretch();

  if (avatars) {
    // The row may be destroyed before the image comes; the guarded pointer is then null and the
    // image is dropped. A null image leaves the initials standing.
    QPointer<AccountRow> self(this);
    avatars(QString::fromStdString(account.avatar_url()), QString::fromStdString(account.host()))
        .then([self](QImage image) {
          if (!self || image.isNull()) return;
          self->avatar_->setText({});
          self->avatar_->setPixmap(Circle(image));
          self->has_image_ = true;
        });
  }
}

}  // namespace corvane::settings
