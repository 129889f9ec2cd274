#include "core/internal/github/answer.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/forge/errors.h"
#include "core/internal/github/query.h"
#include "core/internal/jsonx/reader.h"

namespace corvane::github {
namespace {

// A value of the wrong type, thrown inside this file only and turned into
// the caller's "github: decode ...: " error.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const Json& EmptyObject() {
  static const Json empty = Json::object();
  return empty;
}

// The member as an object: an empty one when absent or null.
const Json& Obj(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return EmptyObject();
  if (!it->is_object()) throw DecodeError(std::string("member ") + key + " is not an object");
  return *it;
}

// Whether the member is present and not null.
bool Has(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && !it->is_null();
}

std::string Str(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return "";
  if (!it->is_string()) throw DecodeError(std::string("member ") + key + " is not a string");
  return it->get<std::string>();
}

int64_t Int(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw DecodeError(std::string("member ") + key + " overflows");
    return static_cast<int64_t>(it->get<uint64_t>());
  }
  if (!it->is_number_integer()) throw DecodeError(std::string("member ") + key + " is not an integer");
  return it->get<int64_t>();
}

bool Bool(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw DecodeError(std::string("member ") + key + " is not a boolean");
  return it->get<bool>();
}

std::optional<clock::Time> Time(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw DecodeError(std::string("member ") + key + " is not a time");
  auto t = clock::ParseRFC3339(it->get_ref<const std::string&>());
  if (!t.ok()) throw DecodeError(t.error().message());
  return *t;
}

// The first element of an array member, or null.
const Json& First(const Json& o, const char* key) {
  static const Json null;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return null;
  if (!it->is_array()) throw DecodeError(std::string("member ") + key + " is not an array");
  return it->empty() ? null : it->front();
}

const std::vector<Json>& Array(const Json& o, const char* key, std::vector<Json>& storage) {
  storage.clear();
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return storage;
  if (!it->is_array()) throw DecodeError(std::string("member ") + key + " is not an array");
  storage = it->get<std::vector<Json>>();
  return storage;
}

