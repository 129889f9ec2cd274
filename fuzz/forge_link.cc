// The rule for opening a forge link: whatever the link and host, an
// accepted link is https on exactly that host.
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/Corvane/Window/inspector_model.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The host, a new line, then the link.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  if (cut == std::string_view::npos) return 0;
  std::string_view host = input.substr(0, cut);
  std::string_view link = input.substr(cut + 1);
  std::optional<QUrl> url = corvane::window::InspectorModel::OpenableUrl(link, host);
  if (!url) return 0;
  if (host.empty()) corvane::fuzz::Fail("a link accepted for no host");
  if (url->scheme().toLower() != QLatin1String("https")) corvane::fuzz::Fail("a link accepted that is not https");
  const QByteArray want = QUrl::toAce(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()))).toLower();
  if (QUrl::toAce(url->host(QUrl::FullyDecoded)).toLower() != want) {
    corvane::fuzz::Fail("a link accepted on another host: " + std::string(link));
  }
  return 0;
}
