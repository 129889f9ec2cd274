/*
 * Waits in epoll_wait and routes reports by their 64-bit key to a timer, post or descriptor
 * handler. Callers fill entries_, order_, notices_ and posts_, and Run drains them turn by turn:
 * notices first, then the timer is armed, then the wait. A callback may change the table being
 * walked, so handlers work from a copied or swapped-out list and look things up again. Work cut
 * off by Stop stays queued or is reported again. Only posts_ is shared between threads and locked.
 */
#include "core/internal/loop/loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "core/internal/loop/writer.h"
#include "core/internal/sys/error.h"

namespace corvane::loop {

namespace {

// epoll keys of the loop's own descriptors; a watched descriptor's key is
// its generation (from 1) above its number, so it never collides with these.
constexpr uint64_t kTimerKey = 0;
constexpr uint64_t kWakeKey = 1;

// Tells two uses of one descriptor number apart: fd 7 with generation 3 gives 0x300000007, and
// once dropped and watched again, fd 7 has another generation.
uint64_t Key(int fd, uint32_t gen) { return (static_cast<uint64_t>(gen) << 32) | static_cast<uint32_t>(fd); }

errs::Error AddToEpoll(int epoll, int fd, uint64_t key) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = key;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) < 0) return sys::Errno("loop: epoll_ctl", errno);
  return {};
}

}  // namespace

// One descriptor's state, shared by its owner's watch and its Writer and kept while either needs
// it.
struct Loop::Entry {
  uint32_t gen = 0;
  uint32_t want = 0;  // what the owner watches for
  std::function<void(uint32_t)> f;
  bool watched = false;  // by the owner, through Watch
  Writer* writer = nullptr;
  uint32_t mask = 0;  // registered with epoll; 0: not in the set
};

errs::Result<std::unique_ptr<Loop>> Loop::New() {
  std::unique_ptr<Loop> loop(new Loop());
  loop->epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!loop->epoll_) return sys::Errno("loop: epoll_create1", errno);
  loop->timer_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!loop->timer_) return sys::Errno("loop: timerfd_create", errno);
  loop->wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!loop->wake_) return sys::Errno("loop: eventfd", errno);
  if (errs::Error err = AddToEpoll(loop->epoll_.get(), loop->timer_.get(), kTimerKey)) return err;
  if (errs::Error err = AddToEpoll(loop->epoll_.get(), loop->wake_.get(), kWakeKey)) return err;
  return loop;
}

Loop::~Loop() = default;

void Loop::Stop() { stopped_ = true; }

errs::Error Loop::Run() {
  // Clears an earlier Stop so the loop can run again; a Stop called before Run has no effect.
  stopped_ = false;
  epoll_event events[64];
  while (!stopped_) {
    // What writers owe comes before anything new is taken.
    DeliverNotices();
    if (stopped_) break;
    ArmTimer();
    // A Deliver may have queued new notices; they are due next turn, so this wait only polls.
    int n = epoll_wait(epoll_.get(), events, 64, notices_.empty() ? -1 : 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::Errno("loop: epoll_wait", errno);
    }
    // Reports skipped after a Stop come again in the next Run: epoll is level-triggered here, and
    // the timer and wake descriptors are still unread.
    for (int i = 0; i < n && !stopped_; i++) {
      uint64_t key = events[i].data.u64;
      if (key == kTimerKey) {
        uint64_t expirations;
        [[maybe_unused]] ssize_t r = read(timer_.get(), &expirations, sizeof expirations);
        FireTimers();
      } else if (key == kWakeKey) {
        RunPosts();
      } else {
        Dispatch(key, events[i].events);
      }
    }
  }
  return {};
}

// Descriptors.

errs::Error Loop::Sync(int fd, Entry& e) {
  // Merges both users of fd: an owner watching kReadable and a waiting writer give EPOLLIN |
  // EPOLLOUT. Dispatch filters by want, so the owner never hears of the extra EPOLLOUT.
  uint32_t mask = 0;
  if (e.watched && (e.want & kReadable)) mask |= EPOLLIN;
  if ((e.watched && (e.want & kWritable)) || (e.writer != nullptr && e.writer->Waiting())) mask |= EPOLLOUT;
  if (mask == e.mask) return {};
  // A descriptor watched for nothing leaves the set: epoll would keep
  // reporting its hang-up.
  int op = mask == 0 ? EPOLL_CTL_DEL : e.mask == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  epoll_event ev{};
  ev.events = mask;
  ev.data.u64 = Key(fd, e.gen);
  // A failed removal is ignored; a failed add or change leaves mask as it was.
  if (epoll_ctl(epoll_.get(), op, fd, &ev) < 0 && op != EPOLL_CTL_DEL) {
    return sys::Errno(fmt::format("loop: watch descriptor {}", fd), errno);
  }
  e.mask = mask;
  return {};
}

