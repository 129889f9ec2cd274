/*
 * Two tables check the extension taken from a path and the image kinds decided from it; the files
 * need not exist, as only the text is read.
 */
#include "core/internal/attachfile/image.h"

#include <gtest/gtest.h>

namespace corvane::attachfile {
namespace {

// ".hidden.png" gives "png" because just the leading dot is skipped, and "file." gives "" because
// nothing follows its dot. The dot in "pics.d" belongs to a folder and does not count.
TEST(Ext, Table) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"Photo.JPG", "jpg"},
      {"a.tar.gz", "gz"},
      {".png", ""},
      {"..png", ""},
      {".hidden.png", "png"},
      {"a..png", "png"},
      {"README", ""},
      {"file.", ""},
      {"", ""},
      {"/home/me/shots/Shot 1.PNG", "png"},
      {"/home/me/pics.d/README", ""},
      {"/tmp/x.webp/", "webp"},
      {"x.HE\u0130C", "heic"},  // Unicode lower-casing of İ
  };
  for (const auto& c : cases) EXPECT_EQ(Ext(c.path), c.want) << c.path;
}

// No case is readable without being an image; HEIC, HEIF, TIFF and BMP are the images that are not
// readable.
TEST(ImageKinds, Table) {
  const struct {
    const char* path;
    bool image;
    bool readable;
  } cases[] = {
      {"a.png", true, true},     {"a.jpg", true, true},    {"a.jpeg", true, true},
      {"a.gif", true, true},     {"a.WebP", true, true},   {"IMG.HEIC", true, false},
      {"a.heif", true, false},   {"a.tif", true, false},   {"a.tiff", true, false},
      {"a.bmp", true, false},    {"README", false, false}, {"a.svg", false, false},
      {".png", false, false},    {"a.png.txt", false, false},
      {"/shots/Photo.JPG", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsImage(c.path), c.image) << c.path;
    EXPECT_EQ(ReadableImage(c.path), c.readable) << c.path;
  }
}

}  // namespace
}  // namespace corvane::attachfile
