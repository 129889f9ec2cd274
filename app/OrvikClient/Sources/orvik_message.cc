/*
 * Picks the last line of a program's error output and strips its prefix.
 */
#include "app/OrvikClient/Sources/orvik_message.h"

#include <QString>
#include <QStringList>

namespace corvane::orvikclient {

std::string OrvikMessage(const QByteArray& stderr_bytes) {
  // Trimming the whole text first keeps a trailing line of spaces from counting as the last.
  QString text = QString::fromUtf8(stderr_bytes).trimmed();
  QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
  if (lines.isEmpty()) return {};
  QString last = lines.last();
  if (last.startsWith(QLatin1String("orvik: "))) last.remove(0, 7);
  return last.toStdString();
}

}  // namespace corvane::orvikclient
