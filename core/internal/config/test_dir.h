// TestDir: a fresh folder under /tmp for one test, removed with its owner.
#ifndef CORVANE_CONFIG_TEST_DIR_H_
#define CORVANE_CONFIG_TEST_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::config {

class TestDir {
 public:
  TestDir() {
    char tmpl[] = "/tmp/config_test.XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    path_ = tmpl;
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes content to rel, creating the folders on the way.
  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = *this / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  std::string path_;
};

}  // namespace corvane::config

#endif  // CORVANE_CONFIG_TEST_DIR_H_
