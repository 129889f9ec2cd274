// For tests: whether the labels and tooltips under a widget show a piece of
// outside text as text. A label shows it as text only with Qt::PlainText;
// a tooltip only when it holds the piece escaped (PlainTip), never as is.
//
//   ShownAsText shown = FindShowing(sheet, "<img src=q>");
//   QVERIFY(shown.labels >= 2);
//   QVERIFY2(shown.faults.isEmpty(), qPrintable(shown.faults.join('\n')));
#ifndef CORVANE_STATE_SHOWN_AS_TEXT_TESTING_H_
#define CORVANE_STATE_SHOWN_AS_TEXT_TESTING_H_

#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace corvane::state {

struct ShownAsText {
  int labels = 0;     // labels whose text holds the piece
  int tips = 0;       // widgets whose tooltip holds it, escaped or not
  QStringList faults;  // the labels and tooltips that would read it as markup
};

inline ShownAsText FindShowing(const QWidget* root, const QString& piece) {
  ShownAsText out;
  const QString escaped = piece.toHtmlEscaped();
  QList<const QWidget*> widgets{root};
  for (const QWidget* w : root->findChildren<QWidget*>()) widgets.push_back(w);
  for (const QWidget* w : widgets) {
    const QString where = QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName() + ": ";
    if (auto* label = qobject_cast<const QLabel*>(w); label && label->text().contains(piece)) {
      ++out.labels;
      if (label->textFormat() != Qt::PlainText) out.faults << where + label->text();
    }
    if (w->toolTip().contains(piece)) {
      ++out.tips;
      out.faults << where + "tooltip " + w->toolTip();
    } else if (w->toolTip().contains(escaped)) {
      ++out.tips;
    }
  }
  return out;
}

// What a tooltip shows: Qt reads one that looks like markup as markup.
inline QString TipShown(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument doc;
  doc.setHtml(tip);
  return doc.toPlainText();
}

}  // namespace corvane::state

#endif  // CORVANE_STATE_SHOWN_AS_TEXT_TESTING_H_
