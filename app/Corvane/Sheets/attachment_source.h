// AttachmentSource: what the creation models read of a prompt's
// attachments: whether one has failed, when staging is done, and the list
// to send with the request. PromptAttachments is the real one; one object
// may pass from one form to another and outlive the form that made it.
//
//   OnFinished(source->WaitUntilIdle(), [=] { if (!source->BlocksStart()) Send(source->RequestValue()); });
//
// Main thread only.
#ifndef CORVANE_SHEETS_ATTACHMENT_SOURCE_H_
#define CORVANE_SHEETS_ATTACHMENT_SOURCE_H_

#include <QFuture>
#include <vector>

#include "corvane/v1/session.pb.h"

namespace corvane::sheets {

class AttachmentSource {
 public:
  virtual ~AttachmentSource() = default;

  // Some attachment failed: no session may start until it is removed.
  virtual bool BlocksStart() const = 0;
  // Resolves once no attachment is still being staged (at once when none
  // is); never fails.
  virtual QFuture<void> WaitUntilIdle() = 0;
  // The attachments to send, in order: staged ones by staged id, the
  // others by path; failed and still-staging ones left out. Empty when
  // attachments are switched off.
  virtual std::vector<corvane::v1::PromptAttachment> RequestValue() const = 0;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_ATTACHMENT_SOURCE_H_