errs::Error Loop::Watch(int fd, uint32_t events, std::function<void(uint32_t ready)> f) {
  // The entry may already exist for a Writer; the watch then joins it under the same generation,
  // so queued notices stay valid.
  auto [it, added] = entries_.try_emplace(fd);
  if (!added && it->second->watched) return errs::Errorf("loop: descriptor {} already watched", fd);
  if (added) {
    it->second = std::make_shared<Entry>();
    it->second->gen = next_gen_++;
  }
  Entry& e = *it->second;
  e.watched = true;
  e.want = events;
  e.f = std::move(f);
  if (errs::Error err = Sync(fd, e)) {
    e.watched = false;
    e.f = nullptr;
    if (e.writer == nullptr) entries_.erase(fd);
    return err;
  }
  return {};
}

errs::Error Loop::Modify(int fd, uint32_t events) {
  auto it = entries_.find(fd);
  if (it == entries_.end() || !it->second->watched) return errs::Errorf("loop: descriptor {} not watched", fd);
  it->second->want = events;
  return Sync(fd, *it->second);
}

void Loop::Unwatch(int fd) {
  auto it = entries_.find(fd);
  if (it == entries_.end() || !it->second->watched) return;
  if (it->second->writer == nullptr) {
    Drop(fd);
    return;
  }
  // The writer stays. A fresh entry leaves the function to the old one,
  // which Dispatch may be running now.
  auto kept = std::make_shared<Entry>();
  // Same generation and mask, because epoll still holds the old key; Sync then takes out only what
  // the owner wanted.
  kept->gen = it->second->gen;
  kept->writer = it->second->writer;
  kept->mask = it->second->mask;
  it->second->watched = false;
  it->second = kept;
  (void)Sync(fd, *kept);
}

void Loop::Drop(int fd) {
  auto it = entries_.find(fd);
  if (it == entries_.end()) return;
  if (it->second->mask != 0) epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  entries_.erase(it);
}

void Loop::Dispatch(uint64_t key, uint32_t events) {
  int fd = static_cast<int>(static_cast<uint32_t>(key));
  uint32_t gen = static_cast<uint32_t>(key >> 32);
  auto it = entries_.find(fd);
  // An earlier callback in this turn may have dropped fd, or dropped it and watched the same
  // number anew.
  if (it == entries_.end() || it->second->gen != gen) return;
  std::shared_ptr<Entry> e = it->second;  // alive while its callbacks run
  const bool trouble = (events & (EPOLLERR | EPOLLHUP)) != 0;
  if (e->writer != nullptr && e->writer->Waiting() && ((events & EPOLLOUT) || trouble)) {
    Writer* w = e->writer;
    w->Flush();
    w->Deliver();  // may destroy the writer
    auto again = entries_.find(fd);
    // Compares pointers, not generations: Unwatch beside a writer puts in a new entry of the same
    // generation, and the old function must not run then.
    if (again == entries_.end() || again->second != e) return;
  }
  if (!e->watched || !e->f) return;
  // A bare EPOLLHUP gives 3 when both are wanted and 1 for kReadable alone; EPOLLOUT with only
  // kReadable wanted gives 0 and ends here.
  uint32_t ready = 0;
  if ((e->want & kReadable) && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) ready |= kReadable;
  if ((e->want & kWritable) && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) ready |= kWritable;
  if (ready == 0) return;
  e->f(ready);  // e keeps f alive should f unwatch fd
}

// Writers.

errs::Error Loop::SetWriter(int fd, Writer* w) {
  auto it = entries_.find(fd);
  if (it == entries_.end()) {
    if (w == nullptr) return {};
    it = entries_.emplace(fd, std::make_shared<Entry>()).first;
    it->second->gen = next_gen_++;
  }
  Entry& e = *it->second;
  e.writer = w;
  if (w == nullptr && !e.watched) {
    Drop(fd);
    return {};
  }
  return Sync(fd, e);
}

errs::Error Loop::Resync(int fd) {
  auto it = entries_.find(fd);
  if (it == entries_.end()) return {};
  return Sync(fd, *it->second);
}

void Loop::Notice(int fd) {
  auto it = entries_.find(fd);
  if (it != entries_.end()) notices_.emplace_back(fd, it->second->gen);
}

