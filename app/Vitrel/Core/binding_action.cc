/*
 * Turns the text of a key binding into a checked name and parameter, and back into text. Parse
 * looks the name up in one constant table, and the row found decides whether a parameter is
 * refused, required or optional and which values pass. ToLayoutAction then works from the name
 * alone and relies on Parse having checked the parameter. A new action therefore needs a row in
 * the table, and a branch in ToLayoutAction if the application is to carry it out.
 */
#include "app/Vitrel/Core/binding_action.h"

#include <charconv>
#include <initializer_list>

#include "core/internal/errs/error.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::vitrel {
namespace {

// The kinds differ in what a colon means. kNone refuses even an empty parameter ("select_all:"),
// while kOptional and kText also pass with no colon at all.
enum class Param { kNone, kOptional, kChoice, kText, kTabNumber };

struct Spec {
  std::string_view name;
  Param param;
  // Refers to its elements without owning them. The rows are initialized in place at namespace
  // scope, which keeps those elements alive as long as the table.
  std::initializer_list<std::string_view> choices;
};

const Spec kSpecs[] = {
    {"copy_to_clipboard", Param::kNone, {}},
    {"paste_from_clipboard", Param::kNone, {}},
    {"paste_from_selection", Param::kNone, {}},
    {"select_all", Param::kNone, {}},
    {"start_search", Param::kNone, {}},
    {"end_search", Param::kNone, {}},
    {"search_selection", Param::kNone, {}},
    {"search", Param::kText, {}},
    {"navigate_search", Param::kChoice, {"next", "previous"}},
    {"new_tab", Param::kNone, {}},
    {"close_tab", Param::kOptional, {"this", "other", "right"}},
    {"new_split", Param::kChoice, {"right", "down", "left", "up", "auto"}},
    {"goto_split", Param::kChoice, {"up", "left", "down", "right", "previous", "next"}},
    {"goto_tab", Param::kTabNumber, {}},
    {"previous_tab", Param::kNone, {}},
    {"next_tab", Param::kNone, {}},
    {"last_tab", Param::kNone, {}},
    {"equalize_splits", Param::kNone, {}},
    {"toggle_split_zoom", Param::kNone, {}},
    {"scroll_page_up", Param::kNone, {}},
    {"scroll_page_down", Param::kNone, {}},
    {"scroll_to_top", Param::kNone, {}},
    {"scroll_to_bottom", Param::kNone, {}},
};

const Spec* Find(std::string_view name) {
  for (const Spec& s : kSpecs) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Each number has one spelling: "3" passes, while "03", "3x", "-3" and a value too large for int
// fail. The first character is read last, when a number is known to have been found, so an empty
// string is never indexed.
bool IsTabNumber(std::string_view s) {
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() && n >= 1 && s[0] != '0';
}

std::optional<SplitSide> Side(std::string_view s) {
  if (s == "left") return SplitSide::kLeft;
  if (s == "right") return SplitSide::kRight;
  if (s == "up") return SplitSide::kUp;
  if (s == "down") return SplitSide::kDown;
  return std::nullopt;
}

}  // namespace

errs::Result<BindingAction> BindingAction::Parse(std::string_view text) {
  size_t colon = text.find(':');
  // With no colon the count is npos, which makes the whole text the name. Only the first colon
  // splits, so "search:a:b" looks for "a:b".
  std::string_view name = text.substr(0, colon);
  const Spec* spec = Find(name);
  if (spec == nullptr) return errs::Errorf("unknown action {}", strfmt::QuoteBounded(name));
  BindingAction a{std::string(name), ""};
  if (colon == std::string_view::npos) {
    if (spec->param == Param::kChoice || spec->param == Param::kTabNumber) {
      return errs::Errorf("action {} needs a parameter", strfmt::QuoteBounded(name));
    }
    return a;
  }
  std::string_view param = text.substr(colon + 1);
  switch (spec->param) {
    case Param::kNone: return errs::Errorf("action {} takes no parameter", strfmt::QuoteBounded(name));
    case Param::kText: break;
    case Param::kTabNumber:
      if (!IsTabNumber(param))
        return errs::Errorf("bad parameter {} for {}", strfmt::QuoteBounded(param), strfmt::QuoteBounded(name));
      break;
    // Once a colon is there, an optional parameter is held to its choices as strictly as a
    // required one: "close_tab:" fails, "close_tab" passes.
    case Param::kOptional:
    case Param::kChoice: {
      bool known = false;
      for (std::string_view c : spec->choices) known = known || c == param;
      if (!known)
        return errs::Errorf("bad parameter {} for {}", strfmt::QuoteBounded(param), strfmt::QuoteBounded(name));
      break;
    }
  }
  a.param = std::string(param);
  return a;
}

std::string BindingAction::ToString() const {
  const Spec* spec = Find(name);
  // A text action keeps its colon even when the text is empty. "search" and "search:" parse to
  // equal actions, and both are written "search:".
  if (spec != nullptr && spec->param == Param::kText) return name + ":" + param;
  return param.empty() ? name : name + ":" + param;
}

std::optional<LayoutAction> ToLayoutAction(const BindingAction& a) {
  using K = LayoutAction::Kind;
  using T = TabTarget::Kind;
  if (a.name == "new_tab") return LayoutAction{K::kNewTab, {}, {}};
  if (a.name == "close_tab") {
    if (a.param.empty() || a.param == "this") return LayoutAction{K::kCloseTab, {}, {}};
    return std::nullopt;
  }
  if (a.name == "new_split" || a.name == "goto_split") {
    std::optional<SplitSide> side = Side(a.param);
    // Choices that name no side end here: "auto" for new_split, "previous" and "next" for
    // goto_split.
    if (!side) return std::nullopt;
    return LayoutAction{a.name == "new_split" ? K::kNewSplit : K::kGotoSplit, *side, {}};
  }
  if (a.name == "goto_tab") {
    int n = 0;
    // The result goes unchecked because Parse let only whole numbers from 1 through. The index
    // still counts from 1: "goto_tab:3" gives 3.
    std::from_chars(a.param.data(), a.param.data() + a.param.size(), n);
    return LayoutAction{K::kGotoTab, {}, {T::kIndex, n}};
  }
  if (a.name == "previous_tab") return LayoutAction{K::kGotoTab, {}, {T::kPrevious, 0}};
  if (a.name == "next_tab") return LayoutAction{K::kGotoTab, {}, {T::kNext, 0}};
  if (a.name == "last_tab") return LayoutAction{K::kGotoTab, {}, {T::kLast, 0}};
  if (a.name == "equalize_splits") return LayoutAction{K::kEqualize, {}, {}};
  if (a.name == "toggle_split_zoom") return LayoutAction{K::kToggleZoom, {}, {}};
  return std::nullopt;
}

}  // namespace corvane::vitrel
