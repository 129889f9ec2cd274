/*
 * Works out when a repository is next polled and how the things to ask about are split into
 * queries. No function keeps state, and the time is passed in, so the caller holds the next and
 * last poll times. PRCadence gives the usual gap, and KickedNext can then pull the resulting time
 * forward. PRKey and PRNumberOfKey undo each other for numbers from zero up.
 */
#include "core/internal/daemon/pr_schedule.h"
#include "core/internal/strfmt/ascii.h"

#include <algorithm>
#include <charconv>


namespace corvane::daemon {

std::string RepoKey(const forge::Repo& repo) {
  return strfmt::Lower(repo.host) + "/" + repo.owner + "/" + repo.name;
}

std::string PRKey(const std::string& repo_key, int64_t number) { return repo_key + "#" + std::to_string(number); }

int64_t PRNumberOfKey(const std::string& key) {
  size_t at = key.rfind('#');
  if (at == std::string::npos || at + 1 == key.size()) return 0;
  int64_t n = 0;
  const char* first = key.data() + at + 1;
  const char* last = key.data() + key.size();
  auto [end, ec] = std::from_chars(first, last, n);
  // from_chars accepts a minus sign, hence the check on the first character. Text left over, as in
  // "4a", and a number too large for 64 bits also give 0.
  if (ec != std::errc() || end != last || *first == '-' || *first == '+') return 0;
  return n;
}

clock::Duration PRCadence(bool ci_pending, bool open, const forge::RateLimit& rate, clock::Time now) {
  clock::Duration base = ci_pending ? kPRFast : open ? kPRNormal : kPRSlow;
  // Once the reset time has passed, the remaining count is out of date and is ignored.
  if (!rate.reset_at.IsZero() && rate.reset_at > now && rate.remaining < kPRRateFloor) {
    return base * kPRRateSlowdown;
  }
  return base;
}

clock::Time KickedNext(clock::Time next, clock::Time last_poll, clock::Time kick) {
  clock::Time due = kick;
  // Polled at 0 s and kicked at 3 s, it is due at 10 s.
  if (!last_poll.IsZero() && last_poll.Add(kPRDebounce) > due) due = last_poll.Add(kPRDebounce);
  if (next.IsZero() || next > due) return due;
  return next;
}

std::vector<PRChunk> PRChunks(const std::vector<std::string>& owners,
                              const std::map<std::string, std::vector<std::string>>& branches,
                              const std::vector<int64_t>& numbers) {
  std::vector<PRChunk> chunks;
  // Can't wrap below zero, as both loops add no more than the room they were given.
  auto room = [](const PRChunk& c) { return kPRMaxAliases - c.branches.size() - c.numbers.size(); };
  // Branches of an owner not listed in owners are left out.
  for (const std::string& owner : owners) {
    auto it = branches.find(owner);
    if (it == branches.end()) continue;
    size_t i = 0;
    while (i < it->second.size()) {
      if (chunks.empty() || room(chunks.back()) == 0 || chunks.back().owner != owner) {
        chunks.push_back(PRChunk{.owner = owner, .branches = {}, .numbers = {}});
      }
      size_t n = std::min(room(chunks.back()), it->second.size() - i);
      chunks.back().branches.insert(chunks.back().branches.end(), it->second.begin() + static_cast<ptrdiff_t>(i),
                                    it->second.begin() + static_cast<ptrdiff_t>(i + n));
      i += n;
    }
  }
  size_t i = 0;
  while (i < numbers.size()) {
    if (chunks.empty() || room(chunks.back()) == 0) {
      chunks.push_back(PRChunk{.owner = chunks.empty() ? "" : chunks.back().owner, .branches = {}, .numbers = {}});
    }
    size_t n = std::min(room(chunks.back()), numbers.size() - i);
    chunks.back().numbers.insert(chunks.back().numbers.end(), numbers.begin() + static_cast<ptrdiff_t>(i),
                                 numbers.begin() + static_cast<ptrdiff_t>(i + n));
    i += n;
  }
  return chunks;
}

}  // namespace corvane::daemon
