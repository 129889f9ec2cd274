/*
 * Serves reading, replacing and editing a workspace's pane layout. Each gRPC method hands its
 * request to a handler through Handle, and the handlers work on the layout keeper in s_.layouts.
 * Both writes go through the keeper's Change with a function that yields the next layout:
 * SetLayout ignores the current one, EditLayout derives the next from it. Errors of the keeper are
 * returned as they are.
 */
#include "core/internal/daemon/workspace_layout.h"

#include <grpcpp/support/status.h>

#include "core/internal/daemon/layouts.h"
#include "core/internal/ids/ids.h"
#include "core/internal/layout/edit.h"
#include "core/internal/layout/layout.h"
#include "core/internal/rpc/status.h"

namespace corvane::daemon {

namespace {

constexpr char kGetLayout[] = "/corvane.v1.WorkspaceService/GetLayout";
constexpr char kSetLayout[] = "/corvane.v1.WorkspaceService/SetLayout";
constexpr char kEditLayout[] = "/corvane.v1.WorkspaceService/EditLayout";

}  // namespace

grpc::ServerUnaryReactor* WorkspaceLayout::GetLayout(grpc::CallbackServerContext* g, const v1::GetLayoutRequest* req,
                                                     v1::GetLayoutResponse* resp) {
  return Handle(s_, g, kGetLayout, [this, req, resp](const Call& c) { return HandleGetLayout(c, *req, resp); });
}

grpc::ServerUnaryReactor* WorkspaceLayout::SetLayout(grpc::CallbackServerContext* g, const v1::SetLayoutRequest* req,
                                                     v1::SetLayoutResponse*) {
  // The response is not passed on because a successful set has nothing to report.
  return Handle(s_, g, kSetLayout, [this, req](const Call& c) { return HandleSetLayout(c, *req); });
}

grpc::ServerUnaryReactor* WorkspaceLayout::EditLayout(grpc::CallbackServerContext* g, const v1::EditLayoutRequest* req,
                                                      v1::EditLayoutResponse* resp) {
  return Handle(s_, g, kEditLayout, [this, req, resp](const Call& c) { return HandleEditLayout(c, *req, resp); });
}

errs::Error WorkspaceLayout::HandleGetLayout(const Call& c,
                                             const v1::GetLayoutRequest& req, v1::GetLayoutResponse* resp) {
  auto view = s_.layouts->Get(c.ctx, req.workspace_id());
  if (!view.ok()) return view.error();
  // A read-only layout is sent as its stored text, since encoding it again could drop what this
  // build does not understand. Otherwise the text is encoded here, before the layout is moved into
  // the response below.
  if (view->read_only) {
    resp->set_layout(view->raw);
  } else {
    auto text = layout::Encode(view->layout);
    if (!text.ok()) return text.error();
    resp->set_layout(*text);
  }
  *resp->mutable_pane_layout() = std::move(view->layout);
  resp->set_read_only(view->read_only);
  return {};
}

errs::Error WorkspaceLayout::HandleSetLayout(const Call& c, const v1::SetLayoutRequest& req) {
  v1::PaneLayout given;
  // A present pane_layout wins and the text beside it is not even decoded.
  if (req.has_pane_layout()) {
    given = req.pane_layout();
  } else if (req.layout().empty()) {
    return rpc::Error(grpc::StatusCode::INVALID_ARGUMENT, "no layout given");
  } else {
    auto decoded = layout::Decode(req.layout());
    if (!decoded.ok()) {
      return rpc::Error(grpc::StatusCode::INVALID_ARGUMENT,
                        "layout is not a pane layout: " + decoded.error().message());
    }
    // A newer schema is no decoding error: Decode succeeds and sets read_only, so it needs this
    // check of its own to be refused.
    if (decoded->read_only) {
      return rpc::Error(grpc::StatusCode::INVALID_ARGUMENT,
                        fmt::format("layout schema {} is newer than {}", decoded->layout.schema(), layout::kSchema));
    }
    given = std::move(decoded->layout);
  }
  // The function returns the given layout whatever the current one is, which makes this a full
  // replacement.
  auto changed = s_.layouts->Change(c.ctx, req.workspace_id(),
                                    [&given](const v1::PaneLayout&) -> errs::Result<v1::PaneLayout> { return given; });
  return changed.ok() ? errs::Error() : changed.error();
}

errs::Error WorkspaceLayout::HandleEditLayout(const Call& c,
                                              const v1::EditLayoutRequest& req, v1::EditLayoutResponse* resp) {
  const layout::NewID fresh = [] { return ids::New(); };
  // The edit is applied to the layout the keeper passes in, not to a copy the client read earlier.
  // An error from Apply comes back through changed.
  auto changed = s_.layouts->Change(c.ctx, req.workspace_id(), [&](const v1::PaneLayout& current) {
    return layout::Apply(current, req.edit(), fresh);
  });
  if (!changed.ok()) return changed.error();
  *resp->mutable_pane_layout() = std::move(*changed);
  return {};
}

}  // namespace corvane::daemon
