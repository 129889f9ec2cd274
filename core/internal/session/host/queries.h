// What the host needs to answer terminal queries in order: counting the
// answers a terminal sends, and remembering the colours terminals reported
// so that the host can answer colour queries while none is attached.
//
//   int n = host::AttachAnswers(typed);        // answers among typed bytes
//   colors.Learn(typed);                       // ESC]11;rgb:...ESC\ kept
//   std::string r = colors.Replies(output);    // answers to ESC]11;?BEL
//
// The host (queries.cc) holds its virtual terminal's replies back while
// the active terminal owes answers to queries asked before them, for
// 250 ms at most. Everything here belongs to the host's loop thread.
#ifndef CORVANE_SESSION_HOST_QUERIES_H_
#define CORVANE_SESSION_HOST_QUERIES_H_

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace corvane::session::host {

// How long the host's own replies wait for the active terminal's answers.
inline constexpr auto kAttachAnswerWait = std::chrono::milliseconds(250);

// The answers to awaited queries in a terminal's input: reports of
// colours (OSC 4, 10, 11, 12, 21 with a value), cursor positions (CSI ...R)
// and sizes (CSI 4;..t, 6;..t, 8;..t, 9;..t). A control sequence without
// its final byte ends the count.
int AttachAnswers(std::string_view input);

// The foreground, background and cursor colours (OSC 10, 11, 12) that
// terminals last reported.
class ColorCache {
 public:
  // Keeps every colour reported in a terminal's input.
  void Learn(std::string_view input);
  // Answers, from what was kept, to the queries ESC]10;? ESC]11;? ESC]12;?
  // in output, each ended as its query was. Empty when there is none.
  std::string Replies(std::string_view output) const;

 private:
  std::map<int, std::string> values_;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_QUERIES_H_
