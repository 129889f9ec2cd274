/*
 * Tracks the last contact and holds a queue of untaken messages for each watch stream. A message
 * enters the queue first and leaves it only once the sink accepts it, so order holds and a refused
 * message waits for Ready or the next Publish.
 */
#include "core/internal/session/host/contact.h"

#include <utility>
#include <vector>

namespace corvane::session::host {

Contact::Contact() : last_(loop::Loop::Now()) {}

void Contact::Touch() { last_ = loop::Loop::Now(); }

WatchId Contact::Subscribe(std::shared_ptr<WatchSink> sink, const v1::WatchResponse& first) {
  Touch();
  WatchId id = next_id_++;
  Watcher& w = watchers_[id];
  w.sink = std::move(sink);
  w.queue.push_back(first);
  Flush(w);
  return id;
}

void Contact::Ready(WatchId id) {
  auto it = watchers_.find(id);
  if (it != watchers_.end()) Flush(it->second);
}

void Contact::Unsubscribe(WatchId id) {
  if (watchers_.erase(id) > 0) Touch();
}

void Contact::Publish(const v1::WatchResponse& msg) {
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    Watcher& w = it->second;
    if (w.queue.size() >= kWatchBuffer) {
      // The erase destroys w and its queue, so the sink is taken out first; the untaken messages
      // are lost.
      std::shared_ptr<WatchSink> sink = std::move(w.sink);
      it = watchers_.erase(it);
      Touch();
      sink->Finish(rpc::Status{grpc::StatusCode::RESOURCE_EXHAUSTED, kWatcherBehind, ""}, {});
      continue;
    }
    w.queue.push_back(msg);
    Flush(w);
    ++it;
  }
}

void Contact::FinishAll() {
  // The map is emptied before a sink is called, so Watchers() is already 0 during Finish.
  std::map<WatchId, Watcher> all = std::move(watchers_);
  watchers_.clear();
  if (!all.empty()) Touch();
  for (auto& [id, w] : all) {
    std::vector<v1::WatchResponse> rest(std::make_move_iterator(w.queue.begin()),
                                        std::make_move_iterator(w.queue.end()));
    w.sink->Finish(rpc::Status{}, std::move(rest));
  }
}

clock::Duration Contact::IdleLeft(clock::Duration linger) const {
  if (!watchers_.empty()) return linger;
  // With a linger of 10 s, a contact 4 s ago leaves 6 s and one 12 s ago leaves -2 s.
  return std::chrono::duration_cast<clock::Duration>(last_ + linger - loop::Loop::Now());
}

void Contact::Flush(Watcher& w) {
  while (!w.queue.empty() && w.sink->Send(w.queue.front())) w.queue.pop_front();
}

}  // namespace corvane::session::host
