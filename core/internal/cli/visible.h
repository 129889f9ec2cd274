// Escaping of outside text before it reaches a terminal.
//
// Names, messages and output from the daemon, repositories, agents, forges
// and files may hold escape sequences, controls and invisible characters
// that would rewrite the screen or hide what the reader sees. visible makes
// every such character show as an escape, and keeps everything else:
//
//   Visible("a\tb", false)      == "a\\tb"
//   Visible("a\tb", true)       == "a\tb"
//   Visible("\x1b[2J", true)    == "\\x1b[2J"
//   Visible("\xff", false)      == "\\xff"
//   Visible("zero\u200bwidth", true) == "zero\\u200bwidth"
#ifndef CORVANE_CLI_VISIBLE_H_
#define CORVANE_CLI_VISIBLE_H_

#include <string>
#include <string_view>

namespace corvane::cli {

// text made safe to print. With keepWhitespace, line feeds and tabs pass
// (messages); without, they print as \n and \t (table cells, one-line
// fields). Other controls print as \xHH (below U+0080) or \uHHHH (C1,
// U+2028, U+2029), format characters (zero-width spaces and joiners,
// directional marks, the byte order mark, the soft hyphen) as \u and at
// least four hex digits, and each byte of invalid UTF-8 as \xHH.
std::string Visible(std::string_view text, bool keepWhitespace);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_VISIBLE_H_
