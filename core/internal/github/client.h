// Client: the GitHub implementation of forge::Forge for one host. It sends
// the documents of query.h through a Transport (gh or HTTPS), reads the
// answers with answer.h, learns which optional fields the host lacks and
// stops asking for them, and remembers the token expiry the host reports.
//
//   github::Client client(std::make_shared<HTTPTransport>(...), "github.com");
//   auto found = client.Fetch(ctx, query);
//   if (forge::RateLimitOf(found.error())) ...
//
// A Client may be used by several threads at once: a lock guards only the
// set of dropped fields and the token expiry, and is never held during a
// request. Each attempt works on its own copy of the drop set. Every error
// of the transport or the parser reaches the caller unchanged.
#ifndef CORVANE_GITHUB_CLIENT_H_
#define CORVANE_GITHUB_CLIENT_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/forge/types.h"
#include "core/internal/github/query.h"

namespace corvane::github {

struct Parsed;  // answer.h

// What a transport learned from the answer's headers; all zero when it has
// none (gh).
struct Header {
  clock::Time token_expires;        // zero when the answer did not say
  std::vector<std::string> scopes;  // OAuth scopes listed for the token
  bool has_scopes = false;          // scopes is not empty
};

// An accepted answer's body with its header. A transport maps failures to
// the sentinels of forge/errors.h; the header is still given with an error
// when the transport had one (Header of the error, below).
struct Reply {
  std::string body;
  Header header;
};

// A failed request's header, attached to its error where the answer had
// one; find it with HeaderOf.
const Header* HeaderOf(const errs::Error& err);
errs::Error WithHeader(const errs::Error& err, Header header);

class Transport {
 public:
  virtual ~Transport() = default;
  // The GraphQL answer of document with its variables (may be empty).
  virtual errs::Result<Reply> GraphQL(const ctx::Context& ctx, const std::string& document,
                                      const Variables& variables) = 0;
  // A GET of path relative to the API root (no leading "/", may carry a
  // query string).
  virtual errs::Result<Reply> REST(const ctx::Context& ctx, const std::string& path) = 0;
};

// The owner of a token.
struct Account {
  std::string login;
  std::string name;                 // display name; may be empty
  std::string avatar_url;           // only when it begins with "https://"
  std::vector<std::string> scopes;  // from the answer's header
  bool classic_token = false;       // the answer listed at least one scope
};

// The login of the credential's user through any transport, before a client
// exists: "github: decode viewer: ...", "github: response has no viewer
// login", or the transport's or parser's error.
errs::Result<std::string> Viewer(const ctx::Context& ctx, Transport& transport);

class Client : public forge::Forge {
 public:
  Client(std::shared_ptr<Transport> transport, std::string host);

  const std::string& host() const { return host_; }

  // Up to two attempts: a host that lacks an optional field costs one
  // failed attempt per client; a second complaint fails with the
  // missing-field error.
  errs::Result<forge::Result> Fetch(const ctx::Context& ctx, const forge::Query& q) override;
  // forge::ErrInvalidQuery before anything is sent for a bad owner, name or
  // login.
  errs::Result<forge::OpenLists> ListOpen(const ctx::Context& ctx, const forge::Repo& repo,
                                          const std::string& login) override;
  // forge::ErrStacksDisabled when the host has no stacks.
  errs::Result<std::optional<forge::Stack>> Stacks(const ctx::Context& ctx, const forge::Repo& repo,
                                                   int64_t number) override;

  // The last token expiry any answer reported; zero until one did.
  clock::Time TokenExpires() const;
  // The login of the credential's user (records no header, uses no drop set).
  errs::Result<std::string> Viewer(const ctx::Context& ctx);
  // The account of GET user: "github: decode user: ...", "github: response
  // has no user login". Records the header's expiry even on failure.
  errs::Result<Account> FetchAccount(const ctx::Context& ctx);

  // The optional fields this host has said it lacks.
  DropSet Dropped() const;

 private:
  void NoteHeader(const Header& header);
  void AddDrop(const std::vector<std::string>& names);
  // The document build makes for a drop set, sent with up to two attempts.
  errs::Result<Parsed> Send(const ctx::Context& ctx, const std::function<errs::Result<Document>(const DropSet&)>& build);

  std::shared_ptr<Transport> transport_;
  std::string host_;
  mutable std::mutex mu_;
  DropSet drop_;               // guarded by mu_
  clock::Time token_expires_;  // guarded by mu_
};

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_CLIENT_H_
