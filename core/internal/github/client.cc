/*
 * Turns lookups, lists and account requests into calls on the shared Transport and copies the
 * parsed answers into the caller's types. Fetch and ListOpen go through Send, which builds the
 * document from the current drop set and tries once more after a missing-field error; Stacks and
 * FetchAccount make one REST call each. The drop set and the token expiry are the only members
 * that change after construction, and both are touched only under mu_.
 */
#include "core/internal/github/client.h"

#include "core/internal/forge/errors.h"
#include "core/internal/forge/remote.h"
#include "core/internal/github/answer.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::github {
namespace {

// A missing or null viewer and a missing login all end as the empty string and share the "no
// viewer login" error; a member of the wrong type gets a decode error instead.
errs::Result<std::string> ViewerOf(const ctx::Context& ctx, Transport& transport) {
  auto reply = transport.GraphQL(ctx, "query { viewer { login } }", {});
  if (!reply.ok()) return reply.error();
  auto parsed = ParseResponse(reply->body, clock::Now());
  if (!parsed.ok()) return parsed.error();
  auto it = parsed->top.find("viewer");
  std::string login;
  if (it != parsed->top.end() && !it->second.IsNull()) {
    if (!it->second.IsObject()) return errs::New("github: decode viewer: viewer is not an object");
    if (const Json* l = it->second.Get("login")) {
      if (!l->IsString()) return errs::New("github: decode viewer: login is not a string");
      login = l->AsString();
    }
  }
  if (login.empty()) return errs::New("github: response has no viewer login");
  return login;
}

}  // namespace

const Header* HeaderOf(const errs::Error& err) { return errs::Detail<Header>(err); }
errs::Error WithHeader(const errs::Error& err, Header header) { return errs::WithDetail(err, std::move(header)); }

// Inside Client the name Viewer finds the method, so both entry points go through ViewerOf.
errs::Result<std::string> Viewer(const ctx::Context& ctx, Transport& transport) { return ViewerOf(ctx, transport); }

Client::Client(std::shared_ptr<Transport> transport, std::string host)
    : transport_(std::move(transport)), host_(std::move(host)) {}

void Client::NoteHeader(const Header& header) {
  // An answer that names no expiry must not wipe out one learned earlier.
  if (header.token_expires.IsZero()) return;
  std::lock_guard lock(mu_);
  token_expires_ = header.token_expires;
}

void Client::AddDrop(const std::vector<std::string>& names) {
  std::lock_guard lock(mu_);
  drop_.insert(names.begin(), names.end());
}

DropSet Client::Dropped() const {
  std::lock_guard lock(mu_);
  return drop_;
}

clock::Time Client::TokenExpires() const {
  std::lock_guard lock(mu_);
  return token_expires_;
}

errs::Result<Parsed> Client::Send(const ctx::Context& ctx,
                                  const std::function<errs::Result<Document>(const DropSet&)>& build) {
  // At most two passes: the first can loop back only through the continue below, and the second
  // returns whatever it gets. With statusCheckRollup missing, pass 0 sends the full document and
  // fails, AddDrop records the name, and pass 1 builds again without it.
  for (int attempt = 0;; attempt++) {
    auto doc = build(Dropped());
    if (!doc.ok()) return doc.error();
    auto reply = transport_->GraphQL(ctx, doc->text, doc->variables);
    // The expiry is recorded before the answer is judged, so a refused request can still update
    // it.
    if (reply.ok()) {
      NoteHeader(reply->header);
    } else if (const Header* h = HeaderOf(reply.error())) {
      NoteHeader(*h);
    }
    if (!reply.ok()) return reply.error();
    auto parsed = ParseResponse(reply->body, clock::Now());
    if (!parsed.ok()) {
      const MissingFields* missing = MissingFieldsOf(parsed.error());
      if (missing != nullptr && attempt == 0) {
        AddDrop(missing->names);
        continue;
      }
      return parsed.error();
    }
    return parsed;
  }
}

