/*
 * Installs one handler in gRPC and one in libprotobuf, which either turn each library line into a
 * structured record or discard it. The forwarding handlers ask for log::Default() on each line, so
 * a default logger replaced later is used without routing again. Both entry points set both
 * handlers, so the last call decides for both libraries.
 */
#include "core/internal/rpc/library_log.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include <string>

#include "core/internal/log/logger.h"

namespace corvane::rpc {

namespace {

log::Level GrpcLevel(gpr_log_severity severity) {
  switch (severity) {
    case GPR_LOG_SEVERITY_DEBUG:
      return log::Level::kDebug;
    case GPR_LOG_SEVERITY_INFO:
      return log::Level::kInfo;
    default:
      return log::Level::kError;
  }
}

log::Level ProtobufLevel(google::protobuf::LogLevel level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      return log::Level::kInfo;
    case google::protobuf::LOGLEVEL_WARNING:
      return log::Level::kWarn;
    // LOGLEVEL_ERROR and LOGLEVEL_FATAL both end up here. The mapping only labels the line:
    // libprotobuf still acts on a fatal one after the handler returns.
    default:
      return log::Level::kError;
  }
}

void GrpcToDefault(gpr_log_func_args* args) {
  log::Default().Log(GrpcLevel(args->severity), "grpc",
                     {{"file", args->file}, {"line", args->line}, {"message", args->message}});
}

void ProtobufToDefault(google::protobuf::LogLevel level, const char* filename, int line,
                       const std::string& message) {
  log::Default().Log(ProtobufLevel(level), "protobuf", {{"file", filename}, {"line", line}, {"message", message}});
}

// gRPC calls its handler unconditionally: it must not be null.
void GrpcDiscard(gpr_log_func_args*) {}

}  // namespace

void RouteLibraryLogs() {
  gpr_set_log_function(GrpcToDefault);
  google::protobuf::SetLogHandler(ProtobufToDefault);
}

void DropLibraryLogs() {
  gpr_set_log_function(GrpcDiscard);
  // Null makes libprotobuf ignore its lines.
  google::protobuf::SetLogHandler(nullptr);
}

}  // namespace corvane::rpc