bool HttpsURL(std::string_view url) {
  if (url.size() < 8) return false;
  std::string head(url.substr(0, 8));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "https://";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

template <typename F>
auto Decode(std::string_view what, F&& f) -> errs::Result<decltype(f())> {
  try {
    return f();
  } catch (const DecodeError& e) {
    return errs::Errorf("github: decode {}: {}", what, e.what());
  } catch (const Json::exception& e) {
    return errs::Errorf("github: decode {}: {}", what, e.what());
  }
}

forge::ChangeState MapState(const std::string& state, bool draft) {
  if (state == "CLOSED") return forge::ChangeState::kClosed;
  if (state == "MERGED") return forge::ChangeState::kMerged;
  return draft ? forge::ChangeState::kDraft : forge::ChangeState::kOpen;
}

forge::ReviewState MapReview(const std::string& decision) {
  if (decision == "APPROVED") return forge::ReviewState::kApproved;
  if (decision == "REVIEW_REQUIRED") return forge::ReviewState::kRequired;
  if (decision == "CHANGES_REQUESTED") return forge::ReviewState::kChangesRequested;
  return forge::ReviewState::kNone;
}

forge::Mergeable MapMergeable(const std::string& status, const std::string& mergeable) {
  if (status == "CLEAN" || status == "UNSTABLE" || status == "HAS_HOOKS") return forge::Mergeable::kYes;
  if (status == "DIRTY") return forge::Mergeable::kConflicts;
  if (status == "BEHIND" || status == "BLOCKED") return forge::Mergeable::kBlocked;
  if (mergeable == "MERGEABLE") return forge::Mergeable::kYes;
  if (mergeable == "CONFLICTING") return forge::Mergeable::kConflicts;
  return forge::Mergeable::kUnknown;
}

forge::ChangeRequest Convert(const Json& node) {
  if (!node.is_object()) throw DecodeError("pull request is not an object");
  forge::ChangeRequest pr;
  pr.number = Int(node, "number");
  std::string url = Str(node, "url");
  if (HttpsURL(url)) pr.url = url;
  pr.title = Str(node, "title");
  pr.state = MapState(Str(node, "state"), Bool(node, "isDraft"));
  pr.draft = pr.state == forge::ChangeState::kDraft;
  pr.review = MapReview(Str(node, "reviewDecision"));
  pr.mergeable = MapMergeable(Str(node, "mergeStateStatus"), Str(node, "mergeable"));
  pr.base_branch = Str(node, "baseRefName");
  pr.head_branch = Str(node, "headRefName");
  pr.head_commit = CommitID(Str(node, "headRefOid"));
  pr.head_owner = Str(Obj(node, "headRepositoryOwner"), "login");
  pr.author = Str(Obj(node, "author"), "login");
  pr.cross_repository = Bool(node, "isCrossRepository");
  pr.additions = Int(node, "additions");
  pr.deletions = Int(node, "deletions");
  pr.opened_at = Time(node, "createdAt").value_or(clock::Time());
  pr.merged_at = Time(node, "mergedAt");
  pr.closed_at = Time(node, "closedAt");
  const Json& commit = First(Obj(node, "commits"), "nodes");
  if (commit.is_object()) {
    const Json& rollup = Obj(Obj(commit, "commit"), "statusCheckRollup");
    std::vector<Json> storage;
    pr.ci = Summarize(Array(Obj(rollup, "contexts"), "nodes", storage));
  } else if (!commit.is_null()) {
    throw DecodeError("commit node is not an object");
  }
  return pr;
}

std::vector<forge::ChangeRequest> ConvertNodes(const Json& nodes) {
  std::vector<forge::ChangeRequest> out;
  if (nodes.is_null()) return out;
  if (!nodes.is_array()) throw DecodeError("nodes is not an array");
  for (const Json& node : nodes) {
    if (node.is_null()) continue;
    forge::ChangeRequest pr = Convert(node);
    if (pr.number != 0) out.push_back(std::move(pr));
  }
  return out;
}

int Rank(forge::CIState s) {
  switch (s) {
    case forge::CIState::kFailing: return 0;
    case forge::CIState::kPending: return 1;
    default: return 2;
  }
}

// "Field 'name' doesn't exist on type": the name, or empty.
std::string MissingFieldName(std::string_view message) {
  static constexpr std::string_view kHead = "Field '";
  static constexpr std::string_view kTail = "' doesn't exist on type";
  for (size_t at = message.find(kHead); at != std::string_view::npos; at = message.find(kHead, at + 1)) {
    size_t i = at + kHead.size();
    size_t j = i;
    while (j < message.size() && ((message[j] >= 'a' && message[j] <= 'z') || (message[j] >= 'A' && message[j] <= 'Z'))) j++;
    if (j > i && message.substr(j, kTail.size()) == kTail) return std::string(message.substr(i, j - i));
  }
  return "";
}

bool OptionalField(const std::string& name) {
  return name == "mergeStateStatus" || name == "reviewDecision" || name == "statusCheckRollup";
}

struct GraphQLError {
  std::string type;
  std::string message;
  Json path;
};

forge::RateLimit RateOf(const Json& data) {
  const Json& rate = Obj(data, "rateLimit");
  return forge::RateLimit{Int(rate, "remaining"), Time(rate, "resetAt").value_or(clock::Time())};
}

}  // namespace

