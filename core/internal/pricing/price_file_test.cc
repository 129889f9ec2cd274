/*
 * Feeds small JSON texts to Filter and Parse and compares the written text, the rates or the error
 * message. Most parsing tests add entries to a base file that already holds just enough models, so
 * the entry under test alone decides the outcome. The last test runs the built-in file through
 * both functions, which ties its exact bytes and a few of its prices to these expectations.
 */
#include "core/internal/pricing/price_file.h"

#include <gtest/gtest.h>

namespace corvane::pricing {
namespace {

// Three Anthropic and three OpenAI models, plus the entries under test.
std::string File(std::string_view extra) {
  // The object is left open so that extra members can follow. Three models per provider are the
  // least Parse accepts, so a rejected extra entry does not make the whole file fail.
  std::string f = R"({
    "a1": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 3e-06, "output_cost_per_token": 1.5e-05},
    "a2": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 5e-06},
    "a3": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 5e-06, "output_cost_per_token": 2.5e-05},
    "o1": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1.25e-06, "output_cost_per_token": 1e-05},
    "o2": {"litellm_provider": "openai", "mode": "responses", "input_cost_per_token": 2e-06, "output_cost_per_token": 8e-06},
    "o3": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-07, "output_cost_per_token": 4e-07})";
  if (!extra.empty()) f += ",\n" + std::string(extra);
  return f + "}";
}

// A failed parse is recorded but does not end the test; the caller then gets an empty table.
Table MustParse(std::string_view extra) {
  auto t = Parse(File(extra));
  EXPECT_TRUE(t.ok()) << t.error();
  return t.ok() ? *t : Table{};
}

// The input lists "z" before "b" to show the sorting. Of the dropped entries, "c" has the wrong
// mode, "d" the wrong provider, "e" and "f" are not objects, "g" names no provider and "h" gives
// it as a number.
TEST(PriceFileTest, FilterKeepsAnthropicAndOpenAIChatAndResponses) {
  auto out = Filter(R"({"z": {"litellm_provider": "openai", "mode": "chat", "x": [1, {"b": 2}]},
    "b": {"litellm_provider": "anthropic", "mode": "responses"},
    "c": {"litellm_provider": "openai", "mode": "embedding"},
    "d": {"litellm_provider": "vertex_ai", "mode": "chat"},
    "e": "text", "f": null, "g": {"mode": "chat"}, "h": {"litellm_provider": 1, "mode": "chat"}})");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, R"({
    "b": {
        "litellm_provider": "anthropic",
        "mode": "responses"
    },
    "z": {
        "litellm_provider": "openai",
        "mode": "chat",
        "x": [
            1,
            {
                "b": 2
            }
        ]
    }
}
)");
  auto null = Filter("null");
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(null.error().message(), "price file: not a JSON object");
  auto bad = Filter("{");
  ASSERT_FALSE(bad.ok());
  // Only the prefix is compared, because the rest of the message is the JSON parser's own text.
  EXPECT_EQ(bad.error().message().rfind("price file: ", 0), 0u);
  EXPECT_FALSE(Parse("[").ok());
}

TEST(PriceFileTest, PriceNamesAndTiers) {
  Table t = MustParse(R"("g": {"litellm_provider": "openai", "mode": "chat",
      "input_cost_per_token": 1e-06, "output_cost_per_token": 2e-06,
      "input_cost_per_token_priority": 2e-06, "output_cost_per_token_priority": 4e-06,
      "input_cost_per_token_above_272k_tokens": 3e-06, "output_cost_per_token_above_272k_tokens": 6e-06,
      "input_cost_per_token_above_272k_tokens_priority": 5e-06, "output_cost_per_token_above_272k_tokens_priority": 9e-06,
      "input_cost_per_token_batches": 1e-07, "input_cost_per_token_above_1m_tokens": 1e-07,
      "cache_read_input_token_cost_flex": null, "output_cost_per_token_flex": 1e-06})");
  const Model& g = t.Models.at("g");
  // The values are input, output, cache read, five-minute and one-hour write. An input of 1 also
  // shows that the "_batches" and "_above_1m_tokens" names were ignored, as their 1e-07 would have
  // given 0.1.
  EXPECT_EQ(static_cast<const Rates&>(g), (Rates{1, 2, 1, 1, 1}));
  ASSERT_TRUE(g.Priority);
  EXPECT_EQ(*g.Priority, (Rates{2, 4, 2, 2, 2}));
  EXPECT_FALSE(g.Flex);  // no flex input price
  // Plain and priority prices above 272k share one tier; the priority bucket does not add a
  // second.
  ASSERT_EQ(g.Tiers.size(), 1u);
  EXPECT_EQ(g.Tiers[0].Above, 272000);
  EXPECT_EQ(g.Tiers[0].Rates, (Rates{3, 6, 3, 3, 3}));
  ASSERT_TRUE(g.Tiers[0].Priority);
  EXPECT_EQ(g.Tiers[0].Priority->Input, 5);
  EXPECT_FALSE(g.Tiers[0].Flex);
}

