/*
 * Turns the text of GitHub answers into forge types. ParseResponse sorts out the GraphQL envelope
 * first and hands back raw JSON per alias; the caller then passes such a value to PullRequestList,
 * SearchList, PullRequestOne or ChangeRequestOf, which share Convert for the node itself.
 * ParseStacks handles the REST stacks answer on its own path. Typed reads go through a Fields
 * object that holds the first fault, and Decode turns that fault into an error once the reading
 * function has returned. CheckState is the exception: it reads check nodes leniently and reports
 * no faults.
 */
#include "core/internal/github/answer.h"

#include <algorithm>
#include <set>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/forge/errors.h"
#include "core/internal/github/query.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::github {
namespace {

// One shared null value with static lifetime, so Obj and First can return a reference even when
// there is nothing to refer to. Reading a member of it gives the empty value again, which lets
// lookups be chained without a check at each level: an author of null reads as the login "".
const Json& Null() {
  static const Json null;
  return null;
}

// Reads members of the expected types. The first value of a wrong type is
// kept as the fault; every read after it gives its empty value, and the
// caller turns the fault into "github: decode <what>: <cause>".
class Fields {
 public:
  bool failed() const { return !cause_.empty(); }
  const std::string& cause() const { return cause_; }
  void Fail(std::string cause) {
    // Only the first cause is stored, because reads after a fault return empty values and any
    // complaint that follows may be a mere consequence of it.
    if (!failed()) cause_ = std::move(cause);
  }

  // The member as an object: an empty one when absent or null.
  const Json& Obj(const Json& o, const char* key) {
    const Json* v = Member(o, key, &Json::IsObject, "an object");
    return v != nullptr ? *v : Null();
  }

  std::string Str(const Json& o, const char* key) {
    const Json* v = Member(o, key, &Json::IsString, "a string");
    return v != nullptr ? v->AsString() : "";
  }

  int64_t Int(const Json& o, const char* key) {
    const Json* v = Member(o, key, &Json::IsInteger, "an integer");
    if (v == nullptr) return 0;
    auto n = v->Int();
    // IsInteger has accepted the value by now, but an integer in JSON may still be too large for
    // int64_t. That becomes a fault and not a clipped number.
    if (!n) Fail(std::string("member ") + key + " overflows");
    return n.value_or(0);
  }

  bool Bool(const Json& o, const char* key) {
    const Json* v = Member(o, key, &Json::IsBool, "a boolean");
    return v != nullptr && v->AsBool();
  }

  std::optional<clock::Time> Time(const Json& o, const char* key) {
    const Json* v = Member(o, key, &Json::IsString, "a time");
    if (v == nullptr) return std::nullopt;
    auto t = clock::ParseRFC3339(v->AsString());
    if (!t.ok()) {
      // The parser's own message becomes the cause, without the member's name. An absent or null
      // time is no fault and gives nullopt just the same, so callers that must tell the two apart
      // look at failed().
      Fail(t.error().message());
      return std::nullopt;
    }
    return *t;
  }

  // The first element of an array member, or null.
  const Json& First(const Json& o, const char* key) {
    const Json* v = Member(o, key, &Json::IsArray, "an array");
    return v == nullptr || v->items().empty() ? Null() : v->items().front();
  }

  // An array member's items; none when absent or null.
  const std::vector<Json>& Array(const Json& o, const char* key) {
    static const std::vector<Json> none;
    const Json* v = Member(o, key, &Json::IsArray, "an array");
    return v != nullptr ? v->items() : none;
  }

 private:
  // The member unless absent, null or (a fault) of another type.
  const Json* Member(const Json& o, const char* key, bool (Json::*is)() const, const char* type) {
    // This check is what makes a fault stick: once one is set, no member is looked up any more,
    // whichever typed reader is called.
    if (failed()) return nullptr;
    const Json* v = o.Get(key);
    if (v == nullptr) return nullptr;
    if (!(v->*is)()) {
      Fail(std::string("member ") + key + " is not " + type);
      return nullptr;
    }
    return v;
  }

