// OrvikMessage: the message line of what orvik wrote on standard error.
//
// orvik prints each failure as one line "orvik: <message>". The message is
// the last non-blank line of the (UTF-8, invalid bytes replaced) text, with
// a leading "orvik: " removed; empty when there is no such line.
#ifndef CORVANE_ORVIKCLIENT_ORVIK_MESSAGE_H_
#define CORVANE_ORVIKCLIENT_ORVIK_MESSAGE_H_

#include <QByteArray>
#include <string>

namespace corvane::orvikclient {

std::string OrvikMessage(const QByteArray& stderr_bytes);

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_ORVIK_MESSAGE_H_
