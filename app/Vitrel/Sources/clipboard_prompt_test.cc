/*
 * Checks the prompt texts word for word by calling the two static builders with fixed inputs, so
 * no window, clipboard or user is involved. Most checks run through local tables of cases; the
 * size limits get texts built in loops. The expected strings spell out the counts, marks and
 * ellipses, so a change of wording in the builder has to be made here too.
 */
#include "app/Vitrel/Sources/clipboard_prompt.h"

#include <QTest>
#include <string>
#include <vector>

using corvane::vitrel::ClipboardPrompt;
using corvane::vitrel::ClipboardRequest;

namespace {

// Decodes the expected literals as UTF-8, so that quotes, marks and ellipses compare as
// characters, and gives QCOMPARE a QString on both sides.
QString Q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// Qt Test runs each private slot as one test. A failed QCOMPARE leaves the slot at once, so later
// cases of the same table are then not checked.
class ClipboardPromptTest : public QObject {
  Q_OBJECT

 private slots:
  // Titles and buttons of each kind; the paste title counts the pieces
  // between line feeds, the empty one after a final line feed included.
  void TitlesAndButtons() {
    struct Case {
      ClipboardRequest kind;
      std::string text;
      const char* title;
      const char* allow;
      const char* deny;
      bool allow_first;
    };
    const std::vector<Case> cases = {
        {ClipboardRequest::kPaste, "ls", "Paste this text?", "Paste", "Cancel", true},
        {ClipboardRequest::kPaste, "", "Paste this text?", "Paste", "Cancel", true},
        {ClipboardRequest::kPaste, "ls\n", "Paste 2 lines?", "Paste", "Cancel", true},
        {ClipboardRequest::kPaste, "a\nb\n\nc", "Paste 4 lines?", "Paste", "Cancel", true},
        {ClipboardRequest::kProgramRead, "x", "A program in \u201Cbuild\u201D wants to read your clipboard", "Allow",
         "Deny", false},
        {ClipboardRequest::kList, "x", "A program in \u201Cbuild\u201D wants to know whether your clipboard holds text",
         "Allow", "Deny", false},
        {ClipboardRequest::kProgramWrite, "x", "A program in \u201Cbuild\u201D wants to replace your clipboard", "Allow",
         "Deny", false},
    };
    for (const Case& c : cases) {
      ClipboardPrompt p = ClipboardPrompt::For(c.kind, c.text, "build");
      QCOMPARE(p.title, Q(c.title));
      QCOMPARE(p.allow_button, Q(c.allow));
      QCOMPARE(p.deny_button, Q(c.deny));
      QCOMPARE(p.allow_is_default, c.allow_first);
    }
    // A listing's detail is a fixed sentence: the clipboard text passed in must not show up in it.
    QCOMPARE(ClipboardPrompt::For(ClipboardRequest::kList, "secret", "x").detail,
             Q("It learns only whether there is text, not the text itself."));
  }

  void Labels() {
    struct Case {
      std::string label;
      QString want;
    };
    // Exactly at the limit, so it must come back uncut; the case with one more letter loses that
    // letter and gains the ellipsis.
    std::string sixty(60, 'a');
    std::string accents;
    // Each round adds one "é" as two bytes, giving 120 bytes but 60 characters. A limit counted in
    // bytes would cut this label in half.
    for (int i = 0; i < 60; ++i) accents += "\xc3\xa9";
    const std::vector<Case> cases = {
        {"", Q("this pane")},
        {" \t ", Q("this pane")},
        {"\x1b\x07\xe2\x80\xae", Q("this pane")},  // controls and a bidirectional override
        {"  agent \xe2\x80\x8b" "one\n ", Q("agent one")},
        {sixty, QString::fromStdString(sixty)},
        {sixty + "b", QString::fromStdString(sixty) + Q("\u2026")},
        // Characters, not bytes: sixty two-byte letters stay whole.
        {accents, QString(60, QChar(0xe9))},
    };
    for (const Case& c : cases) QCOMPARE(ClipboardPrompt::CleanLabel(c.label), c.want);
    // The fallback name must also reach the titles, not just CleanLabel's own result.
    QCOMPARE(ClipboardPrompt::For(ClipboardRequest::kProgramRead, "x", "").title,
             Q("A program in \u201Cthis pane\u201D wants to read your clipboard"));
  }