  // Empty means no fault, so a cause passed to Fail must have text to count as one.
  std::string cause_;
};

// f(fields) with its fault, if any, as "github: decode <what>: <cause>".
template <typename F>
auto Decode(std::string_view what, F&& f) -> errs::Result<decltype(f(std::declval<Fields&>()))> {
  Fields fields;
  auto out = f(fields);
  if (fields.failed()) return errs::Errorf("github: decode {}: {}", what, fields.cause());
  return out;
}

bool HttpsURL(std::string_view url) {
  return url.size() >= 8 && strfmt::Lower(url.substr(0, 8)) == "https://";
}

// CLOSED and MERGED are tested before the draft flag, so a merged pull request still flagged as a
// draft is kMerged. A state with any other text, the empty one included, counts as open or draft.
forge::ChangeState MapState(const std::string& state, bool draft) {
  if (state == "CLOSED") return forge::ChangeState::kClosed;
  if (state == "MERGED") return forge::ChangeState::kMerged;
  return draft ? forge::ChangeState::kDraft : forge::ChangeState::kOpen;
}

// A null or absent decision arrives as "" and ends up as kNone, as does a value not listed here.
forge::ReviewState MapReview(const std::string& decision) {
  if (decision == "APPROVED") return forge::ReviewState::kApproved;
  if (decision == "REVIEW_REQUIRED") return forge::ReviewState::kRequired;
  if (decision == "CHANGES_REQUESTED") return forge::ReviewState::kChangesRequested;
  return forge::ReviewState::kNone;
}

// The detailed status decides when it is one of the listed values; mergeable is only the fallback.
// BEHIND with MERGEABLE is therefore kBlocked, while DRAFT with CONFLICTING falls through to
// kConflicts. The fallback also serves when mergeStateStatus was left out of the query and reads
// as "".
forge::Mergeable MapMergeable(const std::string& status, const std::string& mergeable) {
  if (status == "CLEAN" || status == "UNSTABLE" || status == "HAS_HOOKS") return forge::Mergeable::kYes;
  if (status == "DIRTY") return forge::Mergeable::kConflicts;
  if (status == "BEHIND" || status == "BLOCKED") return forge::Mergeable::kBlocked;
  if (mergeable == "MERGEABLE") return forge::Mergeable::kYes;
  if (mergeable == "CONFLICTING") return forge::Mergeable::kConflicts;
  return forge::Mergeable::kUnknown;
}

// Reads one pull-request node into a ChangeRequest. It does not stop at a fault, since later reads
// then give empty values; callers must check f before using the result, either directly as
// ConvertNodes does or through Decode.
forge::ChangeRequest Convert(Fields& f, const Json& node) {
  forge::ChangeRequest pr;
  if (!node.IsObject()) {
    f.Fail("pull request is not an object");
    return pr;
  }
  pr.number = f.Int(node, "number");
  std::string url = f.Str(node, "url");
  // A URL with another scheme is left out without failing the node, so pr.url is either empty or
  // https.
  if (HttpsURL(url)) pr.url = url;
  pr.title = f.Str(node, "title");
  // Read into a local before isDraft, because C++ leaves the order of argument evaluation open and
  // the first fault is the one reported. merge_status below is read early for the same reason.
  std::string state = f.Str(node, "state");
  pr.state = MapState(state, f.Bool(node, "isDraft"));
  // Derived from the mapped state and not from isDraft, so the two cannot disagree: a merged pull
  // request has draft false even when isDraft is true.
  pr.draft = pr.state == forge::ChangeState::kDraft;
  pr.review = MapReview(f.Str(node, "reviewDecision"));
  std::string merge_status = f.Str(node, "mergeStateStatus");
  pr.mergeable = MapMergeable(merge_status, f.Str(node, "mergeable"));
  pr.base_branch = f.Str(node, "baseRefName");
  pr.head_branch = f.Str(node, "headRefName");
  pr.head_commit = CommitID(f.Str(node, "headRefOid"));
  pr.head_owner = f.Str(f.Obj(node, "headRepositoryOwner"), "login");
  pr.author = f.Str(f.Obj(node, "author"), "login");
  pr.cross_repository = f.Bool(node, "isCrossRepository");
  pr.additions = f.Int(node, "additions");
  pr.deletions = f.Int(node, "deletions");
  pr.opened_at = f.Time(node, "createdAt").value_or(clock::Time());
  pr.merged_at = f.Time(node, "mergedAt");
  pr.closed_at = f.Time(node, "closedAt");
  // Only the first commit node is used, so the CI summary is right only if the query asks for the
  // one commit that matters. No commits, a null node and an earlier fault all give null here and
  // leave pr.ci at its default.
  const Json& commit = f.First(f.Obj(node, "commits"), "nodes");
  if (commit.IsObject()) {
    const Json& rollup = f.Obj(f.Obj(commit, "commit"), "statusCheckRollup");
    // A commit without a rollup gives an empty list, which Summarize turns into kNone.
    pr.ci = Summarize(f.Array(f.Obj(rollup, "contexts"), "nodes"));
  } else if (!commit.IsNull()) {
    f.Fail("commit node is not an object");
  }
  return pr;
}

// Shared by the lookup and search lists. nodes comes from Find, so it may be a null pointer as
// well as a JSON null; both mean an empty list.
std::vector<forge::ChangeRequest> ConvertNodes(Fields& f, const Json* nodes) {
  std::vector<forge::ChangeRequest> out;
  if (nodes == nullptr || nodes->IsNull()) return out;
  if (!nodes->IsArray()) {
    f.Fail("nodes is not an array");
    return out;
  }
  for (const Json& node : nodes->items()) {
    if (node.IsNull()) continue;
    forge::ChangeRequest pr = Convert(f, node);
    // The fault stays set, so later nodes would read as empty. The partial list goes no further,
    // since Decode discards it.
    if (f.failed()) break;
    // Number 0 is what an absent number reads as, so an empty object such as {} in a search drops
    // out here.
    if (pr.number != 0) out.push_back(std::move(pr));
  }
  return out;
}

// Sort key for Summarize, lowest first: failing, pending, then the rest.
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
  // Tries each place where the head occurs, since an earlier "Field '" in the message may not be
  // followed by a name and the tail. The name may hold ASCII letters only. From "Field 'title'
  // doesn't exist on type 'PullRequest'" it takes "title".
  for (size_t at = message.find(kHead); at != std::string_view::npos; at = message.find(kHead, at + 1)) {
    size_t i = at + kHead.size();
    size_t j = i;
    while (j < message.size() && ((message[j] >= 'a' && message[j] <= 'z') || (message[j] >= 'A' && message[j] <= 'Z'))) j++;
    if (j > i && message.substr(j, kTail.size()) == kTail) return std::string(message.substr(i, j - i));
  }
  return "";
}

