// ForgeTokenSync: hands the stored forge tokens to the daemon. The
// application has one; the follow loop starts a hand-over with every forge
// host of the mirror after each snapshot and reconnection, and the accounts
// model after each add, undo and remove, waiting for it.
//
// Hand-overs run strictly one after another, in the order of their starts,
// each with the hosts its own caller gave; one under way always completes.
// For each host, in order, the owners read depend on its method:
//
//   FORGE_METHOD_TOKENS  the owner of each credential without an op_ref
//                        (the daemon fetches those itself), in order
//   FORGE_METHOD_APP     the empty owner alone
//   anything else        none: the host is passed over, nothing is sent
//
// The tokens found go to SetForgeTokens in owner order, also when there are
// none (which clears the daemon's). A failed read costs only that owner, a
// failed call only that host; both are logged ("forge" category) with the
// host and the error, never the token, and nothing is retried.
//
//   ForgeTokenSync sync(store, commands);
//   sync.Start(hosts).then([] { ... });  // or drop the future
//
// Main thread only.
#ifndef CORVANE_SETTINGS_FORGE_TOKEN_SYNC_H_
#define CORVANE_SETTINGS_FORGE_TOKEN_SYNC_H_

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Settings/token_store.h"
#include "app/Corvane/State/forge_commands.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::settings {

class ForgeTokenSync : public QObject {
  Q_OBJECT

 public:
  // Both outlive the sync.
  ForgeTokenSync(TokenStore& store, state::ForgeCommands& commands, QObject* parent = nullptr);
  ~ForgeTokenSync() override;

  // Queues a hand-over of hosts behind every earlier one; the future
  // finishes once it has sent its last host. Never fails.
  QFuture<void> Start(std::vector<corvane::v1::ForgeHost> hosts);

  // The owners whose tokens are read for host; nothing for a host that is
  // passed over.
  static std::optional<std::vector<std::string>> OwnersToRead(const corvane::v1::ForgeHost& host);

 private:
  struct Run {
    std::vector<corvane::v1::ForgeHost> hosts;
    std::shared_ptr<QPromise<void>> done;
    size_t host = 0;                               // the host being handed over
    std::vector<std::string> owners;               // its owners to read
    std::vector<corvane::v1::ForgeToken> tokens;   // its tokens found so far
  };

  void RunNext();
  void NextHost();
  void ReadOwner(size_t i);
  void Send();

  TokenStore& store_;
  state::ForgeCommands& commands_;
  std::deque<Run> queue_;  // front: the hand-over under way, when running_
  bool running_ = false;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_FORGE_TOKEN_SYNC_H_
