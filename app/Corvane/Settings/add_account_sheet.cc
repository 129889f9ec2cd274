/*
 * Builds a dialog over an AccountsModel and keeps its widgets in step with it. The model holds the
 * token: typing writes it there, and TokenInputChanged brings a changed value back to the field,
 * so the button states are judged from the model's copy. The server text lives only in the dialog
 * and is passed along with each question to the model. Submit starts the add, and its continuation
 * accepts the dialog when the model reports success.
 */
#include "app/Corvane/Settings/add_account_sheet.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/Corvane/Settings/settings_form.h"
#include "app/Corvane/Shortcuts/linux_keys.h"

namespace corvane::settings {

namespace {

// No button answers Return: only the Confirm chord submits.
QPushButton* Button(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

}  // namespace

AddAccountSheet::AddAccountSheet(AccountsModel& model, Mode mode, std::function<void(const QUrl&)> open_url,
                                 QWidget* parent)
    : QDialog(parent), model_(model), mode_(mode), open_url_(std::move(open_url)) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle("Add GitHub Account");
  setFixedWidth(440);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(12);
  // Ties the dialog's size to the layout's size hint, so the sheet grows and shrinks as Refresh
  // shows or hides the error and the checking row.
  stack->setSizeConstraint(QLayout::SetFixedSize);

  auto* title = new QLabel("Add GitHub Account", this);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  stack->addWidget(title);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight);
  if (mode_ == Mode::kToken) {
    form->addRow("Server:", new QLabel(AccountsModel::kPublicHost, this));
  } else {
    server_field_ = new QLineEdit(this);
    server_field_->setAccessibleName("Server");
    server_field_->setPlaceholderText(AccountsModel::kExampleHost);
    server_field_->setFixedWidth(300);
    form->addRow("Server:", server_field_);
  }
  auto* token_column = new QVBoxLayout;
  auto* token_line = new QHBoxLayout;
  token_field_ = new QLineEdit(QString::fromStdString(model_.token_input()), this);
  token_field_->setAccessibleName("Token");
  token_field_->setEchoMode(QLineEdit::Password);
  token_line->addWidget(token_field_);
  generate_ = Button(QString::fromUtf8("Generate\u2026"), this);
  token_line->addWidget(generate_);
  token_column->addLayout(token_line);
  auto* scopes = new QLabel("The token needs these scopes: repo, read:org", this);
  StyleFootnote(scopes);
  token_column->addWidget(scopes);
  form->addRow("Token:", token_column);
  stack->addLayout(form);

  // The forge's words.
  error_ = new QLabel(this);
  // A QLabel guesses at rich text by default; with plain text, markup in a message shows as
  // literal characters.
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  StyleFootnoteError(error_);
  stack->addWidget(error_);

  auto* footer = new QHBoxLayout;
  checking_ = new QWidget(this);
  auto* checking_row = new QHBoxLayout(checking_);
  checking_row->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(checking_);
  // An equal minimum and maximum of zero puts the bar into its busy animation, with no progress
  // value to feed.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(16, 16);
  checking_row->addWidget(spinner);
  auto* checking_text = new QLabel(QString::fromUtf8("Checking the token\u2026"), checking_);
  StyleFootnote(checking_text);
  checking_row->addWidget(checking_text);
  footer->addWidget(checking_);
  footer->addStretch();
  cancel_ = Button("Cancel", this);
  footer->addWidget(cancel_);
  add_ = Button("Add Account", this);
  add_->setToolTip(shortcuts::NativeChord(shortcuts::ShortcutId::kConfirm));
  footer->addWidget(add_);
  stack->addLayout(footer);

  auto* confirm = new QShortcut(shortcuts::KeySequence(shortcuts::ShortcutId::kConfirm), this);
  connect(confirm, &QShortcut::activated, this, [this] {
    // The shortcut belongs to the dialog and fires even while the button is disabled, so the
    // button's state is checked here to keep CanAdd's verdict in force.
    if (add_->isEnabled()) Submit();
  });
  connect(add_, &QPushButton::clicked, this, &AddAccountSheet::Submit);
  connect(cancel_, &QPushButton::clicked, this, &AddAccountSheet::reject);
  connect(generate_, &QPushButton::clicked, this, [this] {
    // The address is worked out again at the click from the current server text. An empty
    // open_url_ is skipped, since calling an empty std::function throws.
    if (auto url = AccountsModel::GenerateURL(server().toStdString()); url && open_url_) {
      open_url_(QUrl(QString::fromStdString(*url)));
    }
  });
  // textEdited reports the user's edits only, not setText, so text coming from the model is not
  // written back to it.
  connect(token_field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.SetTokenInput(text.toStdString()); });
  connect(&model_, &AccountsModel::TokenInputChanged, this, [this] {
    QString text = QString::fromStdString(model_.token_input());
    // While the user types, the model echoes the same text; setting it again would move the cursor
    // to the end in the middle of an edit.
    if (token_field_->text() != text) token_field_->setText(text);
  });
  if (server_field_) connect(server_field_, &QLineEdit::textChanged, this, &AddAccountSheet::Refresh);
  for (auto signal : {&AccountsModel::TokenInputChanged, &AccountsModel::BusyChanged, &AccountsModel::ErrorChanged}) {
    connect(&model_, signal, this, &AddAccountSheet::Refresh);
  }
  // No signal has fired yet, so the first enabled and visible states are set by hand.
  Refresh();
}

// Covers a sheet destroyed without passing through done, for example by its parent. The model is
// held by reference and must outlive the sheet.
AddAccountSheet::~AddAccountSheet() { model_.SetTokenInput(""); }

QString AddAccountSheet::server() const {
  return server_field_ ? server_field_->text() : QString(AccountsModel::kPublicHost);
}

void AddAccountSheet::Refresh() {
  const bool busy = model_.busy();
  generate_->setEnabled(AccountsModel::GenerateURL(server().toStdString()).has_value());
  add_->setEnabled(model_.CanAdd(server().toStdString(), model_.token_input()));
  cancel_->setEnabled(!busy);
  checking_->setVisible(busy);
  error_->setVisible(model_.error().has_value());
  error_->setText(QString::fromStdString(model_.error().value_or("")));
}

void AddAccountSheet::Submit() {
  QPointer<AddAccountSheet> self(this);
  // The add may outlast the dialog, so the continuation holds a QPointer, which turns null on
  // destruction. When added is false the sheet stays open with its input.
  model_.AddAccount(server().toStdString(), model_.token_input()).then([self](bool added) {
    if (self && added) self->accept();
  });
}

// Escape and Cancel: not while an add runs.
void AddAccountSheet::reject() {
  if (model_.busy()) return;
  // Error and notice live in the model and would outlast the dialog. Accepting does not pass
  // through here and leaves both as they are.
  model_.SetError(std::nullopt);
  model_.SetNotice(std::nullopt);
  QDialog::reject();
}

// QDialog's accept and reject both end in done, so this one override empties the token on either
// way out, before the dialog closes.
void AddAccountSheet::done(int result) {
  model_.SetTokenInput("");
  QDialog::done(result);
}

}  // namespace corvane::settings
