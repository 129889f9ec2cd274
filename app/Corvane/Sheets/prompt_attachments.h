// PromptAttachments: the files and images attached to the prompt of a new
// agent session, in the new-workspace and new-session sheets. Items arrive
// as the terminal widget's drop items: a file that stays where it is is
// referenced by its path; data without a lasting place (a pasted image, a
// file in a temporary folder) is handed to the daemon ahead of the session
// (StageAttachment) and referenced by the staged id it returns.
//
//   auto attachments = std::make_shared<PromptAttachments>(&commands);
//   attachments->Add(DropContent::Items(*mime));
//   OnFinished(attachments->WaitUntilIdle(), [=] { request.attachments = attachments->RequestValue(); });
//
// At most kMaxItems items; content over 16 MiB arrives as a too-large item
// and is never read. A daemon too old to stage switches attachments off for
// the object's life. Images get a thumbnail of at most 128 pixels, decoded
// off the main thread (ThumbnailMaker). Staged data can be previewed from
// a private copy in $TMPDIR/corvane-preview-<UUID> (folders 0700, files
// 0600), named with the suffix of what the data holds, not the one it came
// with. RemovePreviews deletes the copies; the sheet calls it when it goes
// away, and the destructor does.
//
// Main thread only; the commands (may be null) outlive the object. One
// object may pass from one form to another.
#ifndef CORVANE_SHEETS_PROMPT_ATTACHMENTS_H_
#define CORVANE_SHEETS_PROMPT_ATTACHMENTS_H_

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sheets/attachment_source.h"
#include "app/Corvane/Sheets/thumbnail_maker.h"
#include "app/Corvane/State/creation_commands.h"
#include "app/Vitrel/Sources/drop_content.h"

namespace corvane::sheets {

class PromptAttachments : public QObject, public AttachmentSource {
  Q_OBJECT

 public:
  static constexpr size_t kMaxItems = 20;

  struct Item {
    // Every item starts as a file; an image becomes kImage once its
    // thumbnail is made.
    enum class Kind { kFile, kImage };
    // kStaged: text is the staged id; kReferenced: the path; kFailed: why,
    // for the user; kStaging: the data is being handed to the daemon.
    enum class State { kStaged, kReferenced, kFailed, kStaging };

    QUuid id;
    Kind kind = Kind::kFile;
    std::string name;  // made visible (VisibleText)
    std::optional<int64_t> size;
    bool is_folder = false;
    QImage thumbnail;  // kImage
    State state = State::kStaging;
    std::string text;
  };

  explicit PromptAttachments(state::CreationCommands* commands, QObject* parent = nullptr);
  ~PromptAttachments() override;

  const std::vector<Item>& items() const { return items_; }
  // The last refusal: "At most 20 attachments".
  const std::optional<std::string>& message() const { return message_; }
  // False for good once the daemon turned staging down as too old.
  bool supported() const { return supported_; }

  // Appends the items of a drop in order: text is skipped; a path is
  // referenced; data is staged (failed with "Not connected to orvikd"
  // without commands); too-large content fails with "<name> is larger than
  // 16 MiB". Past kMaxItems the rest is left out and message says so.
  // Nothing while attachments are switched off.
  void Add(const std::vector<vitrel::DropItem>& drop);
  // Removes the item with its preview copy; an unknown id changes nothing.
  // A staging call still out for it finds nothing when it answers.
  void Remove(const QUuid& id);

  // Some item is staging.
  bool IsBusy() const;
  bool BlocksStart() const override;
  QFuture<void> WaitUntilIdle() override;
  std::vector<corvane::v1::PromptAttachment> RequestValue() const override;

  // The file a preview of the item shows: the referenced file itself, or a
  // private copy of staged data (the same copy on every ask); none for an
  // unknown item, a too-large one, or when the copy cannot be made (a later
  // ask tries again). A copy is named after the data's own kind: a picture
  // or PDF keeps its suffix or gets its kind's, text becomes .txt, anything
  // else .bin; "attachment" stands in for a name that cannot be used.
  std::optional<QString> PreviewPath(const QUuid& id);
  // Opens PreviewPath with the desktop's default viewer.
  bool OpenPreview(const QUuid& id);
  // Deletes the preview folder and forgets every copy; a later preview
  // makes a new folder.
  void RemovePreviews();
  // The folder of the copies, while there is one.
  const std::optional<QString>& preview_folder() const { return preview_folder_; }

 Q_SIGNALS:
  void ItemsChanged();
  void MessageChanged();
  void SupportedChanged();

 private:
  struct PreviewSource {
    QString path;     // a referenced file
    QString name;     // staged data: its name and bytes
    QByteArray data;
  };

  void SetMessage(std::optional<std::string> message);
  void Stage(const QUuid& id, const std::string& name, const QByteArray& data);
  // Sets the state of the first item with id; false when it is gone.
  bool SetState(const QUuid& id, Item::State state, std::string text);
  void StartThumbnail(const QUuid& id, ThumbnailMaker::Source source);
  void ReleaseWaiters();
  std::optional<QString> CopyForPreview(const QUuid& id, const PreviewSource& source);

  state::CreationCommands* commands_;
  std::vector<Item> items_;
  std::optional<std::string> message_;
  bool supported_ = true;
  std::map<QUuid, PreviewSource> preview_sources_;
  std::map<QUuid, QString> preview_files_;
  std::optional<QString> preview_folder_;
  std::vector<std::shared_ptr<QPromise<void>>> idle_waiters_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_PROMPT_ATTACHMENTS_H_
