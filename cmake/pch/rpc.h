// gRPC and the generated API, for what links the generated code: the service
// headers are the largest the project parses.
#include <grpcpp/grpcpp.h>

#include "corvane/session/v1/control.grpc.pb.h"
#include "corvane/v1/event.grpc.pb.h"
#include "corvane/v1/forge.grpc.pb.h"
#include "corvane/v1/hook.grpc.pb.h"
#include "corvane/v1/layout.grpc.pb.h"
#include "corvane/v1/notification.grpc.pb.h"
#include "corvane/v1/project.grpc.pb.h"
#include "corvane/v1/session.grpc.pb.h"
#include "corvane/v1/system.grpc.pb.h"
#include "corvane/v1/usage.grpc.pb.h"
#include "corvane/v1/workspace.grpc.pb.h"
