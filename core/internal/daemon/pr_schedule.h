// The pull-request poller's schedule arithmetic: keys, the cadence of a
// repository's polls and the packing of branches and numbers into forge
// queries. Pure functions, safe from any thread.
//
//   clock::Duration d = PRCadence(/*ci_pending=*/false, /*open=*/true, rate, now);  // 60 s
//   auto chunks = PRChunks({"octo"}, {{"octo", {"a", "b"}}}, {7});               // one chunk
#ifndef CORVANE_DAEMON_PR_SCHEDULE_H_
#define CORVANE_DAEMON_PR_SCHEDULE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/forge/types.h"

namespace corvane::daemon {

inline constexpr clock::Duration kPRTick = std::chrono::seconds(5);
// A kick never brings a poll closer than this to the previous one.
inline constexpr clock::Duration kPRDebounce = std::chrono::seconds(10);
inline constexpr clock::Duration kPRFast = std::chrono::seconds(25);    // viewed, CI pending
inline constexpr clock::Duration kPRNormal = std::chrono::seconds(60);  // an open pull request
inline constexpr clock::Duration kPRSlow = std::chrono::seconds(300);   // otherwise
inline constexpr int64_t kPRRateFloor = 500;
inline constexpr int kPRRateSlowdown = 4;
inline constexpr clock::Duration kPRHistoryWindow = std::chrono::hours(24 * 30);
inline constexpr clock::Duration kPRResolveTTL = std::chrono::minutes(5);
// Branches plus numbers in one forge query.
inline constexpr size_t kPRMaxAliases = 50;

// "host/owner/name", the host in lower case.
std::string RepoKey(const forge::Repo& repo);
// RepoKey "#" number.
std::string PRKey(const std::string& repo_key, int64_t number);
// The number after the last "#"; 0 when there is none or it is not decimal.
int64_t PRNumberOfKey(const std::string& key);

// The time to the next poll: 25 s with the viewed pull request's CI
// pending, else 60 s with one open, else 300 s; four times that while the
// forge reports fewer than 500 requests left before a reset still ahead.
clock::Duration PRCadence(bool ci_pending, bool open, const forge::RateLimit& rate, clock::Time now);

// Where a kick made at kick moves a repository due at next (zero: due) and
// last polled at last_poll (zero: never): never later, and never sooner
// than kPRDebounce after the last poll.
clock::Time KickedNext(clock::Time next, clock::Time last_poll, clock::Time kick);

// One forge query's worth: at most kPRMaxAliases branches and numbers.
struct PRChunk {
  std::string owner;  // whose branches
  std::vector<std::string> branches;
  std::vector<int64_t> numbers;
  friend bool operator==(const PRChunk&, const PRChunk&) = default;
};
// Packs each owner's branches (owners in the given order) into chunks that
// never mix owners, then the numbers into the room left in the last chunk
// and new chunks after it, which take the last chunk's owner.
std::vector<PRChunk> PRChunks(const std::vector<std::string>& owners,
                              const std::map<std::string, std::vector<std::string>>& branches,
                              const std::vector<int64_t>& numbers);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_PR_SCHEDULE_H_
