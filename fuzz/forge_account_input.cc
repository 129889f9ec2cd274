// What the accounts take from outside, on any bytes: the host a user types
// (AccountsModel::ValidHost, GenerateURL), a login's initials, and an
// avatar address the daemon reports for an account host
// (AvatarLoader::Allowed, Sized). The input is cut at its first 0xff byte
// into the text and the account host.
//
// A host accepted is lower case, made only of letters, digits, dots,
// hyphens and a port, accepted again unchanged, and its token page is on
// it. Initials are never empty. An allowed address is https, and its small
// rendition asks for "s=56" exactly once.
#include <QUrlQuery>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Corvane/Settings/accounts_model.h"
#include "app/Corvane/Settings/avatar_loader.h"
#include "fuzz/fuzz_util.h"

using corvane::settings::AccountsModel;
using corvane::settings::AvatarLoader;
namespace fuzz = corvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\xff');
  std::string text = input.substr(0, cut);
  std::string host = cut == std::string::npos ? "" : input.substr(cut + 1);

  std::optional<std::string> valid = AccountsModel::ValidHost(text);
  std::optional<std::string> page = AccountsModel::GenerateURL(text);
  if (valid.has_value() != page.has_value()) fuzz::Fail("a token page without a valid host");
  if (valid) {
    for (char c : *valid) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
      if (!ok) fuzz::Fail("a host with a character it may not hold");
    }
    if (valid->empty() || AccountsModel::ValidHost(*valid) != valid) fuzz::Fail("a host not accepted again as it is");
    if (!page->starts_with("https://" + *valid + "/settings/tokens/new?")) fuzz::Fail("a token page elsewhere");
  }
  if (AccountsModel::Initials(text).empty()) fuzz::Fail("empty initials");

  QString url = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QString account = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()));
  if (std::optional<QUrl> allowed = AvatarLoader::Allowed(url, account)) {
    if (allowed->scheme().toLower() != "https") fuzz::Fail("an avatar address that is not https");
    QUrl sized = AvatarLoader::Sized(*allowed);
    if (sized.isValid() && QUrlQuery(sized).allQueryItemValues("s") != QStringList{"56"}) fuzz::Fail("not one s=56");
  }
  return 0;
}
