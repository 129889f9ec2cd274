// Agent transcripts: how far each file was read, the responses read from
// it, and the reading health per agent version.
// Reached as store.Transcripts(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_TRANSCRIPTS_H_
#define CORVANE_STORE_TRANSCRIPTS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

class Conn;

class TranscriptTable {
 public:
  explicit TranscriptTable(Conn* conn) : conn_(conn) {}

  // Registers a transcript; true when inserted, false (changing nothing)
  // when the path is known.
  errs::Result<bool> RegisterTranscript(const ctx::Context& ctx, const TranscriptFile& f);
  // By path.
  errs::Result<std::vector<TranscriptFile>> Transcripts(const ctx::Context& ctx,
                                                        const std::string& agent_session_id);
  errs::Result<std::vector<TranscriptFile>> AllTranscripts(const ctx::Context& ctx);
  // Stores, in one transaction, the responses read from one chunk of a
  // transcript, the read position after it and the health counts; returns
  // the number of new responses. A response already stored only raises its
  // token counts. An unregistered path fails around ErrNotFound.
  errs::Result<int64_t> CommitTranscriptRead(const ctx::Context& ctx, const std::string& path, uint64_t dev,
                                             uint64_t ino, int64_t offset, const std::string& state,
                                             const std::vector<UsageResponse>& responses,
                                             const std::vector<HealthDelta>& deltas, clock::Time at);
  // Calls visit with each response in [from, to), by time, then key; a
  // visitor error stops the scan and is returned as is. The visitor runs
  // while the connection is held: it must not call the store.
  errs::Error ScanUsageResponses(const ctx::Context& ctx, clock::Time from, clock::Time to,
                                 const std::function<errs::Error(const UsageResponse&)>& visit);
  errs::Result<std::vector<UsageResponse>> UsageResponses(const ctx::Context& ctx, clock::Time from,
                                                          clock::Time to);

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_TRANSCRIPTS_H_
