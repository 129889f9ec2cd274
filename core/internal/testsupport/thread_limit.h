// Reaching the user's thread limit (RLIMIT_NPROC) inside a test's own
// child process, so that no thread or process can be created any more.
//
//   pid_t pid = fork();
//   if (pid == 0) {
//     testsupport::PrepareThreadLimit();   // first, while single-threaded
//     ... start threads, serve ...
//     testsupport::ReachThreadLimit();     // from here on, thread creation fails
//   }
//
// The limit does not apply to root: as root the child drops the
// capabilities that lift it (per thread, so before any thread exists, which
// then inherits the smaller set), and ReachThreadLimit makes "nobody" its
// real user while keeping root as effective user, so files and the peer
// checks made before it stay as they were.
#ifndef CORVANE_TESTSUPPORT_THREAD_LIMIT_H_
#define CORVANE_TESTSUPPORT_THREAD_LIMIT_H_

namespace corvane::testsupport {

// false when the capabilities could not be dropped.
bool PrepareThreadLimit();

// false when the limit could not be set.
bool ReachThreadLimit();

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_THREAD_LIMIT_H_