// Fields that callers can do without. An unknown field outside this list, such as title, is not
// reported as missing and ends as a plain GraphQL error.
bool OptionalField(const std::string& name) {
  return name == "mergeStateStatus" || name == "reviewDecision" || name == "statusCheckRollup";
}

struct GraphQLError {
  std::string type;
  std::string message;
  // Kept as raw JSON because a GraphQL path mixes names with list indexes; the type of an element
  // is checked where it is used.
  std::vector<Json> path;
};

// Without a rateLimit member this gives remaining 0 and the zero time, so a zero reset_at means
// that no reset time is known.
forge::RateLimit RateOf(Fields& f, const Json& data) {
  const Json& rate = f.Obj(data, "rateLimit");
  int64_t remaining = f.Int(rate, "remaining");
  return forge::RateLimit{remaining, f.Time(rate, "resetAt").value_or(clock::Time())};
}

}  // namespace

errs::Result<Json> DecodeJSON(std::string_view text) { return jsonx::Parse(text); }

errs::Error MissingFieldsError(std::vector<std::string> names) {
  std::string text = "github: fields not supported: ";
  // The text has to be built before names is moved into the detail on the next line.
  for (size_t i = 0; i < names.size(); i++) text += (i ? ", " : "") + names[i];
  return errs::WithDetail(errs::New(text), MissingFields{std::move(names)});
}

const MissingFields* MissingFieldsOf(const errs::Error& err) { return errs::Detail<MissingFields>(err); }

