// Helpers for this package's tests only: a Host running on a thread of its
// own, driven from the test through its loop, and a Watch sink that
// records what it is sent.
#ifndef CORVANE_SESSION_HOST_TEST_HOST_H_
#define CORVANE_SESSION_HOST_TEST_HOST_H_

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/session/host/control.h"
#include "core/internal/session/host/host.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::session::host {

inline Config TestConfig(const testsupport::TempDir& dir, std::vector<std::string> command) {
  Config cfg;
  cfg.id = "abcdefghijk2";
  cfg.run_dir = dir / "run";
  cfg.command = std::move(command);
  cfg.cwd = dir.path();
  cfg.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path(), "TERM=xterm-256color"};
  cfg.cols = 80;
  cfg.rows = 24;
  cfg.version = "v0.1.0";
  return cfg;
}

// New, Start and Run on a thread of its own.
class RunningHost {
 public:
  // setup, if given, runs on the host's thread after New, before Start.
  explicit RunningHost(Config cfg, std::function<void(Host&)> setup = nullptr) {
    std::promise<void> created;
    auto ready = created.get_future();
    thread_ = std::thread([this, cfg = std::move(cfg), setup = std::move(setup), created = std::move(created)]() mutable {
      auto h = Host::New(std::move(cfg));
      if (!h.ok()) {
        new_error_ = h.error();
        created.set_value();
        finished_.set_value();
        return;
      }
      host_ = std::move(*h);
      if (setup) setup(*host_);
      start_error_ = host_->Start();
      created.set_value();
      run_error_ = host_->Run();
      finished_.set_value();
    });
    ready.wait();
    done_ = finished_.get_future().share();
  }
  ~RunningHost() {
    if (host_ && !Finished()) host_->loop().Post([h = host_.get()] { h->Stop(); });
    thread_.join();
  }

  const errs::Error& new_error() const { return new_error_; }
  const errs::Error& start_error() const { return start_error_; }
  const errs::Error& run_error() const { return run_error_; }
  Host& host() { return *host_; }

  bool Finished() const { return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Waits for Run to return.
  bool WaitFinished(std::chrono::seconds limit = std::chrono::seconds(20)) {
    return done_.wait_for(limit) == std::future_status::ready;
  }

  // Runs f(host) on the loop and returns its result; directly once Run has
  // returned.
  template <typename F>
  auto On(F f) -> decltype(f(std::declval<Host&>())) {
    using R = decltype(f(std::declval<Host&>()));
    auto p = std::make_shared<std::promise<R>>();
    auto fut = p->get_future();
    if (!Finished()) {
      host_->loop().Post([this, p, f]() mutable {
        if constexpr (std::is_void_v<R>) {
          f(*host_);
          p->set_value();
        } else {
          p->set_value(f(*host_));
        }
      });
      for (int i = 0; i < 2000; ++i) {
        if (fut.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return fut.get();
        if (Finished()) break;
      }
      if (fut.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return fut.get();
    }
    EXPECT_TRUE(WaitFinished()) << "host neither ran the call nor finished";
    return f(*host_);
  }

 private:
  std::thread thread_;
  std::unique_ptr<Host> host_;
  errs::Error new_error_, start_error_, run_error_;
  std::promise<void> finished_;
  std::shared_future<void> done_;
};

// Records what the host sends; takes messages only while accepting.
class RecordingSink : public WatchSink {
 public:
  bool Send(const v1::WatchResponse& msg) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!accepting_) return false;
    sent_.push_back(msg);
    return true;
  }
  void Finish(const rpc::Status& status, std::vector<v1::WatchResponse> rest) override {
    std::lock_guard<std::mutex> l(mu_);
    finished_ = true;
    status_ = status;
    rest_ = std::move(rest);
  }

  void SetAccepting(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    accepting_ = on;
  }
  std::vector<v1::WatchResponse> Sent() {
    std::lock_guard<std::mutex> l(mu_);
    return sent_;
  }
  std::vector<v1::WatchResponse> Rest() {
    std::lock_guard<std::mutex> l(mu_);
    return rest_;
  }
  bool Finished() {
    std::lock_guard<std::mutex> l(mu_);
    return finished_;
  }
  rpc::Status Status() {
    std::lock_guard<std::mutex> l(mu_);
    return status_;
  }

 private:
  std::mutex mu_;
  bool accepting_ = true;
  bool finished_ = false;
  rpc::Status status_;
  std::vector<v1::WatchResponse> sent_;
  std::vector<v1::WatchResponse> rest_;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_TEST_HOST_H_
