// CopyFiles: the project's configured files copied into a new worktree.
//
// A project lists files (its effective copy_files) that git does not carry,
// such as a local .env; each is copied from the project's folder to the
// same relative place in the new worktree. Both folders are opened as
// confined handles: no entry, and no symbolic link on its way, can read
// from outside the project or write outside the worktree. A file that
// cannot be copied is skipped with a note; nothing here fails.
//
//   for (const std::string& note : CopyFiles(project.Path, row.Path, eff.CopyFiles))
//     output += note + "\n";
//
// Blocks on the file system; safe from any thread.
#ifndef CORVANE_WORKSPACE_COPY_FILES_H_
#define CORVANE_WORKSPACE_COPY_FILES_H_

#include <string>
#include <vector>

namespace corvane::workspace {

// Copies each entry in order and returns one note per entry:
//   "copy_files: copied <entry>"
//   "copy_files: skipped <entry>: <reason>", the reason one of
//     "must be a relative path inside the project" (empty, absolute, or
//       leading out with ".." once cleaned; "a/../b" copies b)
//     "not found in the project"
//     "not a regular file" (a folder, a symbolic link, a pipe ...)
//     "the worktree already has something other than a regular file there"
//     or the file system's own error text.
// When a folder cannot be opened, only "copy_files: open project: <err>"
// or "copy_files: open worktree: <err>". An empty list opens nothing and
// gives no notes.
//
// The copy gets the source's permission bits (mode & 0777, whatever the
// umask); set-id and sticky bits are dropped. Missing folders on the way
// are made with mode 0755; a regular file already at the target is
// overwritten. Files are streamed, whatever their size.
std::vector<std::string> CopyFiles(const std::string& project_dir, const std::string& worktree_dir,
                                   const std::vector<std::string>& entries);

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_COPY_FILES_H_