void Loop::DeliverNotices() {
  std::vector<std::pair<int, uint32_t>> due;
  // Notices queued during a Deliver go to the emptied notices_ and wait a turn, so this pass has
  // an end.
  due.swap(notices_);
  for (size_t i = 0; i < due.size(); i++) {
    if (stopped_) {
      // The rest wait for the next Run.
      notices_.insert(notices_.begin(), due.begin() + static_cast<ptrdiff_t>(i), due.end());
      return;
    }
    auto [fd, gen] = due[i];
    auto it = entries_.find(fd);
    if (it == entries_.end() || it->second->gen != gen || it->second->writer == nullptr) continue;
    std::shared_ptr<Entry> e = it->second;
    e->writer->Deliver();  // may destroy the writer
  }
}

// Timers.

TimerId Loop::After(clock::Duration d, std::function<void()> f) {
  TimerId id = next_timer_++;
  Time at = Now() + std::max(d, clock::Duration::zero());
  timers_.emplace(id, Timer{at, clock::Duration::zero(), std::move(f)});
  // Pairs sort by time, then id, and ids grow, so equal times run in the order made.
  order_.emplace(at, id);
  return id;
}

TimerId Loop::Every(clock::Duration period, std::function<void()> f) {
  TimerId id = next_timer_++;
  // A zero period marks a one-shot timer, so a repeating one gets at least one tick.
  period = std::max(period, clock::Duration(1));
  Time at = Now() + period;
  timers_.emplace(id, Timer{at, period, std::move(f)});
  order_.emplace(at, id);
  return id;
}

bool Loop::Cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  order_.erase({it->second.at, id});
  timers_.erase(it);
  return true;
}

void Loop::ArmTimer() {
  Time next = order_.empty() ? Time{} : order_.begin()->first;
  if (next == armed_) return;
  itimerspec spec{};
  if (next != Time{}) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // An all-zero it_value would disarm the timer instead of firing it.
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
  }
  timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
  armed_ = next;
}

void Loop::FireTimers() {
  // The timer descriptor was read: it must be armed again even if nothing
  // below changes the earliest timer.
  armed_ = Time{};
  const Time now = Now();
  // Only timers due now: one made by a callback here waits for a later turn.
  std::vector<TimerId> due;
  for (auto it = order_.begin(); it != order_.end() && it->first <= now; ++it) due.push_back(it->second);
  for (TimerId id : due) {
    // Timers not reached keep their place in order_, and with armed_ cleared the next Run arms for
    // them again.
    if (stopped_) return;
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier callback
    Timer& t = it->second;
    order_.erase({t.at, id});
    if (t.period == clock::Duration::zero()) {
      std::function<void()> f = std::move(t.f);
      timers_.erase(it);
      f();
      continue;
    }
    Time next = t.at + t.period;
    // Keeps the rhythm when on time and skips missed runs when late: with at 100 and period 10,
    // now 104 gives 110, but now 135 gives 145, not three runs in a row.
    if (next <= now) next = now + t.period;
    t.at = next;
    order_.emplace(next, id);
    std::function<void()> f = t.f;  // the timer may cancel itself
    f();
  }
}

// Posts.

void Loop::Post(std::function<void()> f) {
  bool first;
  {
    std::lock_guard lock(mu_);
    // Only a post that finds the queue empty needs to wake the loop, because RunPosts takes the
    // whole queue at once.
    first = posts_.empty();
    posts_.push_back(std::move(f));
  }
  if (first) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(wake_.get(), &one, sizeof one);
  }
}

void Loop::RunPosts() {
  uint64_t count;
  // Read before taking the queue: a post arriving in between still joins the batch. The other way
  // round, this read could swallow its wake-up and leave it waiting.
  [[maybe_unused]] ssize_t r = read(wake_.get(), &count, sizeof count);
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(posts_);
  }
  for (size_t i = 0; i < batch.size(); i++) {
    batch[i]();
    if (stopped_ && i + 1 < batch.size()) {
      // The rest wait for the next Run, ahead of anything posted since.
      std::lock_guard lock(mu_);
      posts_.insert(posts_.begin(), std::make_move_iterator(batch.begin() + static_cast<ptrdiff_t>(i) + 1),
                    std::make_move_iterator(batch.end()));
      // This turn's wake-up is already used up, and Post writes none while posts_ is not empty.
      uint64_t one = 1;
      [[maybe_unused]] ssize_t w = write(wake_.get(), &one, sizeof one);
      return;
    }
  }
}

}  // namespace corvane::loop
