// Whether a file attached to a prompt lives in a temporary folder, where it
// may vanish before the agent reads it (screenshots, drag-and-drop copies),
// so it has to be copied somewhere that lasts.
//
// The temporary folders are $TMPDIR, /tmp, /var/tmp, /dev/shm and
// $XDG_RUNTIME_DIR. The test is lexical: symbolic links are not followed.
#ifndef CORVANE_ATTACHFILE_TEMPORARY_H_
#define CORVANE_ATTACHFILE_TEMPORARY_H_

#include <string>
#include <string_view>
#include <vector>

namespace corvane::attachfile {

// Whether path, once cleaned, lies strictly inside one of the temporary
// folders of this environment. A temporary folder itself does not count.
bool Temporary(std::string_view path);

// The temporary folders, read from the environment on each call. Unset or
// empty variables are left out.
std::vector<std::string> TemporaryFolders();

// Whether path, once cleaned, lies strictly inside one of folders (each
// cleaned too). Relative folders and the root are ignored: the root would
// make every file temporary.
bool TemporaryIn(std::string_view path, const std::vector<std::string>& folders);

}  // namespace corvane::attachfile

#endif  // CORVANE_ATTACHFILE_TEMPORARY_H_
