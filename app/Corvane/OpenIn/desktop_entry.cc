/*
 * Parses the text of a desktop entry and splits its Exec line into program arguments. Backslashes
 * are read in two passes: ParseDesktopEntry undoes the value escapes, then ExecArgs reads the
 * quoting in what is left, so the two must stay in that order. IsLaunchable runs ExecArgs just to
 * learn whether the line is usable. Failure is an empty optional, not a partly filled result.
 */
#include "app/Corvane/OpenIn/desktop_entry.h"

#include <QUrl>

namespace corvane::openin {

namespace {

// The carriage return is cut at the end so that files with CRLF line ends parse too.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value escapes of the format; any other backslash stays, for the
// Exec line's own quoting to read.
std::string Unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept. An Exec of "\\$HOME" in
    // quotes becomes "\$HOME" here, which ExecArgs then reads as a literal $HOME.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[i + 1]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += v[i + 1]; break;
    }
    ++i;
  }
  return out;
}

// Unescape can put tabs and newlines into the Exec line; they part arguments as a blank does.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text) {
  if (text.size() > kMaxDesktopEntryBytes) return std::nullopt;
  DesktopEntry entry;
  bool found = false;
  bool inside = false;
  // These views point into the caller's buffer, which outlives the loop; the values in entry are
  // copies.
  std::vector<std::string_view> seen;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // A last line without a newline takes the rest of the text and ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // This is computed before found changes, so the first group is entered and a second one with
      // the same header is skipped.
      inside = line == "[Desktop Entry]" && !found;
      found = found || inside;
      continue;
    }
    if (!inside) continue;
    // The split is at the first "=", so "Exec=env A=1 app" keeps "env A=1 app" as its value.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string value = Unescape(Trim(line.substr(eq + 1)));
    bool repeated = false;
    for (std::string_view k : seen) repeated = repeated || k == key;
    if (repeated) continue;
    seen.push_back(key);
    // Keys that match no branch are dropped. The two flags need exactly "true": "True" or "1"
    // reads as false.
    if (key == "Type") entry.type = value;
    else if (key == "Name") entry.name = value;
    else if (key == "Exec") entry.exec = value;
    else if (key == "TryExec") entry.try_exec = value;
    else if (key == "Icon") entry.icon = value;
    else if (key == "Path") entry.path = value;
    else if (key == "Hidden") entry.hidden = value == "true";
    else if (key == "Terminal") entry.terminal = value == "true";
  }
  if (!found) return std::nullopt;
  return entry;
}

std::optional<std::vector<std::string>> ExecArgs(const DesktopEntry& entry, const std::string& folder,
                                                 const std::string& desktop_path) {
  const std::string& s = entry.exec;
  const std::string url = QUrl::fromLocalFile(QString::fromStdString(folder)).toString(QUrl::FullyEncoded).toStdString();
  std::vector<std::string> args;
  std::string arg;
  bool in_arg = false;   // something, even "", was written to arg
  bool files = false;    // a code for files was met
  // in_arg tells an argument written as "" from a run of blanks, which adds none. The clear is
  // needed because a moved-from string has no specified content.
  auto end_arg = [&] {
    if (in_arg) args.push_back(std::move(arg));
    arg.clear();
    in_arg = false;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (IsSpace(c)) {
      end_arg();
    } else if (c == '"') {
      in_arg = true;
      // Quoted text joins what touches it: a"b c"d is the one argument "ab cd". Percent codes in
      // quotes stay plain text.
      for (++i;; ++i) {
        if (i >= s.size()) return std::nullopt;
        if (s[i] == '"') break;
        if (s[i] == '\\' && i + 1 < s.size() && std::string_view("\"`$\\").find(s[i + 1]) != std::string_view::npos) {
          ++i;
        }
        arg += s[i];
      }
    } else if (c == '%') {
      if (i + 1 == s.size()) return std::nullopt;
      char code = s[++i];
      // A code that is a whole argument of its own.
      bool alone = !in_arg && (i + 1 == s.size() || IsSpace(s[i + 1]));
      switch (code) {
        case '%': arg += '%'; in_arg = true; break;
        // The folder is not split again, so "--dir=%f" on "/a b" stays one argument.
        case 'f': case 'F': arg += folder; in_arg = true; files = true; break;
        case 'u': case 'U': arg += url; in_arg = true; files = true; break;
        case 'c': arg += entry.name; in_arg = true; break;
        case 'k': arg += desktop_path; in_arg = true; break;
        // With the icon "code", a lone %i adds two arguments, "--icon" and "code"; inside a longer
        // argument, or without an icon, it adds nothing.
        case 'i':
          if (alone && !entry.icon.empty()) {
            args.push_back("--icon");
            arg = entry.icon;
            in_arg = true;
          }
          break;
        // in_arg is left alone, so a removed code leaves no empty argument behind.
        case 'd': case 'D': case 'n': case 'N': case 'v': case 'm': break;
        default: return std::nullopt;
      }
    } else {
      arg += c;
      in_arg = true;
    }
  }
  end_arg();
  if (args.empty() || args.front().empty()) return std::nullopt;
  // "code -n" on "/w" becomes code, -n, /w.
  if (!files) args.push_back(folder);
  return args;
}

bool IsLaunchable(const DesktopEntry& entry) {
  if (entry.type != "Application" || entry.hidden || entry.terminal || entry.name.empty()) return false;
  return ExecArgs(entry, "/", "").has_value();
}

}  // namespace corvane::openin
