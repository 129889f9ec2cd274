#include "core/internal/notify/store.h"

#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/internal/ids/ids.h"
#include "core/internal/notify/sanitize.h"
#include "corvane/v1/event.pb.h"

namespace corvane::notify {

namespace {

struct Entry {
  std::string id;
  std::string session;
  std::string workspace;
  std::string title;
  std::string body;
  clock::Time at;
  v1::NotificationSource source;
  bool viewed;
  bool read;
};

v1::SessionNotification Wire(const Entry& e) {
  v1::SessionNotification n;
  n.set_id(e.id);
  n.set_session_id(e.session);
  n.set_workspace_id(e.workspace);
  n.set_title(e.title);
  n.set_body(e.body);
  n.mutable_at()->set_seconds(e.at.Unix());
  n.mutable_at()->set_nanos(e.at.Nanosecond());
  n.set_source(e.source);
  n.set_viewed(e.viewed);
  n.set_read(e.read);
  return n;
}

// A terminal notification waiting out the hold. token tells it apart from
// a later one of the same session whose timer it might otherwise meet.
struct Held {
  Incoming n;
  uint64_t token;
  StopFunc stop;
};

// What storing produced, to be emitted once the inner lock is released.
struct Stored {
  v1::SessionNotification wire;
  std::vector<std::string> evicted;  // unread ids removed to make room
};

}  // namespace

class Store::State {
 public:
  explicit State(Options o)
      : capacity(o.capacity < 1 ? 1 : o.capacity),
        hold(o.hold),
        now(o.now ? std::move(o.now) : NowFunc(clock::Now)),
        after_func(std::move(o.after_func)),
        publish(std::move(o.publish)),
        on_read(std::move(o.on_read)) {}

  // Releases the held notification of session if it is still the one with
  // token. Runs on the timer's thread; the store may be gone by then.
  static void Release(const std::weak_ptr<State>& weak, const std::string& session, uint64_t token) {
    std::shared_ptr<State> s = weak.lock();
    if (!s) return;
    std::lock_guard emit(s->emit_mu);
    Stored stored;
    {
      std::lock_guard lock(s->mu);
      if (s->closed) return;
      auto it = s->held.find(session);
      if (it == s->held.end() || it->second.token != token) return;
      Incoming n = std::move(it->second.n);
      s->held.erase(it);
      stored = s->Keep(n, s->now());
    }
    s->Emit(stored);
  }

  // Stops and forgets the waiting notification of session, if any. mu held.
  void Discard(const std::string& session) {
    auto it = held.find(session);
    if (it == held.end()) return;
    if (it->second.stop) it->second.stop();
    held.erase(it);
  }

  // Appends n as a new entry stored at `at`, first making room. mu held.
  Stored Keep(const Incoming& n, clock::Time at) {
    Stored out;
    if (entries.size() >= capacity) {
      auto victim = entries.begin();
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->read) {
          victim = it;
          break;
        }
      }
      if (!victim->read) out.evicted.push_back(victim->id);
      entries.erase(victim);
    }
    bool viewed_now = !n.session_id.empty() && n.session_id == viewed;
    entries.push_back(Entry{ids::New(), n.session_id, n.workspace_id, n.title, n.body, at, n.source,
                            viewed_now, viewed_now});
    std::erase_if(last_hook, [&](const auto& kv) { return at.Sub(kv.second) >= hold; });
    out.wire = Wire(entries.back());
    return out;
  }

  // Reports a stored notification: the evictions first, so a client never
  // holds more than capacity. emit_mu held, mu not.
  void Emit(const Stored& stored) {
    if (!stored.evicted.empty() && on_read) on_read(stored.evicted);
    if (publish) publish(stored.wire);
  }

  const size_t capacity;
  const clock::Duration hold;
  const NowFunc now;
  const AfterFunc after_func;

  // Held by every operation that may call back, across the callbacks.
  // Taken before mu, never while holding it. Also guards the callbacks.
  std::mutex emit_mu;
  PublishFunc publish;
  ReadFunc on_read;

  mutable std::mutex mu;  // guards everything below
  std::deque<Entry> entries;  // oldest first
  std::unordered_map<std::string, Held> held;
  std::unordered_map<std::string, clock::Time> last_hook;
  std::string viewed;
  bool closed = false;
  uint64_t last_token = 0;
};

