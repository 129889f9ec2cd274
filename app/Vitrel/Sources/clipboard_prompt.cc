/*
 * Builds the wording of a consent prompt from its arguments alone and keeps no state between
 * calls. For() takes a paste down its own path; the other kinds share their buttons and a title
 * that opens with the cleaned label, and reads and writes add a preview. The preview counts over
 * the whole text, but splits and escapes only its opening part. The helpers in between pass views
 * into the caller's bytes, so a long text is never copied whole.
 */
#include "app/Vitrel/Sources/clipboard_prompt.h"

#include <QChar>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "app/Vitrel/Core/visible_text.h"

namespace corvane::vitrel {
namespace {

constexpr size_t kPreviewChars = 500;
constexpr size_t kLabelChars = 60;
// Signed, like the list size it is compared with. The closing "more lines" entry comes on top of
// these.
constexpr int kMaxEntries = 15;
const QString kEllipsis = QStringLiteral("\u2026");

// False only for UTF-8 continuation bytes (10xxxxxx), so counting the rest counts characters: "é"
// has two bytes and one lead.
bool IsLead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

size_t Chars(std::string_view s) { return static_cast<size_t>(std::count_if(s.begin(), s.end(), IsLead)); }

// The first n characters of s, without copying it.
std::string_view Prefix(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsLead(s[i])) continue;
    // Stops at the first byte of character n + 1, so no multi-byte character is split and the rest
    // of the text is not scanned.
    if (seen == n) return s.substr(0, i);
    ++seen;
  }
  return s;
}

size_t Pieces(std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

// A final line feed ends the last line rather than starting another.
size_t LineCount(std::string_view s) {
  size_t pieces = Pieces(s);
  // Two pieces mean at least one line feed, so back() is not reached for an empty text.
  return pieces >= 2 && s.back() == '\n' ? pieces - 1 : pieces;
}

std::vector<std::string_view> LinesOf(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  for (;;) {
    size_t nl = s.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(from));
      break;
    }
    lines.push_back(s.substr(from, nl - from));
    from = nl + 1;
  }
  // Keeps the size equal to LineCount, which VisibleLines relies on when it subtracts its index
  // from such a count.
  if (lines.size() >= 2 && lines.back().empty()) lines.pop_back();
  return lines;
}

// Tab is named because its Unicode category is control, not space. Carriage return is not a space
// here, so a line holding one is shown escaped instead of folded as blank.
bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || QChar::category(c) == QChar::Separator_Space; }

bool IsBlank(std::string_view line) {
  const QList<uint> chars = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).toUcs4();
  return std::all_of(chars.begin(), chars.end(), [](uint c) { return IsSpace(static_cast<char32_t>(c)); });
}

QString Plural(size_t n, const char* one, const char* many) {
  return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// At most kMaxEntries entries: lines, escaped and marked where a line feed
// followed them, runs of blank lines as one entry, and what is left over.
QString VisibleLines(std::string_view text, size_t total) {
  // Still counts the empty piece after a final line feed, which LinesOf drops. So i + 1 < pieces
  // holds exactly where a line feed followed line i: "ls\n" gets its mark, "hi" does not.
  size_t pieces = Pieces(text);
  std::vector<std::string_view> lines = LinesOf(text);
  QStringList entries;
  size_t i = 0;
  while (i < lines.size() && entries.size() < kMaxEntries) {
    size_t k = 0;
    while (i + k < lines.size() && IsBlank(lines[i + k])) ++k;
    if (k >= 2) {
      entries << QStringLiteral("[%1 blank lines]").arg(k);
      i += k;
      continue;
    }
    QString entry = QString::fromStdString(VisibleText::Escape(lines[i]));
    if (i + 1 < pieces) entry += QStringLiteral("\u23CE");
    entries << entry;
    ++i;
  }
  // total covers the whole text, while text may be a prefix of it: 50 lines cut inside the first
  // leave 49 more.
  if (i < total) entries << QStringLiteral("\u2026 and ") + Plural(total - i, "more line", "more lines");
  return entries.join(QLatin1Char('\n'));
}

QString Preview(std::string_view text, const QString& lead) {
  size_t n = Chars(text);
  size_t m = LineCount(text);
  QString s = lead + QLatin1Char(' ') + Plural(n, "character", "characters") + QStringLiteral(" on ") +
              Plural(m, "line", "lines");
  if (n <= kPreviewChars) return s + QStringLiteral(":\n\n") + VisibleLines(text, m);
  return s + QStringLiteral(", starting with:\n\n") + VisibleLines(Prefix(text, kPreviewChars), m) + kEllipsis;
}

QString FromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QString ClipboardPrompt::CleanLabel(std::string_view label) {
  std::u32string kept;
  for (uint c : FromUtf8(label).toUcs4()) {
    switch (QChar::category(c)) {
      case QChar::Other_Control:
      case QChar::Other_Format:
      case QChar::Separator_Line:
      case QChar::Separator_Paragraph:
        break;
      default:
        kept.push_back(static_cast<char32_t>(c));
    }
  }
  // Trimming must follow the filter, since a dropped character can hide an outer space: "one \n"
  // becomes "one " and only then "one".
  size_t first = 0, last = kept.size();
  while (first < last && IsSpace(kept[first])) ++first;
  while (last > first && IsSpace(kept[last - 1])) --last;
  if (first == last) return QStringLiteral("this pane");
  size_t count = last - first;
  bool cut = count > kLabelChars;
  QString out = QString::fromUcs4(kept.data() + first, static_cast<qsizetype>(cut ? kLabelChars : count));
  return cut ? out + kEllipsis : out;
}

ClipboardPrompt ClipboardPrompt::For(ClipboardRequest kind, std::string_view text, std::string_view label) {
  ClipboardPrompt p;
  if (kind == ClipboardRequest::kPaste) {
    size_t pieces = Pieces(text);
    // Counts pieces, unlike the previews: "ls\n" is 2 lines here and 1 line in a preview.
    p.title = pieces < 2 ? QStringLiteral("Paste this text?") : QStringLiteral("Paste %1 lines?").arg(pieces);
    p.detail = FromUtf8(Prefix(text, kPreviewChars));
    p.allow_button = QStringLiteral("Paste");
    p.deny_button = QStringLiteral("Cancel");
    p.allow_is_default = true;
    return p;
  }
  QString program = QStringLiteral("A program in \u201C") + CleanLabel(label) + QStringLiteral("\u201D wants to ");
  p.allow_button = QStringLiteral("Allow");
  p.deny_button = QStringLiteral("Deny");
  p.allow_is_default = false;
  switch (kind) {
    case ClipboardRequest::kList:
      p.title = program + QStringLiteral("know whether your clipboard holds text");
      p.detail = QStringLiteral("It learns only whether there is text, not the text itself.");
      break;
    case ClipboardRequest::kProgramWrite:
      p.title = program + QStringLiteral("replace your clipboard");
      p.detail = Preview(text, QStringLiteral("Your clipboard will hold these"));
      break;
    // Takes kProgramRead and any other kind without a case above; kPaste has already returned.
    default:
      p.title = program + QStringLiteral("read your clipboard");
      p.detail = Preview(text, QStringLiteral("It will receive these"));
      break;
  }
  return p;
}

}  // namespace corvane::vitrel
