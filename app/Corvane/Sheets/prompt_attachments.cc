#include "app/Corvane/Sheets/prompt_attachments.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QUrl>

#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/reply.h"
#include "app/Vitrel/Core/visible_text.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::sheets {

namespace v1 = corvane::v1;

namespace {

std::string Visible(std::string_view text) { return vitrel::VisibleText::Escape(text); }

// The last component of a path, trailing slashes aside ("/" for "/").
QString LastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  if (p == "/") return p;
  return p.mid(p.lastIndexOf('/') + 1);
}

QString Uuid(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// A folder made with exactly mode 0700, whatever the umask.
bool MakePrivateFolder(const QString& path) {
  QByteArray p = QFile::encodeName(path);
  if (::mkdir(p.constData(), 0700) != 0) return false;
  return ::chmod(p.constData(), 0700) == 0;
}

// A new file of exactly mode 0600 holding data; never follows or replaces
// what is at path.
bool WritePrivateFile(const QString& path, const QByteArray& data) {
  QByteArray p = QFile::encodeName(path);
  sys::Fd fd(::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  if (::fchmod(fd.get(), 0600) != 0 || sys::WriteAll(fd.get(), std::string_view(data.constData(), data.size()))) {
    fd.reset();
    ::unlink(p.constData());
    return false;
  }
  return true;
}

// The name a preview copy is saved under. The viewer is picked by the
// suffix, and the name came from whoever offered the data: "x.desktop" or
// "run.sh" could be launched rather than shown. So the suffix follows the
// content: a picture or PDF keeps its own kind, anything read as text
// (scripts and desktop entries too) opens as .txt, the rest as .bin.
QString PreviewName(const QString& offered, const QByteArray& data) {
  QMimeType type = QMimeDatabase().mimeTypeForData(data);
  QStringList suffixes;
  if (type.inherits("text/plain")) {
    suffixes = {"txt"};
  } else if (type.name().startsWith("image/") || type.name() == "application/pdf") {
    suffixes = type.suffixes();
  }
  if (suffixes.isEmpty()) suffixes = {"bin"};
  QFileInfo info(offered);
  // Never a name that climbs out of the item's folder.
  bool bare = offered.isEmpty() || offered == "." || offered == ".." || offered == "/";
  QString stem = bare ? QString() : info.completeBaseName();
  if (stem.isEmpty()) stem = "attachment";
  QString name = !bare && suffixes.contains(info.suffix().toLower()) ? offered : stem + "." + suffixes.front();
  // A name the file system cannot hold would fail the copy every time.
  if (QFile::encodeName(name).size() > NAME_MAX) name = "attachment." + suffixes.front();
  return name;
}

}  // namespace

PromptAttachments::PromptAttachments(state::CreationCommands* commands, QObject* parent)
    : QObject(parent), commands_(commands) {}

PromptAttachments::~PromptAttachments() {
  // Waiters resume rather than hang on a list that is gone.
  for (auto& waiter : idle_waiters_) waiter->finish();
  // The sheet may never be hidden (the program quits with it open): the
  // copies of pasted data must not stay behind in the temporary folder.
  RemovePreviews();
}

void PromptAttachments::SetMessage(std::optional<std::string> message) {
  if (message == message_) return;
  message_ = std::move(message);
  Q_EMIT MessageChanged();
}

void PromptAttachments::Add(const std::vector<vitrel::DropItem>& drop) {
  if (!supported_) return;
  SetMessage(std::nullopt);
  bool added = false;
  for (const vitrel::DropItem& d : drop) {
    // A staging call may answer at once, and switch attachments off.
    if (!supported_) break;
    if (d.kind == vitrel::DropItem::Kind::kText) continue;
    if (items_.size() >= kMaxItems) {
      SetMessage("At most " + std::to_string(kMaxItems) + " attachments");
      break;
    }
    Item item;
    item.id = QUuid::createUuid();
    switch (d.kind) {
      case vitrel::DropItem::Kind::kPath: {
        item.name = Visible(LastComponent(d.value).toStdString());
        struct stat st {};
        QByteArray path = QFile::encodeName(d.value);
        bool known = ::stat(path.constData(), &st) == 0;
        item.is_folder = known && S_ISDIR(st.st_mode);
        if (known && !item.is_folder) item.size = static_cast<int64_t>(st.st_size);
        item.state = Item::State::kReferenced;
        item.text = d.value.toStdString();
        preview_sources_[item.id] = PreviewSource{d.value, {}, {}};
        items_.push_back(item);
        // A picture too large to read in whole is never read for one.
        if (vitrel::DropContent::IsImage(d.value) && known && S_ISREG(st.st_mode) &&
            st.st_size <= vitrel::DropContent::kSizeLimit) {
          StartThumbnail(item.id, ThumbnailMaker::Source::File(d.value));
        }
        break;
      }
      case vitrel::DropItem::Kind::kStore:
        item.name = Visible(d.value.toStdString());
        item.size = d.data.size();
        item.state = Item::State::kStaging;
        preview_sources_[item.id] = PreviewSource{{}, d.value, d.data};
        items_.push_back(item);
        if (vitrel::DropContent::IsImage(d.value)) StartThumbnail(item.id, ThumbnailMaker::Source::Data(d.data));
        if (commands_ != nullptr) {
          Stage(item.id, d.value.toStdString(), d.data);
        } else {
          items_.back().state = Item::State::kFailed;
          items_.back().text = "Not connected to orvikd";
        }
        break;
      case vitrel::DropItem::Kind::kTooLarge:
        item.name = Visible(d.value.toStdString());
        item.state = Item::State::kFailed;
        item.text = Visible(d.value.toStdString() + " is larger than 16 MiB");
        items_.push_back(item);
        break;
      case vitrel::DropItem::Kind::kText:
        break;
    }
    added = true;
  }
  if (added) Q_EMIT ItemsChanged();
}

void PromptAttachments::Stage(const QUuid& id, const std::string& name, const QByteArray& data) {
  QPointer<PromptAttachments> self(this);
  state::OnReply(commands_->StageAttachment(name, data.toStdString()),
                 [self, id](errs::Result<state::StagedAttachment> staged) {
                   if (!self) return;
                   if (staged.ok()) {
                     if (self->SetState(id, Item::State::kStaged, staged->id)) self->ReleaseWaiters();
                     return;
                   }
                   const state::DaemonError* daemon = errs::Detail<state::DaemonError>(staged.error());
                   if (daemon != nullptr && daemon->kind == state::DaemonError::Kind::kTooOld) {
                     // The daemon cannot take attachments: off for good.
                     if (!self->supported_) return;
                     self->supported_ = false;
                     self->items_.clear();
                     self->preview_sources_.clear();
                     Q_EMIT self->SupportedChanged();
                     Q_EMIT self->ItemsChanged();
                     self->ReleaseWaiters();
                     return;
                   }
                   if (self->SetState(id, Item::State::kFailed, Visible(staged.error().message()))) {
                     self->ReleaseWaiters();
                   }
                 });
}

bool PromptAttachments::SetState(const QUuid& id, Item::State state, std::string text) {
  for (Item& item : items_) {
    if (item.id != id) continue;
    item.state = state;
    item.text = std::move(text);
    Q_EMIT ItemsChanged();
    return true;
  }
  return false;
}

void PromptAttachments::StartThumbnail(const QUuid& id, ThumbnailMaker::Source source) {
  QPointer<PromptAttachments> self(this);
  ThumbnailMaker::Shared().Make(std::move(source), this, [self, id](QImage picture) {
    if (!self || picture.isNull()) return;
    for (Item& item : self->items_) {
      if (item.id != id) continue;
      item.kind = Item::Kind::kImage;
      item.thumbnail = std::move(picture);
      Q_EMIT self->ItemsChanged();
      return;
    }
  });
}

void PromptAttachments::Remove(const QUuid& id) {
  size_t before = items_.size();
  std::erase_if(items_, [&](const Item& item) { return item.id == id; });
  if (items_.size() == before) return;
  preview_sources_.erase(id);
  if (auto copy = preview_files_.find(id); copy != preview_files_.end()) {
    QFile::remove(copy->second);
    preview_files_.erase(copy);
  }
  SetMessage(std::nullopt);
  Q_EMIT ItemsChanged();
  ReleaseWaiters();
}

bool PromptAttachments::IsBusy() const {
  return std::any_of(items_.begin(), items_.end(), [](const Item& i) { return i.state == Item::State::kStaging; });
}

bool PromptAttachments::BlocksStart() const {
  return std::any_of(items_.begin(), items_.end(), [](const Item& i) { return i.state == Item::State::kFailed; });
}

QFuture<void> PromptAttachments::WaitUntilIdle() {
  if (!IsBusy()) return QtFuture::makeReadyFuture();
  auto waiter = std::make_shared<QPromise<void>>();
  waiter->start();
  idle_waiters_.push_back(waiter);
  return waiter->future();
}

void PromptAttachments::ReleaseWaiters() {
  if (IsBusy()) return;
  std::vector<std::shared_ptr<QPromise<void>>> waiters = std::move(idle_waiters_);
  idle_waiters_.clear();
  for (auto& waiter : waiters) waiter->finish();
}

std::vector<v1::PromptAttachment> PromptAttachments::RequestValue() const {
  std::vector<v1::PromptAttachment> out;
  if (!supported_) return out;
  for (const Item& item : items_) {
    v1::PromptAttachment a;
    if (item.state == Item::State::kStaged) {
      a.set_staged_id(item.text);
    } else if (item.state == Item::State::kReferenced) {
      a.set_path(item.text);
    } else {
      continue;
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<QString> PromptAttachments::PreviewPath(const QUuid& id) {
  auto source = preview_sources_.find(id);
  if (source == preview_sources_.end()) return std::nullopt;
  if (!source->second.path.isEmpty()) return source->second.path;
  if (auto copy = preview_files_.find(id); copy != preview_files_.end()) return copy->second;
  return CopyForPreview(id, source->second);
}

std::optional<QString> PromptAttachments::CopyForPreview(const QUuid& id, const PreviewSource& source) {
  if (!preview_folder_) {
    QString folder = QDir::tempPath() + "/corvane-preview-" + Uuid(QUuid::createUuid());
    if (!MakePrivateFolder(folder)) return std::nullopt;
    preview_folder_ = folder;
  }
  QString dir = *preview_folder_ + "/" + Uuid(id);
  if (!MakePrivateFolder(dir)) return std::nullopt;
  QString file = dir + "/" + PreviewName(LastComponent(source.name), source.data);
  if (!WritePrivateFile(file, source.data)) {
    // Gone again, so that a later ask can try anew.
    ::rmdir(QFile::encodeName(dir).constData());
    return std::nullopt;
  }
  preview_files_[id] = file;
  return file;
}

bool PromptAttachments::OpenPreview(const QUuid& id) {
  std::optional<QString> path = PreviewPath(id);
  return path && QDesktopServices::openUrl(QUrl::fromLocalFile(*path));
}

void PromptAttachments::RemovePreviews() {
  if (preview_folder_) QDir(*preview_folder_).removeRecursively();
  preview_folder_.reset();
  preview_files_.clear();
}

}  // namespace corvane::sheets
