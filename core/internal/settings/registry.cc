/*
 * Builds the single table that ties each settings key to its default text, its validator and,
 * where config.toml may pin it, a function reading the pinned text. The first Registry call builds
 * it and later calls share it unchanged, so a Definition pointer from Lookup stays good until the
 * program exits. Defaults are not run through the validators, so each has to be written in the
 * normal form its validator would return.
 */
#include "core/internal/settings/registry.h"

#include <chrono>

#include "core/internal/settings/validate.h"

namespace corvane::settings {

namespace {

using std::chrono::hours;

std::string BoolText(bool b) { return b ? "true" : "false"; }

const config::Plan* FindPlan(const config::User& u, const std::string& agent) {
  auto it = u.Plans.find(agent);
  return it == u.Plans.end() ? nullptr : &it->second;
}

// The lambda copies agent because it lives on in the static table after this call returns. A plan
// absent from the file reads as empty text.
std::function<std::string(const config::User&)> PlanName(std::string agent) {
  return [agent](const config::User& u) {
    const config::Plan* p = FindPlan(u, agent);
    return p ? p->Name : std::string();
  };
}

// Price may be unset even when the plan exists. FormatPrice turns 200.0 into "200", the same form
// ValidatePlanPrice stores.
std::function<std::string(const config::User&)> PlanPrice(std::string agent) {
  return [agent](const config::User& u) {
    const config::Plan* p = FindPlan(u, agent);
    return p && p->Price ? FormatPrice(*p->Price) : std::string();
  };
}

std::vector<Definition> Build() {
  auto boolean = [](std::string_view v) { return ValidateBool(v); };
  auto bundle_ids = [](std::string_view v) { return ValidateBundleIDs(v); };
  auto plan_name = [](std::string_view v) { return ValidatePlanName(v); };
  auto plan_price = [](std::string_view v) { return ValidatePlanPrice(v); };
  auto max_age = [](std::string_view v) { return ValidateDuration(v, hours(1), hours(720)); };
  auto restore = [words = std::vector<std::string>{"on_open", "ask", "never"}](std::string_view v) {
    return ValidateEnum(v, words);
  };

  // A nullptr in the last column leaves FromFile empty, which New checks before pinning, so such a
  // key stays changeable even when config.toml names it.
  return {
      {"shell_integration", "true", boolean, [](const config::User& u) { return BoolText(u.ShellIntegration); }},
      {"attachment_max_age", clock::FormatDuration(hours(24)), max_age, nullptr},
      {"confirm_busy_close", "true", boolean, nullptr},
      {"terminal_theme", "true", boolean, nullptr},
      {"confirm_clipboard_write", "false", boolean, nullptr},
      {"notifications", "true", boolean, [](const config::User& u) { return BoolText(u.Notifications); }},
      {"open_in_apps", "", bundle_ids, nullptr},
      {"open_in_hidden", "", bundle_ids, nullptr},
      {"plans.claude.name", "", plan_name, PlanName("claude")},
      {"plans.claude.price", "", plan_price, PlanPrice("claude")},
      {"plans.codex.name", "", plan_name, PlanName("codex")},
      {"plans.codex.price", "", plan_price, PlanPrice("codex")},
      {"pricing.auto_update", "true", boolean,
       [](const config::User& u) { return BoolText(u.Pricing.AutoUpdate.value_or(true)); }},
      {"restore_after_restart", "on_open", restore, nullptr},
  };
}

}  // namespace

const std::vector<Definition>& Registry() {
  static const std::vector<Definition> table = Build();
  return table;
}

const Definition* Lookup(std::string_view key) {
  for (const Definition& d : Registry()) {
    if (d.Key == key) return &d;
  }
  return nullptr;
}

}  // namespace corvane::settings
