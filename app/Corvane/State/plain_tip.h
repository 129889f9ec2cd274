// Qt shows a tooltip as rich text whenever it looks like markup, so a
// branch, file or project name such as "<img src=…>" would change what the
// tooltip shows. PlainTip gives such a text as markup of itself, lines and
// runs of spaces kept; any other text is returned as it is.
//
//   label->setToolTip(PlainTip(QString::fromStdString(branch)));
#ifndef CORVANE_STATE_PLAIN_TIP_H_
#define CORVANE_STATE_PLAIN_TIP_H_

#include <QString>
#include <QTextDocument>

namespace corvane::state {

inline QString PlainTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<qt style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

}  // namespace corvane::state

#endif  // CORVANE_STATE_PLAIN_TIP_H_