Json DecodeJSON(std::string_view text) {
  jsonx::Reader guard(text);
  if (!guard.Value() || !guard.AtEnd()) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

errs::Error MissingFieldsError(std::vector<std::string> names) {
  std::string text = "github: fields not supported: ";
  for (size_t i = 0; i < names.size(); i++) text += (i ? ", " : "") + names[i];
  return errs::WithDetail(errs::New(text), MissingFields{std::move(names)});
}

const MissingFields* MissingFieldsOf(const errs::Error& err) { return errs::Detail<MissingFields>(err); }

errs::Result<Parsed> ParseResponse(std::string_view body, clock::Time now) {
  Json doc = DecodeJSON(body);
  if (doc.is_discarded()) return errs::New("github: decode response: invalid JSON");
  auto envelope = Decode("response", [&] {
    if (!doc.is_object()) throw DecodeError("answer is not an object");
    std::vector<GraphQLError> errors;
    std::vector<Json> storage;
    for (const Json& e : Array(doc, "errors", storage)) {
      if (!e.is_object()) throw DecodeError("error is not an object");
      GraphQLError ge{Str(e, "type"), Str(e, "message"), Json::array()};
      if (Has(e, "path")) {
        if (!e["path"].is_array()) throw DecodeError("error path is not an array");
        ge.path = e["path"];
      }
      errors.push_back(std::move(ge));
    }
    return errors;
  });
  if (!envelope.ok()) return envelope.error();
  const Json& data = doc.contains("data") ? doc["data"] : Json();

  std::vector<std::string> missing;
  for (const GraphQLError& e : *envelope) {
    if (e.type == "FORBIDDEN") {
      const errs::Error& sentinel =
          Lower(e.message).find("saml") != std::string::npos ? forge::ErrOrgNotApproved : forge::ErrMissingPermission;
      return errs::Errorf("{}: {}", sentinel, e.message);
    }
    if (e.type == "RATE_LIMITED") {
      clock::Time until = now.Add(std::chrono::seconds(60));
      try {
        if (data.is_object()) {
          forge::RateLimit rate = RateOf(data);
          if (!rate.reset_at.IsZero()) until = rate.reset_at;
        }
      } catch (const std::exception&) {
      }
      return forge::RateLimited(until);
    }
    std::string name = MissingFieldName(e.message);
    if (!name.empty() && OptionalField(name) && std::find(missing.begin(), missing.end(), name) == missing.end()) {
      missing.push_back(name);
    }
  }
  if (!missing.empty()) return MissingFieldsError(std::move(missing));

  std::set<std::string> voided;
  for (const GraphQLError& e : *envelope) {
    if (e.path.size() >= 2 && e.path[0] == "repository" && e.path[1].is_string()) {
      voided.insert(e.path[1].get<std::string>());
      continue;
    }
    return errs::Errorf("github: graphql error: {}", e.message);
  }

  Parsed parsed;
  if (data.is_null()) return parsed;
  if (!data.is_object()) return errs::New("github: decode data: data is not an object");
  auto rate = Decode("response", [&] { return RateOf(data); });
  if (!rate.ok()) return rate.error();
  parsed.rate = *rate;
  if (Has(data, "repository")) {
    const Json& repo = data["repository"];
    if (!repo.is_object()) return errs::New("github: decode repository: repository is not an object");
    auto head = Decode("repository", [&] {
      const Json& ref = Obj(repo, "defaultBranchRef");
      return std::pair(Str(ref, "name"), Str(Obj(ref, "target"), "oid"));
    });
    if (!head.ok()) return head.error();
    parsed.default_branch = head->first;
    parsed.default_head = head->second;
    for (const auto& [key, value] : repo.items()) {
      if (key != "defaultBranchRef" && !voided.contains(key)) parsed.aliases[key] = value;
    }
  }
  for (const auto& [key, value] : data.items()) {
    if (key != "rateLimit" && key != "repository") parsed.top[key] = value;
  }
  return parsed;
}

errs::Result<forge::ChangeRequest> ChangeRequestOf(const Json& node) {
  return Decode("pull request", [&] { return Convert(node); });
}

errs::Result<std::vector<forge::ChangeRequest>> PullRequestList(const Json& value) {
  return Decode("pull requests", [&] {
    if (value.is_null()) return std::vector<forge::ChangeRequest>();
    if (!value.is_object()) throw DecodeError("pull requests are not an object");
    return ConvertNodes(value.contains("nodes") ? value["nodes"] : Json());
  });
}

errs::Result<forge::OpenList> SearchList(const Json& value) {
  return Decode("search", [&] {
    forge::OpenList list;
    if (value.is_null()) return list;
    if (!value.is_object()) throw DecodeError("search is not an object");
    list.total = Int(value, "issueCount");
    list.items = ConvertNodes(value.contains("nodes") ? value["nodes"] : Json());
    return list;
  });
}

errs::Result<std::optional<forge::ChangeRequest>> PullRequestOne(const Json& value) {
  if (value.is_null()) return std::optional<forge::ChangeRequest>();
  return Decode("pull request", [&] { return std::optional<forge::ChangeRequest>(Convert(value)); });
}

std::optional<forge::Check> CheckState(const Json& node) {
  if (!node.is_object()) return std::nullopt;
  auto text = [&](const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string type = text("__typename");
  forge::Check check;
  std::string url;
  if (type == "CheckRun") {
    check.name = text("name");
    std::string conclusion = text("conclusion");
    if (text("status") != "COMPLETED") {
      check.state = forge::CIState::kPending;
    } else if (conclusion == "SUCCESS" || conclusion == "NEUTRAL" || conclusion == "SKIPPED") {
      check.state = forge::CIState::kPassing;
    } else {
      check.state = forge::CIState::kFailing;
    }
    url = text("detailsUrl");
  } else if (type == "StatusContext") {
    check.name = text("context");
    std::string state = text("state");
    if (state == "PENDING" || state == "EXPECTED") {
      check.state = forge::CIState::kPending;
    } else if (state == "SUCCESS") {
      check.state = forge::CIState::kPassing;
    } else {
      check.state = forge::CIState::kFailing;
    }
    url = text("targetUrl");
  } else {
    return std::nullopt;
  }
  if (HttpsURL(url)) check.url = url;
  return check;
}

forge::CISummary Summarize(const std::vector<Json>& nodes) {
  forge::CISummary sum;
  for (const Json& node : nodes) {
    auto check = CheckState(node);
    if (!check) continue;
    sum.total++;
    if (check->state == forge::CIState::kFailing) {
      sum.failed++;
    } else if (check->state == forge::CIState::kPending) {
      sum.pending++;
    } else {
      sum.passed++;
    }
    sum.checks.push_back(std::move(*check));
  }
  if (sum.failed > 0) {
    sum.state = forge::CIState::kFailing;
  } else if (sum.pending > 0) {
    sum.state = forge::CIState::kPending;
  } else if (sum.total == 0) {
    sum.state = forge::CIState::kNone;
  } else {
    sum.state = forge::CIState::kPassing;
  }
  std::stable_sort(sum.checks.begin(), sum.checks.end(), [](const forge::Check& a, const forge::Check& b) {
    if (Rank(a.state) != Rank(b.state)) return Rank(a.state) < Rank(b.state);
    return a.name < b.name;
  });
  if (sum.checks.size() > 50) sum.checks.resize(50);
  return sum;
}

errs::Result<std::optional<forge::Stack>> ParseStacks(std::string_view body) {
  Json doc = DecodeJSON(body);
  if (doc.is_discarded()) return errs::New("github: decode stacks: invalid JSON");
  return Decode("stacks", [&] {
    if (doc.is_null()) return std::optional<forge::Stack>();
    if (!doc.is_array()) throw DecodeError("stacks are not an array");
    for (const Json& s : doc) {
      if (!s.is_null() && !s.is_object()) throw DecodeError("stack is not an object");
      if (s.is_null() || !Bool(s, "open")) continue;
      forge::Stack stack;
      stack.number = Int(s, "number");
      stack.base = Str(Obj(s, "base"), "ref");
      std::vector<Json> storage;
      for (const Json& pr : Array(s, "pull_requests", storage)) {
        const Json& p = pr.is_null() ? EmptyObject() : pr;
        if (!p.is_object()) throw DecodeError("pull request is not an object");
        forge::StackLayer layer;
        layer.number = Int(p, "number");
        layer.branch = Str(Obj(p, "head"), "ref");
        layer.head_commit = CommitID(Str(Obj(p, "head"), "sha"));
        if (Time(p, "merged_at")) {
          layer.state = forge::ChangeState::kMerged;
        } else if (Str(p, "state") == "closed") {
          layer.state = forge::ChangeState::kClosed;
        } else if (Bool(p, "draft")) {
          layer.state = forge::ChangeState::kDraft;
        } else {
          layer.state = forge::ChangeState::kOpen;
        }
        stack.layers.push_back(std::move(layer));
      }
      return std::optional<forge::Stack>(std::move(stack));
    }
    return std::optional<forge::Stack>();
  });
}

}  // namespace corvane::github
