#include "app/Corvane/Palette/fuzzy.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

namespace corvane::palette {
namespace {

constexpr int kFirstBonus = 13;
constexpr int kWordBonus = 9;
constexpr int kPlainBonus = 1;
constexpr int kAdjacentBonus = 6;

// The text's grapheme clusters, at most limit of them (limit < 0: all).
std::vector<QString> Clusters(const QString& text, int limit) {
  std::vector<QString> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (limit < 0 || static_cast<int>(out.size()) < limit) {
    qsizetype end = finder.toNextBoundary();
    if (end < 0) break;
    if (end > start) out.push_back(text.mid(start, end - start));
    start = end;
  }
  return out;
}

char32_t FirstCodePoint(const QString& c) {
  if (c.isEmpty()) return 0;
  if (c.size() > 1 && c[0].isHighSurrogate() && c[1].isLowSurrogate())
    return QChar::surrogateToUcs4(c[0], c[1]);
  return c[0].unicode();
}

bool SingleCodePoint(const QString& c) {
  return c.size() == 1 || (c.size() == 2 && c[0].isHighSurrogate() && c[1].isLowSurrogate());
}

bool LetterOrNumber(const QString& c) {
  char32_t cp = FirstCodePoint(c);
  return QChar::isLetter(cp) || QChar::isNumber(cp);
}

bool Cased(const QString& c) { return c.toLower() != c.toUpper(); }

bool Lower(const QString& c) {
  if (SingleCodePoint(c)) return QChar::isLower(FirstCodePoint(c));
  return Cased(c) && c.toLower() == c;
}

bool Upper(const QString& c) {
  if (SingleCodePoint(c)) return QChar::isUpper(FirstCodePoint(c));
  return Cased(c) && c.toUpper() == c;
}

// Lower-cased on its own, its first character, in composed form so that
// canonically equivalent characters compare equal.
QString Folded(const QString& c) {
  QString lower = c.toLower();
  std::vector<QString> first = Clusters(lower, 1);
  QString out = first.empty() ? c : first.front();
  return out.normalized(QString::NormalizationForm_C);
}

}  // namespace

std::optional<int> Score(const QString& query, const QString& text) {
  std::vector<QString> q;
  for (const QString& c : Clusters(query, -1)) {
    if (QChar::isSpace(FirstCodePoint(c))) continue;
    q.push_back(Folded(c));
  }
  const size_t m = q.size();
  if (m == 0) return 0;
  // A query longer than the cut text can never match: stop before
  // splitting a long text.
  if (m > static_cast<size_t>(kFuzzyTextLimit)) return std::nullopt;
  std::vector<QString> t = Clusters(text, kFuzzyTextLimit);
  const size_t n = t.size();
  if (n < m) return std::nullopt;

  std::vector<QString> l(n);
  std::vector<int> bonus(n);
  for (size_t i = 0; i < n; ++i) {
    l[i] = Folded(t[i]);
    if (i == 0) {
      bonus[i] = kFirstBonus;
    } else if (!LetterOrNumber(t[i - 1]) || (Lower(t[i - 1]) && Upper(t[i]))) {
      bonus[i] = kWordBonus;
    } else {
      bonus[i] = kPlainBonus;
    }
  }

  std::vector<std::optional<int>> prev(n), row(n);
  for (size_t j = 0; j < m; ++j) {
    std::fill(row.begin(), row.end(), std::nullopt);
    for (size_t i = j; i < n; ++i) {
      if (l[i] != q[j]) continue;
      if (j == 0) {
        row[i] = bonus[i];
        continue;
      }
      std::optional<int> best;
      for (size_t p = j - 1; p < i; ++p) {
        if (!prev[p]) continue;
        int step = p + 1 == i ? kAdjacentBonus : -static_cast<int>(i - p - 1);
        int s = *prev[p] + bonus[i] + step;
        if (!best || s > *best) best = s;
      }
      row[i] = best;
    }
    std::swap(prev, row);
  }
  std::optional<int> result;
  for (const std::optional<int>& s : prev) {
    if (s && (!result || *s > *result)) result = s;
  }
  return result;
}

}  // namespace corvane::palette
