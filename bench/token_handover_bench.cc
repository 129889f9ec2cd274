// The forge token hand-over of 20 hosts with 3 owners each (60 tokens read
// from the Secret Service, one SetForgeTokens per host answered at once),
// side by side with `secret-tool lookup` of the same 60 items, one run
// after the other (goal: the hand-over at most 1.5 times the lookups).
// Starts its own gnome-keyring in a temporary HOME on the session bus it
// is given; run it through the script beside it:
//
//   cmake --build build/test --target token_handover_bench
//   bench/token_handover_bench.sh [build folder] [rounds]
#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Corvane/Settings/forge_keychain.h"
#include "app/Corvane/Settings/forge_token_sync.h"
#include "app/Corvane/Settings/test_keyring.h"
#include "bench/median.h"

using corvane::settings::ForgeKeychain;
using corvane::settings::ForgeTokenSync;
namespace state = corvane::state;
namespace v1 = corvane::v1;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kService[] = "io.mirelot.corvane.bench.forge";
constexpr int kHosts = 20;
constexpr int kOwners = 3;

// The daemon's side answers at once: only the store's reads are timed.
class AnsweringCommands : public state::ForgeCommands {
 public:
  size_t tokens = 0;
  state::Reply<v1::ForgeHost> SetForgeHost(v1::SetForgeHostRequest) override {
    return QtFuture::makeReadyFuture(corvane::errs::Result<v1::ForgeHost>(v1::ForgeHost()));
  }
  state::Done SetForgeTokens(const std::string&, const std::vector<v1::ForgeToken>& t) override {
    tokens += t.size();
    return QtFuture::makeReadyFuture(corvane::errs::Error());
  }
  state::Done RemoveForgeHost(const std::string&) override { return Ready(); }
  state::Done RefreshChangeRequests(std::optional<std::string>, std::optional<std::string>) override {
    return Ready();
  }
  state::Reply<v1::ListCleanupCandidatesResponse> ListCleanupCandidates(std::optional<std::string>, bool) override {
    return QtFuture::makeReadyFuture(corvane::errs::Result<v1::ListCleanupCandidatesResponse>({}));
  }
  state::Reply<v1::ListPullRequestsResponse> ListPullRequests(const std::string&, bool) override {
    return QtFuture::makeReadyFuture(corvane::errs::Result<v1::ListPullRequestsResponse>({}));
  }

 private:
  static state::Done Ready() { return QtFuture::makeReadyFuture(corvane::errs::Error()); }
};

std::string HostName(int h) { return "host" + std::to_string(h) + ".example"; }
std::string Owner(int o) { return "owner" + std::to_string(o); }

// Runs the event loop until future finishes: woken by the answers, not by
// polling, as the application's loop is.
template <typename T>
void Run(QFuture<T> future) {
  QEventLoop loop;
  QFutureWatcher<T> watcher;
  QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(future);
  if (!future.isFinished()) loop.exec();
}

using corvane::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  settings_test::TestKeyring keyring;

  ForgeKeychain store(kService);
  std::vector<v1::ForgeHost> hosts;
  for (int h = 0; h < kHosts; ++h) {
    v1::ForgeHost& host = hosts.emplace_back();
    host.set_host(HostName(h));
    host.set_method(v1::FORGE_METHOD_TOKENS);
    for (int o = 0; o < kOwners; ++o) {
      host.add_credentials()->set_owner(Owner(o));
      std::string token = "ghp_" + std::to_string(h) + "_" + std::to_string(o) + std::string(32, 'x');
      if (settings_test::Await(store.Save(host.host(), Owner(o), token))) return 1;
    }
  }

  std::vector<double> ours, lookups;
  for (int r = 0; r < rounds; ++r) {
    AnsweringCommands commands;
    ForgeTokenSync sync(store, commands);
    Clock::time_point start = Clock::now();
    Run(sync.Start(hosts));
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (commands.tokens != kHosts * kOwners) {
      std::fprintf(stderr, "handed over %zu tokens, not %d\n", commands.tokens, kHosts * kOwners);
      return 1;
    }

    start = Clock::now();
    for (int h = 0; h < kHosts; ++h) {
      for (int o = 0; o < kOwners; ++o) {
        auto ran = settings_test::TestKeyring::Lookup(kService, QString::fromStdString(HostName(h)),
                                                      QString::fromStdString(Owner(o)));
        if (ran.code != 0) return 1;
      }
    }
    lookups.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  double a = Median(ours), b = Median(lookups);
  std::printf("hand-over of %d hosts x %d owners: %.1f ms (median of %d)\n", kHosts, kOwners, a, rounds);
  std::printf("secret-tool lookup of the same %d items: %.1f ms\n", kHosts * kOwners, b);
  std::printf("ratio: %.2f (goal: at most 1.5)\n", a / b);
  return 0;
}
