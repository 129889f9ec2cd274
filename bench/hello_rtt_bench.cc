// Sequential round trips to the real daemon on one open connection:
//
//   hello_rtt_bench path/to/orvik [benchmark flags]
//
// Starts the daemon with `orvik daemon start` in a temporary home, dials
// it once (the handshake), then times Hello and Status calls one after
// another on that connection. Besides the mean, each benchmark reports the
// median (p50_us) and the 99th percentile (p99_us) of single calls. The
// daemon is killed at the end. Run by hand, not by CI.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/internal/channel/channel.h"
#include "core/internal/ctx/context.h"
#include "core/internal/paths/paths.h"
#include "core/internal/proc/child.h"
#include "core/internal/rpc/dial_client.h"
#include "core/internal/testsupport/temp_dir.h"
#include "corvane/v1/system.client.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

std::string g_orvik;
fs::path g_home;
std::shared_ptr<h2rpc::Client> g_conn;

std::vector<std::string> Env() {
  return {"HOME=" + g_home.string(), "XDG_DATA_HOME=" + (g_home / "data").string(),
          "XDG_CONFIG_HOME=" + (g_home / "config").string(), "ORVIK_CHANNEL=dev", "PATH=/usr/bin:/bin",
          "SHELL=/bin/sh"};
}

// Runs orvik with args in the temporary home; false (and says why) on failure.
bool Orvik(const std::vector<std::string>& args) {
  proc::Command cmd;
  cmd.args = {g_orvik};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = Env();
  proc::Outcome out = proc::Run(ctx::Background(), cmd);
  if (out.error) std::fprintf(stderr, "orvik %s: %s\n%s", args.front().c_str(), out.error.message().c_str(),
                              out.err.c_str());
  return out.error.ok();
}

// Times each call of f, then reports the median and the 99th percentile.
template <typename F>
void Timed(benchmark::State& state, F f) {
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!f()) {
      state.SkipWithError("call failed");
      return;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_Hello(benchmark::State& state) {
  v1::HelloRequest req = rpc::NewHelloRequest("orvik", "v0.1.0");
  v1::HelloResponse resp;
  v1::SystemServiceClient client(g_conn);
  Timed(state, [&] {
    h2rpc::CallOptions options{ctx::Background(), std::chrono::steady_clock::now() + std::chrono::seconds(30)};
    return client.Hello(&options, req, &resp).ok();
  });
}
BENCHMARK(BM_Hello)->MinTime(2.0)->UseRealTime();

void BM_Status(benchmark::State& state) {
  v1::StatusRequest req;
  v1::StatusResponse resp;
  v1::SystemServiceClient client(g_conn);
  Timed(state, [&] {
    h2rpc::CallOptions options{ctx::Background(), std::chrono::steady_clock::now() + std::chrono::seconds(30)};
    return client.Status(&options, req, &resp).ok();
  });
}
BENCHMARK(BM_Status)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: hello_rtt_bench path/to/orvik [benchmark flags]\n");
    return 2;
  }
  g_orvik = fs::absolute(argv[1]).string();
  testsupport::TempDir home;
  g_home = home.path();
  fs::create_directories(g_home / "config" / "corvane");
  int status = 1;
  if (Orvik({"daemon", "start"})) {
    paths::Env env{(g_home / "data").string(), (g_home / "config").string()};
    std::string socket = paths::For(g_home.string(), channel::Channel("dev"), env).DaemonSocket();
    auto conn = rpc::DialClient(ctx::Background(), socket, "orvik", "v0.1.0", nullptr);
    if (conn.ok()) {
      g_conn = *conn;
      argv[1] = argv[0];
      int rest = argc - 1;
      benchmark::Initialize(&rest, argv + 1);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      g_conn.reset();
      status = 0;
    } else {
      std::fprintf(stderr, "dial: %s\n", conn.error().message().c_str());
    }
    Orvik({"daemon", "kill"});
  }
  return status;
}
