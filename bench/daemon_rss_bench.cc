// The real daemon's memory after a long run of the largest settings events:
//
//   daemon_rss_bench path/to/orvik [events]
//
// Starts `orvik daemon` in a temporary home and calls UpdateSetting
// `events` times (10,000 by default), alternating the two list settings,
// each at its allowed size (50 bundle ids of 255 bytes), so that every
// settings event carries about 26 KB. Reports the daemon's resident memory
// before and after, and its peak, with no subscriber and with one that
// reads every event. The goal is under 64 MB after 10,000 events.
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

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM").
long StatusKB(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

// A list setting at its limits: 50 ids of 255 bytes; n makes it differ.
std::string MaxList(long n) {
  std::string list;
  for (int i = 0; i < 50; i++) {
    std::string id = "id" + std::to_string(i) + "n" + std::to_string(n) + ".";
    id.append(255 - id.size(), 'x');
    list += (i == 0 ? "" : ",") + id;
  }
  return list;
}

using bench::Daemon;

// Publishes events settings events through UpdateSetting.
void Publish(const Daemon& d, long events) {
  auto stub = v1::SystemService::NewStub(d.Connect());
  for (long n = 0; n < events; n++) {
    grpc::ClientContext c;
    v1::UpdateSettingRequest req;
    req.set_key(n % 2 ? "open_in_hidden" : "open_in_apps");
    req.set_value(MaxList(n));
    v1::UpdateSettingResponse resp;
    grpc::Status status = stub->UpdateSetting(&c, req, &resp);
    if (!status.ok()) {
      fprintf(stderr, "update setting: %s\n", status.error_message().c_str());
      exit(1);
    }
  }
}

void Run(const std::string& orvik, long events, bool subscriber) {
  Daemon d(orvik);
  std::shared_ptr<grpc::Channel> channel;
  grpc::ClientContext call;
  std::unique_ptr<grpc::ClientReader<v1::Event>> reader;
  std::atomic<long> read{0};
  std::thread thread;
  if (subscriber) {
    channel = d.Connect();
    reader = v1::EventService::NewStub(channel)->Subscribe(&call, v1::SubscribeRequest());
    thread = std::thread([&] {
      v1::Event ev;
      while (reader->Read(&ev)) read++;
    });
  }
  std::this_thread::sleep_for(500ms);
  long before = StatusKB(d.pid(), "VmRSS");
  auto start = std::chrono::steady_clock::now();
  Publish(d, events);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (subscriber) {
    // Every event but the snapshot has reached the reader.
    while (read < events + 1) std::this_thread::sleep_for(10ms);
  }
  long after = StatusKB(d.pid(), "VmRSS");
  printf("%s: %ld events in %.1f s; RSS %.1f MB before, %.1f MB after, peak %.1f MB\n",
         subscriber ? "one reading subscriber" : "no subscriber", events, secs, before / 1024.0, after / 1024.0,
         StatusKB(d.pid(), "VmHWM") / 1024.0);
  if (subscriber) {
    call.TryCancel();
    thread.join();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s path/to/orvik [events]\n", argv[0]);
    return 2;
  }
  const long events = argc > 2 ? std::stol(argv[2]) : 10000;
  signal(SIGPIPE, SIG_IGN);
  Run(argv[1], events, false);
  Run(argv[1], events, true);
}
