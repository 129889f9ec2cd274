# Writes the header that records which commit the programs were built from:
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -P build_commit.cmake
# Run at every build, so the commit follows the checkout; the header is
# rewritten only when its text changes, so nothing rebuilds for nothing.
# Outside a git checkout (a source tarball) both texts are "unknown".
find_package(Git QUIET)
set(describe "unknown")
set(short "unknown")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --tags --always --dirty
                  OUTPUT_VARIABLE out RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND out MATCHES "^[A-Za-z0-9._+-]+$")
    set(describe "${out}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE out RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND out MATCHES "^[0-9a-f]+$")
    set(short "${out}")
  endif()
endif()
set(text "// Generated at build time by cmake/build_commit.cmake; never edit.
#ifndef CORVANE_BUILD_COMMIT_H_
#define CORVANE_BUILD_COMMIT_H_

namespace corvane::buildinfo {

// git describe of the checkout the build came from (\"v0.1.0-3-gabc1234\").
inline constexpr char kCommit[] = \"${describe}\";
// The commit's short hash.
inline constexpr char kShortCommit[] = \"${short}\";

}  // namespace corvane::buildinfo

#endif  // CORVANE_BUILD_COMMIT_H_
")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