errs::Result<forge::Result> Client::Fetch(const ctx::Context& ctx, const forge::Query& q) {
  auto parsed = Send(ctx, [&](const DropSet& drop) -> errs::Result<Document> { return BuildQuery(drop, q); });
  if (!parsed.ok()) return parsed.error();
  forge::Result result;
  result.default_branch = parsed->default_branch;
  result.default_head = parsed->default_head;
  result.rate = parsed->rate;
  for (const auto& [alias, value] : parsed->aliases) {
    // An alias is a kind letter and an index into the query's own lists: b0 is q.branches[0], n2
    // is q.numbers[2]. An index past the end of its list is skipped, so an alias nobody asked for
    // cannot read beyond the list.
    auto index = ParseAlias(alias);
    if (!index) continue;
    auto position = static_cast<uint64_t>(index->position);
    if (index->kind == 'b' && position < q.branches.size()) {
      auto prs = PullRequestList(value);
      if (!prs.ok()) return prs.error();
      // A branch with no pick, or a number with no pull request, gets no entry in its map rather
      // than an empty one.
      if (auto pick = forge::PickForBranch(*prs, q.head_owner)) result.by_branch[q.branches[position]] = *pick;
    } else if (index->kind == 'n' && position < q.numbers.size()) {
      auto pr = PullRequestOne(value);
      if (!pr.ok()) return pr.error();
      if (pr->has_value()) result.by_number[q.numbers[position]] = **pr;
    }
  }
  return result;
}

errs::Result<forge::OpenLists> Client::ListOpen(const ctx::Context& ctx, const forge::Repo& repo,
                                                const std::string& login) {
  // A bad owner, name or login fails inside the builder, and Send then returns before using the
  // transport.
  auto parsed = Send(ctx, [&](const DropSet& drop) { return BuildListQuery(repo, login, drop); });
  if (!parsed.ok()) return parsed.error();
  forge::OpenLists lists;
  lists.default_branch = parsed->default_branch;
  lists.rate = parsed->rate;
  for (auto [alias, list] : {std::pair{"rr", &lists.review_requested}, std::pair{"mine", &lists.mine},
                             std::pair{"all", &lists.all}}) {
    auto it = parsed->top.find(alias);
    if (it == parsed->top.end()) continue;
    auto read = SearchList(it->second);
    if (!read.ok()) return read.error();
    *list = std::move(*read);
  }
  return lists;
}

errs::Result<std::optional<forge::Stack>> Client::Stacks(const ctx::Context& ctx, const forge::Repo& repo,
                                                         int64_t number) {
  std::string path = "repos/" + strfmt::PercentEncode(repo.owner) + "/" + strfmt::PercentEncode(repo.name) +
                     "/stacks?pull_request=" + std::to_string(number);
  auto reply = transport_->REST(ctx, path);
  if (reply.ok()) {
    NoteHeader(reply->header);
  } else if (const Header* h = HeaderOf(reply.error())) {
    NoteHeader(*h);
  }
  if (!reply.ok()) return reply.error();
  return ParseStacks(reply->body);
}

errs::Result<std::string> Client::Viewer(const ctx::Context& ctx) { return ViewerOf(ctx, *transport_); }

errs::Result<Account> Client::FetchAccount(const ctx::Context& ctx) {
  auto reply = transport_->REST(ctx, "user");
  Header header;
  if (reply.ok()) {
    header = reply->header;
  } else if (const Header* h = HeaderOf(reply.error())) {
    header = *h;
  }
  NoteHeader(header);
  if (!reply.ok()) return reply.error();
  auto doc = DecodeJSON(reply->body);
  if (!doc.ok()) return errs::New("github: decode user: invalid JSON");
  if (!doc->IsObject()) return errs::New("github: decode user: answer is not an object");
  // An absent member reads as empty and a member of another type as nullopt, which lets the check
  // below refuse wrong types while a missing name stays allowed.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const Json* v = doc->Get(key);
    if (v == nullptr) return std::string();
    if (!v->IsString()) return std::nullopt;
    return v->AsString();
  };
  auto login = text("login"), name = text("name"), avatar = text("avatar_url");
  if (!login || !name || !avatar) return errs::New("github: decode user: a member is not a string");
  if (login->empty()) return errs::New("github: response has no user login");
  Account account;
  account.login = *login;
  account.name = *name;
  if (avatar->size() > 7 && avatar->rfind("https://", 0) == 0) account.avatar_url = *avatar;
  account.scopes = header.scopes;
  account.classic_token = header.has_scopes;
  return account;
}

}  // namespace corvane::github
