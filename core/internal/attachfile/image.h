// Image kinds of attached files, by extension only: the command-line program
// decides from the name whether to pass a file to the agent as an image.
#ifndef CORVANE_ATTACHFILE_IMAGE_H_
#define CORVANE_ATTACHFILE_IMAGE_H_

#include <string>
#include <string_view>

namespace corvane::attachfile {

// The extension of path's last component, lower-cased, without the dot:
// leading dots of the name are skipped, then the text after the last dot is
// taken. "Photo.JPG" gives "jpg", "a.tar.gz" "gz"; ".png", "..png" and
// "README" give "".
std::string Ext(std::string_view path);

// Whether the extension is an image: png, jpg, jpeg, gif, webp, heic, heif,
// tif, tiff or bmp.
bool IsImage(std::string_view path);

// Whether the extension is an image an agent can read: png, jpg, jpeg, gif
// or webp.
bool ReadableImage(std::string_view path);

}  // namespace corvane::attachfile

#endif  // CORVANE_ATTACHFILE_IMAGE_H_
