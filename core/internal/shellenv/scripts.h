// The shell-integration scripts, carried inside the program. The build
// turns every file under scripts/ into a constant (embed.cmake), so the
// installed scripts always match the program that installs them.
#ifndef CORVANE_SHELLENV_SCRIPTS_H_
#define CORVANE_SHELLENV_SCRIPTS_H_

#include <span>
#include <string_view>

namespace corvane::shellenv {

struct CarriedFile {
  std::string_view path;  // relative, with '/' between folders: "zsh/.zshenv"
  std::string_view content;
};

// bash/corvane.bash, fish/vendor_conf.d/corvane.fish,
// nushell/vendor/autoload/corvane.nu, zsh/.zshenv and
// zsh/corvane-integration.zsh, sorted by path.
std::span<const CarriedFile> CarriedScripts();

}  // namespace corvane::shellenv

#endif  // CORVANE_SHELLENV_SCRIPTS_H_
