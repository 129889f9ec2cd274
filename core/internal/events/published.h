// Published: an event as the bus hands it out, with its wire form.
//
// The bus stamps an event once and shares it read-only with every
// subscriber and its replay ring. Wire() serialises it on first use, once
// for every stream, so writers send the same bytes. A large event may be
// built on an arena of its own, which it then keeps: a layout of a
// thousand tabs is then made and let go of without an allocation per tab.
#ifndef CORVANE_EVENTS_PUBLISHED_H_
#define CORVANE_EVENTS_PUBLISHED_H_

#include <google/protobuf/arena.h>

#include <memory>
#include <mutex>
#include <string>

#include "corvane/v1/event.pb.h"

namespace corvane::events {

class Published {
 public:
  explicit Published(v1::Event event) : own_(std::move(event)), event_(&own_) {}
  // event lives on arena.
  Published(std::unique_ptr<google::protobuf::Arena> arena, v1::Event* event)
      : arena_(std::move(arena)), event_(event) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const v1::Event& event() const { return *event_; }
  // The event's protobuf encoding, made by the first caller.
  const std::string& Wire() const {
    std::call_once(once_, [this] { event_->SerializeToString(&wire_); });
    return wire_;
  }

 private:
  friend class Bus;
  v1::Event& mutable_event() { return *event_; }

  std::unique_ptr<google::protobuf::Arena> arena_;  // outlives what it holds
  v1::Event own_;
  v1::Event* event_;
  mutable std::once_flag once_;
  mutable std::string wire_;
};

using PublishedRef = std::shared_ptr<const Published>;

}  // namespace corvane::events

#endif  // CORVANE_EVENTS_PUBLISHED_H_