TEST(PriceFileTest, CacheDefaultsByProvider) {
  Table t = MustParse(R"("x": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 3e-06, "output_cost_per_token": 1.5e-05},
      "y": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 2e-06, "output_cost_per_token": 8e-06, "cache_creation_input_token_cost": 2.5e-06})");
  // Derived from the input price of 3: a tenth for reads, 1.25 times for five-minute writes and
  // twice for one-hour writes.
  EXPECT_EQ(static_cast<const Rates&>(t.Models.at("x")), (Rates{3, 15, 0.3, 3.75, 6}));
  // The given 2.5 sets both write prices, while the read price falls back to the input price of 2.
  EXPECT_EQ(static_cast<const Rates&>(t.Models.at("y")), (Rates{2, 8, 2, 2.5, 2.5}));
}

// Each entry breaks one rule: a rate of 2000 after scaling, a negative rate, a price as text, no
// output price, and then wrong types or ranges in the two nested objects. The multiplier 1001 lies
// just above the limit of 1000.
TEST(PriceFileTest, BadEntriesAreLeftOut) {
  const char* bad[] = {
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 0.002, "output_cost_per_token": 1e-06})",
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": -1e-06, "output_cost_per_token": 1e-06})",
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": "1", "output_cost_per_token": 1e-06})",
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06})",
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06, "provider_specific_entry": "fast"})",
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06, "provider_specific_entry": {"fast": "2"}})",
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06, "provider_specific_entry": {"us": 1001}})",
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06, "search_context_cost_per_query": 1})",
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06, "search_context_cost_per_query": {"search_context_size_medium": "a"}})",
  };
  // MustParse also checks that the file as a whole still loads, so the bad entry is lost without
  // harm to its neighbours.
  for (const char* entry : bad) EXPECT_EQ(MustParse(entry).Models.count("x"), 0u) << entry;
  // The counterpart to the list above: a text remark and a null beside valid multipliers are
  // skipped and leave the model in place.
  Table ok = MustParse(
      R"("x": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06,
        "provider_specific_entry": {"fast": 2, "us": 1.1, "note": "text", "eu": null},
        "search_context_cost_per_query": {"search_context_size_medium": 0.0100000004}})");
  const Model& x = ok.Models.at("x");
  EXPECT_EQ(x.Fast, 2);
  EXPECT_EQ(x.Geo, (std::map<std::string, double>{{"us", 1.1}}));
  // 0.0100000004 loses its tail when rounded to six decimals.
  EXPECT_EQ(x.WebSearch, 0.01);
}

TEST(PriceFileTest, ProviderPrefixes) {
  Table only = MustParse(
      R"("anthropic/claude-x": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06})");
  EXPECT_EQ(only.Models.count("claude-x"), 1u);
  EXPECT_EQ(only.Models.count("anthropic/claude-x"), 0u);
  Table both = MustParse(
      R"("anthropic/claude-x": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06},
         "claude-x": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 2e-06, "output_cost_per_token": 2e-06})");
  // An input of 2 can come only from the bare entry; the prefixed one would have given 1.
  EXPECT_EQ(both.Models.at("claude-x").Input, 2);
}

// Fifty models of one provider do not make up for a missing one of the other, since each count is
// checked separately.
TEST(PriceFileTest, IncompleteFiles) {
  std::string two = R"({
    "a1": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06},
    "a2": {"litellm_provider": "anthropic", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06})";
  for (int i = 0; i < 50; ++i) {
    two += ",\"o" + std::to_string(i) +
           R"(": {"litellm_provider": "openai", "mode": "chat", "input_cost_per_token": 1e-06, "output_cost_per_token": 1e-06})";
  }
  auto t = Parse(two + "}");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "price file looks incomplete: 2 Anthropic and 50 OpenAI models");
  // Exactly three models of each provider is the smallest file that passes.
  EXPECT_TRUE(Parse(File("")).ok());
}

// The built-in text must come out of Filter byte for byte, so member order, indentation, number
// format and the final line feed all count. A hand edit that departs from that form fails here, as
// does a change to the prices named below.
TEST(PriceFileTest, BuiltinIsAFilteredFileThatParses) {
  auto again = Filter(BuiltinFile());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, BuiltinFile());
  const Table& t = Builtin();
  // Both calls must return the same object, not two equal tables.
  EXPECT_EQ(&t, &Builtin());
  ASSERT_EQ(t.Models.count("claude-sonnet-4-5"), 1u);
  EXPECT_EQ(static_cast<const Rates&>(t.Models.at("claude-sonnet-4-5")), (Rates{3, 15, 0.3, 3.75, 6}));
  ASSERT_EQ(t.Models.count("gpt-5"), 1u);
  EXPECT_EQ(t.Models.at("gpt-5").Input, 1.25);
  EXPECT_EQ(t.Models.count("gpt-5-codex"), 1u);
}

}  // namespace
}  // namespace corvane::pricing