// Goes through the errors twice. The first pass looks for reasons to give up on the whole answer,
// the second sorts the remaining errors into those that cost one alias and those that are fatal.
// Data is decoded only after both, so a FORBIDDEN answer is reported as such even if its data is
// malformed.
errs::Result<Parsed> ParseResponse(std::string_view body, clock::Time now) {
  auto doc = DecodeJSON(body);
  if (!doc.ok()) return errs::New("github: decode response: invalid JSON");
  auto envelope = Decode("response", [&](Fields& f) {
    std::vector<GraphQLError> errors;
    if (!doc->IsObject()) {
      f.Fail("answer is not an object");
      return errors;
    }
    for (const Json& e : f.Array(*doc, "errors")) {
      if (!e.IsObject()) {
        f.Fail("error is not an object");
        break;
      }
      GraphQLError ge;
      ge.type = f.Str(e, "type");
      ge.message = f.Str(e, "message");
      if (const Json* path = e.Get("path")) {
        if (!path->IsArray()) f.Fail("error path is not an array");
        ge.path = path->items();
      }
      errors.push_back(std::move(ge));
    }
    return errors;
  });
  if (!envelope.ok()) return envelope.error();
  const Json* data_member = doc->Find("data");
  // An absent data member and a null one are treated alike from here on.
  const Json& data = data_member != nullptr ? *data_member : Null();

  std::vector<std::string> missing;
  // The first FORBIDDEN or RATE_LIMITED error in list order returns at once, while missing fields
  // are only collected. A FORBIDDEN error that follows a missing-field error therefore still wins.
  for (const GraphQLError& e : *envelope) {
    if (e.type == "FORBIDDEN") {
      // Lowered first, so that a spelling such as "SaML" is found too.
      bool saml = strfmt::Lower(e.message).find("saml") != std::string::npos;
      const errs::Error& sentinel = saml ? forge::ErrOrgNotApproved : forge::ErrMissingPermission;
      return errs::Errorf("{}: {}", sentinel, e.message);
    }
    if (e.type == "RATE_LIMITED") {
      clock::Time until = now.Add(std::chrono::seconds(60));
      if (data.IsObject()) {
        // A Fields of its own, so that a malformed rateLimit does not hide the rate-limit error.
        // The wait then stays at the 60-second fallback.
        Fields f;
        forge::RateLimit rate = RateOf(f, data);
        if (!f.failed() && !rate.reset_at.IsZero()) until = rate.reset_at;
      }
      return forge::RateLimited(until);
    }
    std::string name = MissingFieldName(e.message);
    // Several uses of one field give several errors; the search keeps the name once, at its first
    // position.
    if (!name.empty() && OptionalField(name) && std::find(missing.begin(), missing.end(), name) == missing.end()) {
      missing.push_back(name);
    }
  }
  // Comes before the second pass, which would treat the same errors as fatal because they need not
  // carry an alias path.
  if (!missing.empty()) return MissingFieldsError(std::move(missing));

  std::set<std::string> voided;
  for (const GraphQLError& e : *envelope) {
    // Longer paths match too: an error at repository, n1, title voids all of n1. An error without
    // a path, or at "repository" alone, falls through to the fatal return.
    if (e.path.size() >= 2 && e.path[0].IsString() && e.path[0].AsString() == "repository" && e.path[1].IsString()) {
      voided.insert(e.path[1].AsString());
      continue;
    }
    return errs::Errorf("github: graphql error: {}", e.message);
  }

  Parsed parsed;
  if (data.IsNull()) return parsed;
  if (!data.IsObject()) return errs::New("github: decode data: data is not an object");
  auto rate = Decode("response", [&](Fields& f) { return RateOf(f, data); });
  if (!rate.ok()) return rate.error();
  parsed.rate = *rate;
  // A null repository is skipped like an absent one and leaves the branch, head and aliases empty;
  // any other value that is not an object is an error.
  if (const Json* repo = data.Get("repository")) {
    if (!repo->IsObject()) return errs::New("github: decode repository: repository is not an object");
    auto head = Decode("repository", [&](Fields& f) {
      // When defaultBranchRef is null, both the name and the commit come out empty, with no fault.
      const Json& ref = f.Obj(*repo, "defaultBranchRef");
      std::string name = f.Str(ref, "name");
      return std::pair(name, f.Str(f.Obj(ref, "target"), "oid"));
    });
    if (!head.ok()) return head.error();
    parsed.default_branch = head->first;
    parsed.default_head = head->second;
    for (const auto& [key, value] : repo->members()) {
      // An alias that is null without an error stays in the map, so the list and single decoders
      // have to accept null.
      if (key != "defaultBranchRef" && !voided.contains(key)) parsed.aliases[key] = value;
    }
  }
  for (const auto& [key, value] : data.members()) {
    if (key != "rateLimit" && key != "repository") parsed.top[key] = value;
  }
  return parsed;
}

// Strict where PullRequestOne is lenient: a null node is a fault here.
errs::Result<forge::ChangeRequest> ChangeRequestOf(const Json& node) {
  return Decode("pull request", [&](Fields& f) { return Convert(f, node); });
}

errs::Result<std::vector<forge::ChangeRequest>> PullRequestList(const Json& value) {
  return Decode("pull requests", [&](Fields& f) {
    if (value.IsNull()) return std::vector<forge::ChangeRequest>();
    if (!value.IsObject()) {
      f.Fail("pull requests are not an object");
      return std::vector<forge::ChangeRequest>();
    }
    return ConvertNodes(f, value.Find("nodes"));
  });
}

