#include "app/Corvane/Palette/fuzzy.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cstdint>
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

// The folded characters of a text as numbers: a character that folds to
// one code point is that code point; anything longer gets a number of its
// own from keys, shared by query and text.
class Keys {
 public:
  uint32_t Of(const QString& cluster) {
    QString folded = Folded(cluster);
    if (SingleCodePoint(folded)) return FirstCodePoint(folded);
    for (size_t i = 0; i < long_.size(); ++i) {
      if (long_[i] == folded) return kLong | uint32_t(i);
    }
    long_.push_back(folded);
    return kLong | uint32_t(long_.size() - 1);
  }

 private:
  static constexpr uint32_t kLong = 0x80000000u;
  std::vector<QString> long_;
};

// Plain ASCII without carriage returns: every character is a cluster of
// its own, so the text needs no segmenting.
bool PlainAscii(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x80 || c == u'\r') return false;
  }
  return true;
}

uint32_t AsciiLower(char16_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
bool AsciiAlnum(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<int> Score(const QString& query, const QString& text) {
  Keys keys;
  std::vector<uint32_t> q;
  if (PlainAscii(query)) {
    for (QChar c : query) {
      if (!c.isSpace()) q.push_back(AsciiLower(c.unicode()));
    }
  } else {
    for (const QString& c : Clusters(query, -1)) {
      if (!QChar::isSpace(FirstCodePoint(c))) q.push_back(keys.Of(c));
    }
  }
  const size_t m = q.size();
  if (m == 0) return 0;
  // A query longer than the cut text can never match: stop before
  // splitting a long text.
  if (m > static_cast<size_t>(kFuzzyTextLimit)) return std::nullopt;

  std::vector<uint32_t> l;
  std::vector<int> bonus;
  if (PlainAscii(text)) {
    const size_t n = std::min<size_t>(text.size(), kFuzzyTextLimit);
    l.resize(n);
    bonus.resize(n);
    for (size_t i = 0; i < n; ++i) {
      char16_t c = text[qsizetype(i)].unicode();
      l[i] = AsciiLower(c);
      if (i == 0) {
        bonus[i] = kFirstBonus;
        continue;
      }
      char16_t before = text[qsizetype(i - 1)].unicode();
      bool hump = before >= 'a' && before <= 'z' && c >= 'A' && c <= 'Z';
      bonus[i] = !AsciiAlnum(before) || hump ? kWordBonus : kPlainBonus;
    }
  } else {
    std::vector<QString> t = Clusters(text, kFuzzyTextLimit);
    l.resize(t.size());
    bonus.resize(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      l[i] = keys.Of(t[i]);
      if (i == 0) {
        bonus[i] = kFirstBonus;
      } else if (!LetterOrNumber(t[i - 1]) || (Lower(t[i - 1]) && Upper(t[i]))) {
        bonus[i] = kWordBonus;
      } else {
        bonus[i] = kPlainBonus;
      }
    }
  }
  const size_t n = l.size();
  if (n < m) return std::nullopt;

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
