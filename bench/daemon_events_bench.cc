// The real daemon under event load, measured from outside over its socket:
//
//   daemon_events_bench path/to/orvik [seconds]
//
// Starts `orvik daemon` in a temporary home and reports
//   - the daemon's threads with 0, 50 and 200 open Subscribe streams;
//   - its context switches per second while idle with 0, 1 and 200 streams
//     (every thread's switches, and the voluntary ones alone);
//   - events per second reaching each of 1, 10 and 50 subscribers (each on
//     its own connection) while 4 clients call UpdateSetting as fast as
//     they can, and the daemon's CPU time per call.
// Run by hand, not by CI.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_daemon.h"
#include "corvane/v1/event.grpc.pb.h"
#include "corvane/v1/system.grpc.pb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace corvane;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long Field(const std::string& text, const std::string& name) {
  size_t at = text.find(name + ":");
  return at == std::string::npos ? -1 : std::stol(text.substr(at + name.size() + 1));
}

long Threads(pid_t pid) { return Field(Slurp("/proc/" + std::to_string(pid) + "/status"), "Threads"); }

// Every thread's context switches: the voluntary ones (wake-ups, as
// bench/ctl_idle_bench.sh counts them for a bare gRPC server) and all.
struct SwitchCount {
  long voluntary = 0;
  long all = 0;
};

SwitchCount Switches(pid_t pid) {
  SwitchCount n;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string st = Slurp(task.path() / "status");
    long v = Field(st, "voluntary_ctxt_switches");
    n.voluntary += v;
    n.all += v + Field(st, "nonvoluntary_ctxt_switches");
  }
  return n;
}

// utime + stime in clock ticks.
long CpuTicks(pid_t pid) {
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; in >> field; i++) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

struct Subscriber {
  std::shared_ptr<grpc::Channel> channel;
  grpc::ClientContext call;
  std::unique_ptr<grpc::ClientReader<v1::Event>> reader;
  std::atomic<long> events{0};
  std::atomic<bool> started{false};
  std::thread thread;
};

using bench::Daemon;

void Open(const Daemon& d, std::vector<std::unique_ptr<Subscriber>>& subs, size_t n) {
  while (subs.size() < n) {
    auto s = std::make_unique<Subscriber>();
    s->channel = d.Connect();
    auto stub = v1::EventService::NewStub(s->channel);
    s->reader = stub->Subscribe(&s->call, v1::SubscribeRequest());
    Subscriber* raw = s.get();
    s->thread = std::thread([raw] {
      v1::Event ev;
      while (raw->reader->Read(&ev)) {
        raw->started = true;
        raw->events.fetch_add(1, std::memory_order_relaxed);
      }
    });
    subs.push_back(std::move(s));
  }
  for (auto& s : subs) {
    while (!s->started) std::this_thread::sleep_for(1ms);
  }
}

void CloseAll(std::vector<std::unique_ptr<Subscriber>>& subs) {
  for (auto& s : subs) s->call.TryCancel();
  for (auto& s : subs) s->thread.join();
  subs.clear();
}

// Context switches per second while idle, as "A context switches/s (V
// voluntary)".
std::string IdleSwitches(pid_t pid, std::chrono::seconds over) {
  std::this_thread::sleep_for(1s);  // let the set-up settle
  SwitchCount before = Switches(pid);
  std::this_thread::sleep_for(over);
  SwitchCount after = Switches(pid);
  const double secs = static_cast<double>(over.count());
  char text[96];
  snprintf(text, sizeof text, "%.1f context switches/s (%.1f voluntary)",
           static_cast<double>(after.all - before.all) / secs,
           static_cast<double>(after.voluntary - before.voluntary) / secs);
  return text;
}

// Events per second reaching each of n subscribers while 4 clients call
// UpdateSetting as fast as they can, and the daemon's CPU time per call.
void Deliver(const Daemon& d, size_t n, std::chrono::seconds run) {
  std::vector<std::unique_ptr<Subscriber>> subs;
  Open(d, subs, n);
  for (auto& s : subs) s->events = 0;
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> drivers;
  long cpu_before = CpuTicks(d.pid());
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; i++) {
    drivers.emplace_back([&] {
      auto stub = v1::SystemService::NewStub(d.Connect());
      for (long k = 0; !stop; k++) {
        grpc::ClientContext c;
        v1::UpdateSettingRequest req;
        req.set_key("terminal_theme");
        req.set_value(k % 2 ? "true" : "false");
        v1::UpdateSettingResponse resp;
        if (!stub->UpdateSetting(&c, req, &resp).ok()) break;
        calls++;
      }
    });
  }
  std::this_thread::sleep_for(run);
  stop = true;
  for (auto& t : drivers) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long cpu = CpuTicks(d.pid()) - cpu_before;
  std::this_thread::sleep_for(500ms);  // the last events in flight
  long lo = -1, hi = 0, sum = 0;
  for (auto& s : subs) {
    long e = s->events;
    lo = lo < 0 || e < lo ? e : lo;
    hi = e > hi ? e : hi;
    sum += e;
  }
  printf("%zu subscribers: UpdateSetting %.0f calls/s, %.0f us daemon CPU per call; "
         "%.0f events/s each (min %.0f, max %.0f)\n",
         n, static_cast<double>(calls) / secs,
         static_cast<double>(cpu) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK)) / static_cast<double>(calls),
         static_cast<double>(sum) / static_cast<double>(n) / secs, static_cast<double>(lo) / secs,
         static_cast<double>(hi) / secs);
  CloseAll(subs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s path/to/orvik [seconds]\n", argv[0]);
    return 2;
  }
  const std::chrono::seconds run(argc > 2 ? std::stoi(argv[2]) : 5);
  signal(SIGPIPE, SIG_IGN);
  Daemon d(argv[1]);
  std::vector<std::unique_ptr<Subscriber>> subs;

  printf("idle daemon: %ld threads, %s\n", Threads(d.pid()), IdleSwitches(d.pid(), run).c_str());
  Open(d, subs, 1);
  printf("1 stream: %ld threads, %s\n", Threads(d.pid()), IdleSwitches(d.pid(), run).c_str());
  Open(d, subs, 50);
  printf("50 streams: %ld threads\n", Threads(d.pid()));
  Open(d, subs, 200);
  printf("200 streams: %ld threads, %s\n", Threads(d.pid()), IdleSwitches(d.pid(), run).c_str());
  CloseAll(subs);

  for (size_t n : {1, 10, 50}) Deliver(d, n, run);
  return 0;
}
