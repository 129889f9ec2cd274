#include "app/OrvikClient/Sources/subscription.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>

#include <QPointer>
#include <memory>
#include <mutex>

#include "app/OrvikClient/Sources/main_thread.h"

namespace corvane::orvikclient {

namespace v1 = corvane::v1;

namespace {

// Lives from Start until gRPC calls OnDone.
class Reader : public grpc::ClientReadReactor<v1::Event> {
 public:
  Reader(DaemonConnection& conn, v1::SubscribeRequest request, QObject* receiver, SubscriptionHandlers handlers)
      : registry_(conn.calls()),
        channel_(conn.channel()),
        request_(std::move(request)),
        receiver_(receiver),
        handlers_(std::make_shared<SubscriptionHandlers>(std::move(handlers))) {}

  void Start(DaemonConnection& conn) {
    if (!registry_->Add(context_)) {
      auto handlers = handlers_;
      PostToMainThread(receiver_, [handlers] {
        handlers->ended(grpc::Status(grpc::StatusCode::CANCELLED, "connection closed"));
      });
      delete this;
      return;
    }
    conn.events().async()->Subscribe(context_.get(), &request_, this);
    StartRead(&event_);
    StartCall();
  }

  void OnReadInitialMetadataDone(bool ok) override {
    if (!ok) return;
    std::lock_guard lock(mu_);
    AcceptOnce();
  }

  void OnReadDone(bool ok) override {
    if (!ok) return;  // OnDone follows with the status.
    {
      std::lock_guard lock(mu_);
      // The headers came first, whichever reaction gRPC runs first.
      AcceptOnce();
      auto handlers = handlers_;
      PostToMainThread(receiver_, [handlers, event = std::move(event_)]() mutable { handlers->event(std::move(event)); });
      event_.Clear();
    }
    StartRead(&event_);
  }

  void OnDone(const grpc::Status& status) override {
    registry_->Remove(context_);
    auto handlers = handlers_;
    // The holds on the channel (ours and the context's) go on the main
    // thread: gRPC must not destroy a channel on one of its own threads.
    PostToMainThread(receiver_, [handlers, status, channel = std::move(channel_), context = std::move(context_)] {
      handlers->ended(status);
    });
    delete this;
  }

 private:
  void AcceptOnce() {
    if (accepted_) return;
    accepted_ = true;
    auto handlers = handlers_;
    PostToMainThread(receiver_, [handlers] { handlers->accepted(); });
  }

  std::shared_ptr<grpc::ClientContext> context_ = std::make_shared<grpc::ClientContext>();
  std::shared_ptr<CallRegistry> registry_;
  // Keeps the transport up until the call has ended.
  std::shared_ptr<grpc::Channel> channel_;
  v1::SubscribeRequest request_;
  v1::Event event_;
  QPointer<QObject> receiver_;
  std::shared_ptr<SubscriptionHandlers> handlers_;
  std::mutex mu_;
  bool accepted_ = false;
};

}  // namespace

void Subscription::Start(DaemonConnection& conn, v1::SubscribeRequest request, QObject* receiver,
                         SubscriptionHandlers handlers) {
  (new Reader(conn, std::move(request), receiver, std::move(handlers)))->Start(conn);
}

}  // namespace corvane::orvikclient
