// TestServer: a daemon's shared state over real files in a folder of its
// own (store, settings, event bus, notifications) and a worker pool,
// without the RPC server, for the tests of the services.
#ifndef CORVANE_DAEMON_TEST_SERVER_H_
#define CORVANE_DAEMON_TEST_SERVER_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/internal/config/user.h"
#include "core/internal/ctx/timer_service.h"
#include "core/internal/daemon/layouts.h"
#include "core/internal/daemon/server.h"
#include "core/internal/daemon/stop_requests.h"
#include "core/internal/events/bus.h"
#include "core/internal/notify/bus.h"
#include "core/internal/notify/store.h"
#include "core/internal/settings/settings.h"
#include "core/internal/store/store.h"
#include "core/internal/sync/worker_pool.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/workspace/manager.h"

namespace corvane::daemon {

// The constructor builds the parts from the bottom up, the store first, and then puts plain
// pointers to them into s, which a test passes on, for example to daemon::Serve. The parts belong
// to this object, so it must outlive whatever works on s. Stop() ends just the context first
// placed in s.stopping; the destructor ends that context again and then takes the parts down in
// reverse order.
class TestServer {
 public:
  // config_toml, when not empty, is the user configuration file.
  explicit TestServer(const std::string& config_toml = "") {
    const std::string& dir = tmp_.path();
    tmp_.Mkdir("config");
    // Written before LoadUser and LoadUserKeys look at the folder; with an empty config_toml the
    // folder stays empty.
    if (!config_toml.empty()) tmp_.Write("config/config.toml", config_toml);

    auto st = store::Store::Open(ctx::Background(), dir + "/corvane.db", log::Logger());
    EXPECT_TRUE(st.ok()) << st.error();
    // Moved to its final place before its address is taken: the settings, the manager, the layouts
    // and s are all given &*store_.
    store_.emplace(std::move(*st));
    auto user = config::LoadUser(dir + "/config", dir + "/worktrees");
    EXPECT_TRUE(user.ok()) << user.error();
    auto keys = config::LoadUserKeys(dir + "/config");
    EXPECT_TRUE(keys.ok()) << keys.error();
    auto set = settings::New(ctx::Background(), &*store_, *keys, *user);
    EXPECT_TRUE(set.ok()) << set.error();
    settings_ = std::move(*set);
    EXPECT_TRUE(timers_.Start().ok());
    EXPECT_TRUE(workers_.Start().ok());
    bus_ = std::make_unique<events::Bus>(nullptr, events::kRingSize, log::Logger());
    // Made from the bus and the timer service, so both must exist by now, and the destructor drops
    // it before the bus.
    notifications_ = std::make_unique<notify::Store>(notify::BusOptions(*bus_, timers_));
    manager_.emplace(workspace::Config{
        .Store = &*store_,
        .Bus = bus_.get(),
        .User = *user,
        .Log = log::Logger(),
        .Decorate = [this](v1::Workspace* w) {
          // Looks at the public member on each call, so a test can set decorate after
          // construction. Calling an empty std::function would throw, hence the check.
          if (decorate) decorate(w);
        },
    });

    auto [stopping, cancel] = ctx::WithCancel(ctx::Background());
    stop_ = cancel;
    s.log = log::Logger();
    s.version = "0.1.0";
    s.mode = "detached";
    s.pid = 4711;
    s.host_id = "abcdefghijkl";
    s.paths.Root = dir + "/root";
    s.user = *user;
    s.settings = settings_.get();
    s.store = &*store_;
    s.bus = bus_.get();
    s.env = &env_;
    s.notifications = notifications_.get();
    s.UseWorkspaces(&*manager_);
    layouts_.emplace(log::Logger(), &*store_, bus_.get(), dir + "/state/layouts");
    s.layouts = &*layouts_;
    s.stopping = stopping;
    s.restart = &requests;
    s.workers = &workers_;
  }

  ~TestServer() {
    // The context ends first, then the pool stops, so that no pool task is left to use the parts
    // destroyed below.
    stop_();
    workers_.Stop();
    // From here on users go before what they were given: the layouts and the manager before the
    // bus, and the store last.
    layouts_.reset();
    manager_.reset();
    notifications_.reset();
    bus_.reset();
    settings_.reset();
    store_.reset();
  }

  // s holds addresses of this object's members and the Decorate lambda captures this, so a copy
  // would still point into the original.
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Ends the stopping context, as the daemon's stop does first.
  void Stop() { stop_(); }

  events::Bus& bus() { return *bus_; }
  store::Store& store() { return *store_; }
  notify::Store& notifications() { return *notifications_; }
  ctx::TimerService& timers() { return timers_; }
  Layouts& layouts() { return *layouts_; }
  workspace::Manager& manager() { return *manager_; }
  // The server's own temporary folder.
  const std::string& dir() const { return tmp_.path(); }

  StopRequests requests;
  Server s;
  // Called by the manager's workspace decoration when set.
  std::function<void(v1::Workspace*)> decorate;

 private:
  // First of the private members, so destroyed after the others: the folder's owner outlives the
  // store and the layouts that have their files in it.
  testsupport::TempDir tmp_;
  ctx::TimerService timers_;
  sync::WorkerPool workers_{2, 64};
  std::optional<store::Store> store_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<events::Bus> bus_;
  std::unique_ptr<notify::Store> notifications_;
  std::optional<workspace::Manager> manager_;
  std::optional<Layouts> layouts_;
  Environment env_{shellenv::Env{"PATH=/usr/bin:/bin"}};
  ctx::CancelFunc stop_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_TEST_SERVER_H_
