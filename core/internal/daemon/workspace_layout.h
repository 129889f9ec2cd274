// WorkspaceLayout: the three pane-layout methods of WorkspaceService
// (GetLayout, SetLayout, EditLayout), served by the layout keeper. The
// workspace service forwards its overrides of these methods here.
//
//   grpc::ServerUnaryReactor* GetLayout(grpc::CallbackServerContext* g, const v1::GetLayoutRequest* req,
//                                       v1::GetLayoutResponse* resp) override {
//     return layouts_.GetLayout(g, req, resp);
//   }
//
// It keeps no state and takes no lock of its own. Refusals of SetLayout, as
// INVALID_ARGUMENT: "no layout given", "layout is not a pane layout: ...",
// "layout schema 2 is newer than 1"; the keeper's own refusals (an invalid
// layout, a session of another workspace, a read-only layout) pass through
// the error table.
#ifndef CORVANE_DAEMON_WORKSPACE_LAYOUT_H_
#define CORVANE_DAEMON_WORKSPACE_LAYOUT_H_

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/server.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::daemon {

class WorkspaceLayout {
 public:
  explicit WorkspaceLayout(Server& s) : s_(s) {}

  grpc::ServerUnaryReactor* GetLayout(grpc::CallbackServerContext* g, const v1::GetLayoutRequest* req,
                                      v1::GetLayoutResponse* resp);
  grpc::ServerUnaryReactor* SetLayout(grpc::CallbackServerContext* g, const v1::SetLayoutRequest* req,
                                      v1::SetLayoutResponse* resp);
  grpc::ServerUnaryReactor* EditLayout(grpc::CallbackServerContext* g, const v1::EditLayoutRequest* req,
                                       v1::EditLayoutResponse* resp);

  // The handlers, apart from gRPC.

  // The layout; its JSON in layout, or the stored text unchanged with
  // read_only for a layout of a newer schema.
  errs::Error HandleGetLayout(const Call& c, const v1::GetLayoutRequest& req, v1::GetLayoutResponse* resp);
  // Replaces the layout whole: pane_layout when present, else the JSON in
  // layout.
  errs::Error HandleSetLayout(const Call& c, const v1::SetLayoutRequest& req);
  // Applies one edit with fresh ids for new panes and tabs.
  errs::Error HandleEditLayout(const Call& c, const v1::EditLayoutRequest& req, v1::EditLayoutResponse* resp);

 private:
  Server& s_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_WORKSPACE_LAYOUT_H_
