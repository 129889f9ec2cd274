// The protocol version the client announces in every Hello.
#ifndef CORVANE_ORVIKCLIENT_ORVIK_PROTOCOL_H_
#define CORVANE_ORVIKCLIENT_ORVIK_PROTOCOL_H_

#include <cstdint>

namespace corvane::orvikclient::orvik_protocol {

inline constexpr uint32_t kMajor = 1;
inline constexpr uint32_t kMinor = 10;

}  // namespace corvane::orvikclient::orvik_protocol

#endif  // CORVANE_ORVIKCLIENT_ORVIK_PROTOCOL_H_
