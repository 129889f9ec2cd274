/*
 * Builds store options whose callbacks turn each notification and each report of read ids into one
 * bus event.
 */
#include "core/internal/notify/bus.h"

#include <memory>

#include "core/internal/events/bus.h"
#include "corvane/v1/event.pb.h"

namespace corvane::notify {

Options BusOptions(events::Bus& bus, ctx::TimerService& timers) {
  Options o;
  o.after_func = TimerAfterFunc(timers);
  o.publish = [&bus](const v1::SessionNotification& n) {
    auto event = std::make_unique<v1::Event>();
    *event->mutable_notification() = n;
    bus.PublishLive(std::move(event));
  };
  // An empty list is still published, as an event without ids: that is how MarkRead({}) reports
  // that everything was read.
  o.on_read = [&bus](const std::vector<std::string>& ids) {
    auto event = std::make_unique<v1::Event>();
    auto* read = event->mutable_notifications_read();
    for (const auto& id : ids) read->add_ids(id);
    bus.Publish(std::move(event), /*durable=*/false);
  };
  return o;
}

}  // namespace corvane::notify
