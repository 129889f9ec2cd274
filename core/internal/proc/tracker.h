// Tracker (package-private): follows one started Child on a loop until it
// is reaped. It feeds the input, reads the output, notices the exit, stops
// the group on request (stop signal, SIGKILL after the grace), kills a group
// that holds the output open too long after the exit, and builds the
// Outcome. Child::Wait runs one on a loop of its own; Runner runs many on
// the caller's loop. Belongs to the loop's thread.
#ifndef CORVANE_PROC_TRACKER_H_
#define CORVANE_PROC_TRACKER_H_

#include <functional>
#include <string>

#include "core/internal/errs/error.h"
#include "core/internal/loop/loop.h"
#include "core/internal/proc/child.h"

namespace corvane::proc {

class Tracker {
 public:
  // child must outlive the Tracker. done is called once, on the loop, after
  // the child has been reaped; the Tracker must not be destroyed inside it.
  Tracker(loop::Loop& loop, Child& child, std::function<void(Outcome)> done);
  // Unregisters from the loop; an unfinished child is left to its Child,
  // which kills and reaps it.
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Registers the child's descriptors with the loop; on an error the caller
  // ends the child with Abort.
  errs::Error Begin();
  // Sends the stop signal, SIGKILL after the grace; why becomes the
  // Outcome's error. Only the first call counts.
  void Stop(const errs::Error& why);
  // Kills the group at once, reaps it and calls done; why is the error
  // unless a Stop came first.
  void Abort(const errs::Error& why);

 private:
  struct Stream {
    sys::Fd* fd;
    std::string* into;
    const std::function<void(std::string_view)>* func;
    std::string line;  // by_line: the start of a line not yet ended
    size_t total = 0;
  };

  void Read(Stream& s);
  void Hand(Stream& s, std::string_view bytes);
  void CloseStream(Stream& s);
  void WriteInput();
  void CloseInput();
  void CheckExit();
  void Settle();
  void Finish();

  loop::Loop& loop_;
  Child& child_;
  std::function<void(Outcome)> done_;
  Outcome outcome_;
  Stream streams_[2];
  size_t written_ = 0;
  bool stopping_ = false;
  errs::Error stop_error_;
  bool exited_ = false;
  bool held_ = false;
  bool finished_ = false;
  loop::TimerId kill_timer_ = 0;    // SIGKILL when the grace after the stop signal ends
  loop::TimerId output_timer_ = 0;  // the wait for output after the exit
  loop::TimerId poll_timer_ = 0;    // no pidfd: the exit is polled
};

}  // namespace corvane::proc

#endif  // CORVANE_PROC_TRACKER_H_
