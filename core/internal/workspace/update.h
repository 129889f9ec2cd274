// Update: the small edit of a workspace the user makes in place, its pin,
// archive mark and title (Manager::Update).
//
//   auto row = manager.Update(ctx, id, workspace::Update{.Archived = true});
//   if (errs::Is(row.error(), store::ErrLiveSessions)) ...  // stop them first
#ifndef CORVANE_WORKSPACE_UPDATE_H_
#define CORVANE_WORKSPACE_UPDATE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/errs/error.h"

namespace corvane::workspace {

// An absent field leaves the value as it is.
struct Update {
  std::optional<bool> Pinned{};
  std::optional<bool> Archived{};
  std::optional<std::string> Title{};  // empty clears the title
};

// The most characters (code points) of a title.
inline constexpr size_t kMaxTitleChars = 80;

// Checks a workspace title, in this order, each refusal wrapping ErrInvalid:
//   "title is not valid UTF-8"
//   "title has %d characters, at most 80 are allowed"
//   "title must not contain control or invisible formatting characters"
//     (text::Label: no control, line separator or format character but the
//     zero-width joiner and non-joiner, no tag character)
// The empty title is valid.
errs::Error ValidTitle(std::string_view title);

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_UPDATE_H_
