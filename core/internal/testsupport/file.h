// Whole-file helpers for tests.
//
//   testsupport::WriteFile(dir / "config.toml", "[ui]\n");
//   EXPECT_EQ(testsupport::ReadFile(log_path), "line\n");
//
// Paths may be std::string or std::filesystem::path. These read and write
// bytes as they are: no text mode, no line-end conversion.
#ifndef CORVANE_TESTSUPPORT_FILE_H_
#define CORVANE_TESTSUPPORT_FILE_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::testsupport {

// The whole file; empty when it is missing or cannot be read, so a test can
// compare against "" for a file that should not exist yet. Reads files of
// /proc too, which report no size.
std::string ReadFile(const std::filesystem::path& path);

// Replaces the file's content, creating it (mode 0644 less the umask) and
// the folders on the way. A failure is a test failure.
void WriteFile(const std::filesystem::path& path, std::string_view content);

// The permission bits (07777) of path itself, a link not followed; 0 when
// it does not exist.
mode_t FileMode(const std::filesystem::path& path);

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_FILE_H_
