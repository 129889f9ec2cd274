// What the launcher reads of orvik's output, on any bytes: standard output
// through DecodeLaunchInfo, standard error through OrvikMessage.
//
// Whatever the decoder accepts holds texts of valid UTF-8 and reads back
// the same once written by orvik's own JSON encoder. The input, cut at each
// 0xff byte into four texts, is also written as orvik writes a launch
// record (indented, among other keys) and must read back as written, or,
// for bytes that are not UTF-8, as the encoder replaced them. The message
// is one line of valid UTF-8 that ends in no blank.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/OrvikClient/Sources/launch_info.h"
#include "app/OrvikClient/Sources/orvik_message.h"
#include "core/internal/cli/json.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/utf8.h"
#include "fuzz/fuzz_util.h"

namespace {

using corvane::cli::Json;
using corvane::orvikclient::LaunchInfo;

// The record as orvik prints it: indented, a line feed after it, with keys
// of its own around the four.
std::string AsOrvikPrints(const LaunchInfo& info) {
  auto text = corvane::cli::EncodeJson(Json::Object({{"mode", info.mode},
                                                     {"pid", 4242},
                                                     {"daemon_version", info.daemon_version},
                                                     {"socket", info.socket},
                                                     {"channel", info.channel},
                                                     {"extra", Json::Array({Json(), Json(true)})}}),
                                       {.indent = true});
  if (!text.ok()) corvane::fuzz::Fail("encode: " + text.error().message());
  return *text + "\n";
}

LaunchInfo ReadBack(const LaunchInfo& info) {
  std::string printed = AsOrvikPrints(info);
  auto back = corvane::orvikclient::DecodeLaunchInfo(QByteArray(printed.data(), static_cast<qsizetype>(printed.size())));
  if (!back.ok()) corvane::fuzz::Fail("what orvik prints does not read: " + back.error().message() + ": " + printed);
  return *back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));

  errs::Result<LaunchInfo> info = orvikclient::DecodeLaunchInfo(bytes);
  if (info.ok()) {
    for (const std::string* field : {&info->mode, &info->daemon_version, &info->socket, &info->channel}) {
      if (!strfmt::ValidUTF8(*field)) fuzz::Fail("a decoded text is not valid UTF-8");
    }
    if (!(ReadBack(*info) == *info)) fuzz::Fail("a decoded record changes once orvik prints it");
  } else if (!strfmt::ValidUTF8(info.error().message())) {
    fuzz::Fail("the decoding error is not valid UTF-8");
  }

  std::vector<std::string> parts(4);
  size_t part = 0;
  for (char c : text) {
    if (static_cast<unsigned char>(c) == 0xff && part < 3) {
      ++part;
    } else {
      parts[part] += c;
    }
  }
  LaunchInfo written{parts[0], parts[1], parts[2], parts[3]};
  LaunchInfo read = ReadBack(written);
  std::string* wrote[] = {&written.mode, &written.daemon_version, &written.socket, &written.channel};
  const std::string* got[] = {&read.mode, &read.daemon_version, &read.socket, &read.channel};
  for (int i = 0; i < 4; ++i) {
    if (strfmt::ValidUTF8(*wrote[i]) ? *got[i] != *wrote[i] : !strfmt::ValidUTF8(*got[i])) {
      fuzz::Fail("a text orvik prints reads back otherwise: " + *got[i]);
    }
  }

  std::string message = orvikclient::OrvikMessage(bytes);
  if (message.find('\n') != std::string::npos) fuzz::Fail("the message spans lines");
  if (!strfmt::ValidUTF8(message)) fuzz::Fail("the message is not valid UTF-8");
  if (!message.empty() && strfmt::kSpace.find(message.back()) != std::string_view::npos) fuzz::Fail("the message ends in a blank");
  return 0;
}
