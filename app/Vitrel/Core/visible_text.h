// Outside text made safe to show: names, titles, messages and command output
// from the daemon, a repository, an agent or a forge may hold controls, line
// separators and invisible format characters (bidirectional overrides,
// zero-width characters) that would break a label or hide and reorder what
// the reader sees. Each such character becomes a visible symbol or U+FFFD;
// every other character is left as it is.
//
//   VisibleText::Escape("a\x1b[31mb")   == "a\u241b[31mb"
//   VisibleText::EscapeLines("x\r\ny")  == "x\ny"
//
// Pure and stateless, callable from any thread. The character classes are
// ICU's (Unicode 15 in ICU 72).
#ifndef CORVANE_VITREL_CORE_VISIBLE_TEXT_H_
#define CORVANE_VITREL_CORE_VISIBLE_TEXT_H_

#include <string>
#include <string_view>

namespace corvane::vitrel {

class VisibleText {
 public:
  VisibleText() = delete;

  // For one-line texts (names, titles, paths, branch names). Maps every
  // scalar of the UTF-8 text to exactly one scalar, in order:
  //   tab                         stays a tab
  //   U+0000..U+001F (not tab)    the scalar plus U+2400 (control pictures)
  //   U+2028, U+2029              U+2424 SYMBOL FOR NEWLINE
  //   U+007F                      U+2421 SYMBOL FOR DELETE
  //   other controls (C1), Cf     U+FFFD
  //   anything else               unchanged
  // An ill-formed byte reads as U+FFFD. Never fails.
  static std::string Escape(std::string_view text);

  // For texts whose line breaks are meant to stay (messages, script
  // output): a CR LF pair becomes one line feed, line feeds stay, and each
  // line between them is escaped as by Escape, so a lone CR shows as U+240D
  // and does not break the line. Empty lines survive.
  static std::string EscapeLines(std::string_view text);
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_VISIBLE_TEXT_H_