errs::Result<forge::OpenList> SearchList(const Json& value) {
  return Decode("search", [&](Fields& f) {
    forge::OpenList list;
    if (value.IsNull()) return list;
    if (!value.IsObject()) {
      f.Fail("search is not an object");
      return list;
    }
    // The total is the host's count and is independent of the items, which may be fewer:
    // issueCount 41 can come with a single usable node.
    list.total = f.Int(value, "issueCount");
    list.items = ConvertNodes(f, value.Find("nodes"));
    return list;
  });
}

errs::Result<std::optional<forge::ChangeRequest>> PullRequestOne(const Json& value) {
  // Null is settled before Convert, which would call it a fault. Number 0 is not filtered out
  // here, unlike in the lists.
  if (value.IsNull()) return std::optional<forge::ChangeRequest>();
  return Decode("pull request", [&](Fields& f) { return std::optional<forge::ChangeRequest>(Convert(f, value)); });
}

// Never fails: a node that is no object or has another __typename gives nothing, and a member of
// the wrong type reads as "". Values not listed lean to the cautious side, so a completed run with
// the conclusion CANCELLED, or with none at all, counts as failing.
std::optional<forge::Check> CheckState(const Json& node) {
  if (!node.IsObject()) return std::nullopt;
  auto text = [&](const char* key) {
    const Json* v = node.Find(key);
    return v != nullptr && v->IsString() ? v->AsString() : std::string();
  };
  std::string type = text("__typename");
  forge::Check check;
  std::string url;
  if (type == "CheckRun") {
    check.name = text("name");
    std::string conclusion = text("conclusion");
    // The conclusion matters only once the run is COMPLETED; any other status, a missing one
    // included, is pending.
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

// Counts and overall state cover all recognised checks and are settled before the list is cut to
// 50, so total may exceed checks.size(). One failing check makes the whole failing; otherwise one
// pending check makes it pending.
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
  // Stable, so checks with the same rank and name keep the order of the answer.
  std::stable_sort(sum.checks.begin(), sum.checks.end(), [](const forge::Check& a, const forge::Check& b) {
    if (Rank(a.state) != Rank(b.state)) return Rank(a.state) < Rank(b.state);
    return a.name < b.name;
  });
  // The cut must follow the sort: with 60 checks the ten dropped are the last by rank and name, so
  // failing ones are the last to go.
  if (sum.checks.size() > 50) sum.checks.resize(50);
  return sum;
}

errs::Result<std::optional<forge::Stack>> ParseStacks(std::string_view body) {
  auto doc = DecodeJSON(body);
  if (!doc.ok()) return errs::New("github: decode stacks: invalid JSON");
  return Decode("stacks", [&](Fields& f) -> std::optional<forge::Stack> {
    if (doc->IsNull()) return std::nullopt;
    if (!doc->IsArray()) {
      f.Fail("stacks are not an array");
      return std::nullopt;
    }
    // Stops at the first open stack; entries after it are not even checked for their type.
    for (const Json& s : doc->items()) {
      if (!s.IsNull() && !s.IsObject()) {
        f.Fail("stack is not an object");
        return std::nullopt;
      }
      if (s.IsNull() || !f.Bool(s, "open")) {
        // Bool gives false for a fault as well as for a closed stack, so the two are told apart
        // before skipping on.
        if (f.failed()) return std::nullopt;
        continue;
      }
      forge::Stack stack;
      stack.number = f.Int(s, "number");
      stack.base = f.Str(f.Obj(s, "base"), "ref");
      for (const Json& p : f.Array(s, "pull_requests")) {
        if (!p.IsNull() && !p.IsObject()) {
          f.Fail("pull request is not an object");
          break;
        }
        forge::StackLayer layer;
        layer.number = f.Int(p, "number");
        layer.branch = f.Str(f.Obj(p, "head"), "ref");
        layer.head_commit = CommitID(f.Str(f.Obj(p, "head"), "sha"));
        // The order of these tests matters. A pull request with merged_at set is kMerged even if
        // its state is "closed" and it is a draft, and a closed draft is kClosed. The REST answer
        // writes the state in lower case, unlike the GraphQL one.
        if (f.Time(p, "merged_at")) {
          layer.state = forge::ChangeState::kMerged;
        } else if (f.Str(p, "state") == "closed") {
          layer.state = forge::ChangeState::kClosed;
        } else if (f.Bool(p, "draft")) {
          layer.state = forge::ChangeState::kDraft;
        } else {
          layer.state = forge::ChangeState::kOpen;
        }
        stack.layers.push_back(std::move(layer));
      }
      return stack;
    }
    return std::nullopt;
  });
}

}  // namespace corvane::github
