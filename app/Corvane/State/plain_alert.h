// QMessageBox reads its texts as rich text whenever they look like markup,
// and its informative label opens links itself. Alerts that carry outside
// text (daemon errors, script output, names) call ShowTextsPlain after
// setting their texts, so that such text can neither style the alert nor
// put a link to anywhere in it.
#ifndef CORVANE_STATE_PLAIN_ALERT_H_
#define CORVANE_STATE_PLAIN_ALERT_H_

#include <QLabel>
#include <QMessageBox>

namespace corvane::state {

inline void ShowTextsPlain(QMessageBox* box) {
  box->setTextFormat(Qt::PlainText);
  for (QLabel* label : box->findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse &
                                   ~Qt::LinksAccessibleByKeyboard);
  }
}

}  // namespace corvane::state

#endif  // CORVANE_STATE_PLAIN_ALERT_H_
