/*
 * Settles availability once from the channel string: exactly "stable" gives kNotConfigured,
 * anything else, an empty string included, gives kDevBuild. Start only logs, and only for the
 * former.
 */
#include "app/Corvane/Updates/updater.h"

#include <QLoggingCategory>

namespace corvane::updates {

namespace {
Q_LOGGING_CATEGORY(UpdatesLog, "io.mirelot.corvane.updates")
}  // namespace

Updater::Updater(const std::string& channel, QObject* parent)
    : QObject(parent), availability_(channel == "stable" ? Availability::kNotConfigured : Availability::kDevBuild) {}

void Updater::Start() {
  if (availability_ == Availability::kNotConfigured) {
    qCInfo(UpdatesLog) << "updates are off: the package manager updates this build";
  }
}

}  // namespace corvane::updates
