// Fuzzy: how well a typed query matches a text as an ordered, not
// necessarily contiguous, run of its characters. The command palette ranks
// its rows by it.
//
//   Score(u"sw", u"Switch Workspace") == 20   // 13 at the start, 1 + 6 adjacent
//   Score(u"ws", u"Switch Workspace") == 7    // 9 at the word start, 1 - 3 for the gap
//   Score(u"xyz", u"Split Right") == nullopt
//
// Characters are user-perceived ones (extended grapheme clusters). Case is
// ignored for matching, while the bonuses read the text as written: 13 for
// the text's first character, 9 for a word start (after a character that
// is neither letter nor number, or an upper-case one after a lower-case
// one), 1 otherwise; plus 6 for a match right after the previous one, minus
// the skipped characters otherwise, so long gaps score below zero and still
// match. White space in the query is ignored; an empty query scores 0
// against every text. Only the first 200 characters of the text take part.
//
// Pure: no state, no failures, any thread.
#ifndef CORVANE_PALETTE_FUZZY_H_
#define CORVANE_PALETTE_FUZZY_H_

#include <QString>
#include <optional>

namespace corvane::palette {

// Characters of the text past this many never match.
inline constexpr int kFuzzyTextLimit = 200;

// The score of query in text, or none when it does not match.
std::optional<int> Score(const QString& query, const QString& text);

}  // namespace corvane::palette

#endif  // CORVANE_PALETTE_FUZZY_H_
