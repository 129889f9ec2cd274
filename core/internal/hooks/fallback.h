// The hook fallback file: a JSON-lines queue of events that the hook
// command could not hand to the daemon in time.
//
// Hook commands append (AppendFallback); the daemon drains (DrainFallback).
// Every user of the file takes an exclusive flock on it first, retried every
// 2 ms until the caller's context ends, so an append is never lost between
// a drain's read and its truncation. The file is created 0600, emptied by a
// drain and never removed. Lines are events in their JSON form without the
// message; a line that does not decode or is over 1 MiB is dropped.
//
//   auto [c, cancel] = ctx::WithTimeout(ctx::WithoutCancel(parent), 50ms);
//   (void)hooks::AppendFallback(c, paths.HookFallback(), ev);
//   auto drained = hooks::DrainFallback(daemon_ctx, path, apply);
#ifndef CORVANE_HOOKS_FALLBACK_H_
#define CORVANE_HOOKS_FALLBACK_H_

#include <functional>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/hooks/event.h"

namespace corvane::hooks {

// Appends ev as one line with a single write; the folder is not created.
// Errors: "encode hook event: ...", "open hook fallback: ...", "lock hook
// fallback: ..." (wrapping the context's error when it ended first),
// "write hook fallback: ...".
errs::Error AppendFallback(const ctx::Context& ctx, const std::string& path, const Event& ev);

struct DrainResult {
  int applied = 0;
  errs::Error error;
};

// Takes every queued event out of the file and calls apply for each in
// file order. An event whose apply fails while ctx is live is dropped; once
// ctx has ended, the events not yet applied are put back ahead of lines
// appended meanwhile, and the error joins ctx's error with the put-back's.
// A missing file is an empty queue. Errors of taking the queue: "open hook
// fallback: ...", "lock hook fallback: ...", "read hook fallback: ...",
// "truncate hook fallback: ..." (the file is then left as it was).
DrainResult DrainFallback(const ctx::Context& ctx, const std::string& path,
                          const std::function<errs::Error(const Event&)>& apply);

}  // namespace corvane::hooks

#endif  // CORVANE_HOOKS_FALLBACK_H_