Store::Store(Options options) : state_(std::make_shared<State>(std::move(options))) {}

Store::~Store() {
  Close();
  // A timer that fired before Close may still be emitting.
  std::lock_guard emit(state_->emit_mu);
}

void Store::Add(Incoming n) {
  Cleaned cleaned = Sanitize(n.title, n.body);
  if (cleaned.title.empty() && cleaned.body.empty()) return;
  n.title = std::move(cleaned.title);
  n.body = std::move(cleaned.body);

  State& s = *state_;
  std::lock_guard emit(s.emit_mu);
  Stored stored;
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return;
    clock::Time now = s.now();
    s.Discard(n.session_id);
    if (n.source == v1::NOTIFICATION_SOURCE_HOOK) {
      s.last_hook[n.session_id] = now;
      stored = s.Keep(n, now);
    } else {
      // The agent's hook just spoke for this session: this is most likely
      // the same news through the terminal.
      auto hook = s.last_hook.find(n.session_id);
      if (hook != s.last_hook.end() && now.Sub(hook->second) < s.hold) return;
      uint64_t token = ++s.last_token;
      std::string session = n.session_id;
      std::weak_ptr<State> weak = state_;
      StopFunc stop = s.after_func(s.hold, [weak, session, token] { State::Release(weak, session, token); });
      s.held.insert_or_assign(session, Held{std::move(n), token, std::move(stop)});
      return;
    }
  }
  s.Emit(stored);
}

void Store::SetViewed(const std::string& session_id) {
  std::lock_guard lock(state_->mu);
  state_->viewed = session_id;
}

std::string Store::Viewed() const {
  std::lock_guard lock(state_->mu);
  return state_->viewed;
}

size_t Store::MarkRead(const std::vector<std::string>& ids) {
  State& s = *state_;
  std::lock_guard emit(s.emit_mu);
  std::vector<std::string> marked;
  {
    std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
    std::lock_guard lock(s.mu);
    for (Entry& e : s.entries) {
      if (e.read || (!ids.empty() && !wanted.contains(e.id))) continue;
      e.read = true;
      marked.push_back(e.id);
    }
  }
  if (!marked.empty() && s.on_read) s.on_read(ids.empty() ? std::vector<std::string>() : marked);
  return marked.size();
}

std::vector<std::string> Store::MarkSessionRead(const std::string& session_id) {
  State& s = *state_;
  std::lock_guard emit(s.emit_mu);
  std::vector<std::string> marked;
  {
    std::lock_guard lock(s.mu);
    for (Entry& e : s.entries) {
      if (e.read || e.session != session_id) continue;
      e.read = true;
      marked.push_back(e.id);
    }
  }
  if (!marked.empty() && s.on_read) s.on_read(marked);
  return marked;
}

std::vector<v1::SessionNotification> Store::Unread() const {
  std::lock_guard lock(state_->mu);
  std::vector<v1::SessionNotification> out;
  for (const Entry& e : state_->entries) {
    if (!e.read) out.push_back(Wire(e));
  }
  return out;
}

std::vector<v1::SessionNotification> Store::All() const {
  std::lock_guard lock(state_->mu);
  std::vector<v1::SessionNotification> out;
  out.reserve(state_->entries.size());
  for (const Entry& e : state_->entries) out.push_back(Wire(e));
  return out;
}

void Store::Close() {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  s.closed = true;
  for (auto& [session, h] : s.held) {
    if (h.stop) h.stop();
  }
  s.held.clear();
}

void Store::OnRead(ReadFunc on_read) {
  std::lock_guard emit(state_->emit_mu);
  state_->on_read = std::move(on_read);
}

}  // namespace corvane::notify