  // The preview: counts, escaped lines marked where a line feed followed,
  // runs of blank lines folded, and what is left past the entries.
  void Previews() {
    struct Case {
      std::string text;
      QString want;
    };
    // The folding case has 8 characters and 4 line feeds, hence 5 lines; its middle three are
    // empty, a space and a tab, and become one entry. With a single blank line between "a" and "b"
    // nothing is folded, and the line shows as its mark alone. The last line bears no mark, as no
    // line feed follows it.
    const std::vector<Case> cases = {
        {"hi", Q("It will receive these 2 characters on 1 line:\n\nhi")},
        {"a", Q("It will receive these 1 character on 1 line:\n\na")},
        {"", Q("It will receive these 0 characters on 1 line:\n\n")},
        {"ls\n", Q("It will receive these 3 characters on 1 line:\n\nls\u23CE")},
        {"a\n\n \n\t\nb", Q("It will receive these 8 characters on 5 lines:\n\na\u23CE\n[3 blank lines]\nb")},
        {"a\n\nb", Q("It will receive these 4 characters on 3 lines:\n\na\u23CE\n\u23CE\nb")},
        {"\x1b[31mred\r", Q("It will receive these 9 characters on 1 line:\n\n\u241B[31mred\u240D")},
    };
    for (const Case& c : cases) {
      QCOMPARE(ClipboardPrompt::For(ClipboardRequest::kProgramRead, c.text, "p").detail, c.want);
    }
    QCOMPARE(ClipboardPrompt::For(ClipboardRequest::kProgramWrite, "hi", "p").detail,
             Q("Your clipboard will hold these 2 characters on 1 line:\n\nhi"));

    // Twenty lines: fifteen entries, then the rest counted.
    std::string many;
    // Only 130 characters, well under the preview limit, so the entry limit alone is at work. The
    // final line feed starts no 21st line.
    for (int i = 0; i < 20; ++i) many += "line" + std::to_string(i) + "\n";
    QString detail = ClipboardPrompt::For(ClipboardRequest::kProgramRead, many, "p").detail;
    // Skips the sentence with the counts and the empty string that the double line feed leaves
    // after it.
    QStringList entries = detail.split(QLatin1Char('\n')).mid(2);
    QCOMPARE(entries.size(), 16);
    QCOMPARE(entries[14], Q("line14\u23CE"));
    QCOMPARE(entries[15], Q("\u2026 and 5 more lines"));
  }

  // Past 500 characters only the first 500 are shown, then "…"; the
  // counts are the whole text's.
  void LongTexts() {
    // One line only, so the cut adds the ellipsis but no "more lines" entry.
    std::string text(600, 'x');
    QString detail = ClipboardPrompt::For(ClipboardRequest::kProgramRead, text, "p").detail;
    QCOMPARE(detail, Q("It will receive these 600 characters on 1 line, starting with:\n\n") +
                         QString(500, QLatin1Char('x')) + Q("\u2026"));

    // 50 MB in 1 MB lines: the texts stay small and the counts right.
    std::string huge;
    huge.reserve(50u << 20);
    // Each line is 1048576 bytes with its line feed, which makes 52428800 characters in all.
    for (int i = 0; i < 50; ++i) huge += std::string((1u << 20) - 1, 'y') + "\n";
    ClipboardPrompt read = ClipboardPrompt::For(ClipboardRequest::kProgramRead, huge, "p");
    QVERIFY(read.detail.startsWith(Q("It will receive these 52428800 characters on 50 lines, starting with:\n\n")));
    // The 500-character prefix ends inside the first line, so one line is shown and 50 - 1 = 49
    // are left. The last ellipsis is the one that ends every cut preview.
    QVERIFY(read.detail.endsWith(Q("\u2026 and 49 more lines\u2026")));
    QVERIFY(read.detail.size() < 700);
    ClipboardPrompt paste = ClipboardPrompt::For(ClipboardRequest::kPaste, huge, "p");
    // The 50 line feeds make 51 pieces, where the read preview above says 50 lines.
    QCOMPARE(paste.title, Q("Paste 51 lines?"));
    // A paste shows the bare prefix, without counts or an ellipsis.
    QCOMPARE(paste.detail, QString(500, QLatin1Char('y')));
  }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class.
QTEST_MAIN(ClipboardPromptTest)
#include "clipboard_prompt_test.moc"
