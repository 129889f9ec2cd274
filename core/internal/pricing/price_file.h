// The model price file, in LiteLLM's model-price JSON format: one object
// whose members are model names, each an object with "litellm_provider",
// "mode" and prices in dollars per token ("input_cost_per_token",
// "output_cost_per_token_above_200k_tokens_priority", ...).
//
//   auto kept = pricing::Filter(downloaded);  // Anthropic and OpenAI chat/responses
//   auto table = pricing::Parse(*kept);
//
// Builtin is the table of the copy the program carries.
#ifndef CORVANE_PRICING_PRICE_FILE_H_
#define CORVANE_PRICING_PRICE_FILE_H_

#include <string>
#include <string_view>

#include "core/internal/errs/result.h"
#include "core/internal/pricing/table.h"

namespace corvane::pricing {

// The entries of providers "anthropic" and "openai" in modes "chat" and
// "responses", as one JSON object sorted by model name and indented by four
// spaces, ending in a line feed.
errs::Result<std::string> Filter(std::string_view raw);

// The table of a filtered price file. Entries that do not parse are left
// out; a file with fewer than 3 Anthropic or 3 OpenAI models fails with
// "price file looks incomplete: 2 Anthropic and 50 OpenAI models".
errs::Result<Table> Parse(std::string_view filtered);

// The built-in table, parsed once on first use; empty should it not parse.
const Table& Builtin();

// The built-in price file's text.
std::string_view BuiltinFile();

}  // namespace corvane::pricing

#endif  // CORVANE_PRICING_PRICE_FILE_H_
