/*
 * Bytes pushed before a writer exists are kept in order and counted; StartWriting hands them to a
 * new writer, and later pushes go straight to it. Stop is final: after it, Push and StartWriting
 * do nothing.
 */
#include "core/internal/session/host/input.h"

namespace corvane::session::host {

void InputQueue::Push(std::string_view bytes) {
  if (bytes.empty() || stopped_) return;
  if (writer_) {
    writer_->Write(bytes);
    return;
  }
  held_.emplace_back(bytes);
  held_bytes_ += bytes.size();
}

void InputQueue::StartWriting(loop::Loop& loop, int ptmx, log::Logger log) {
  if (stopped_ || writer_) return;
  // Full while anything waits: the pressure's end is the drain.
  writer_ = std::make_unique<loop::Writer>(loop, ptmx, loop::WriterLimits{0, 0});
  // Both callbacks are set before the held bytes are written, so trouble on that first write is
  // reported too.
  writer_->OnError([log](const errs::Error& err) { log.Warn("write pty", {{"err", err}}); });
  writer_->OnPressure([this](bool full) {
    if (!full && on_drained_) on_drained_();
  });
  for (std::string& bytes : held_) writer_->Write(std::move(bytes));
  held_.clear();
  held_bytes_ = 0;
}

void InputQueue::Stop() {
  stopped_ = true;
  writer_.reset();
  held_.clear();
  held_bytes_ = 0;
}

void InputQueue::OnDrained(std::function<void()> f) { on_drained_ = std::move(f); }

size_t InputQueue::Used() const { return held_bytes_ + (writer_ ? writer_->Buffered() : 0); }

}  // namespace corvane::session::host
