/*
 * Turns the prompt and attachment arguments of a command into what the session service takes.
 * Attachments go through two steps: PlanAttachments checks all paths without calling the daemon,
 * then PromptAttachments works through that plan. A planned file marked as staged is read and
 * uploaded, and the prompt refers to it by the id returned; others are passed on as absolute
 * paths. Reads are bounded, so an oversized file is refused without being loaded whole.
 */
#include "core/internal/cli/prompt_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/internal/attachfile/image.h"
#include "core/internal/attachfile/temporary.h"
#include "core/internal/paths/join.h"
#include "core/internal/rpc/status.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "corvane/v1/session.client.h"

namespace corvane::cli {

namespace {

// Up to limit + 1 bytes of path, so that one byte too many shows.
errs::Result<std::string> ReadUpTo(const std::string& path, size_t limit) {
  sys::Fd f(sys::RetryEINTR([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!f) return sys::Errno("open " + path, errno);
  // With a limit of 65536 the buffer holds 65537 bytes. A file of exactly the limit fills all but
  // one, and a larger one fills it, so callers need only compare the size with the limit.
  std::string data(limit + 1, '\0');
  auto n = sys::ReadFull(f.get(), data.data(), data.size());
  if (!n.ok()) return errs::Wrap(n.error(), "read " + path);
  data.resize(*n);
  return data;
}

std::string Base(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

errs::Result<std::string> PromptText(const std::string& prompt, const std::string& file) {
  // An empty file name means none was given. Otherwise the file's text replaces prompt, which is
  // then ignored.
  if (file.empty()) return prompt;
  auto data = ReadUpTo(file, kMaxPromptFile);
  if (!data.ok()) return errs::Wrap(data.error(), "read prompt");
  if (data->size() > kMaxPromptFile) return errs::Errorf("prompt file {} is larger than 64 KiB", file);
  return data;
}

// The first bad path fails the whole plan, so nothing has been uploaded by then.
errs::Result<std::vector<PlannedAttachment>> PlanAttachments(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxAttachments) return errs::Errorf("at most {} attachments", kMaxAttachments);
  std::vector<PlannedAttachment> plan;
  for (const std::string& path : paths) {
    if (attachfile::IsImage(path) && !attachfile::ReadableImage(path)) {
      return errs::Errorf("{}: convert it to PNG first", path);
    }
    std::string abs = path;
    // A relative path has meaning only in this process's folder, so it is made absolute before it
    // goes to the daemon.
    if (!path.starts_with("/")) {
      char buf[PATH_MAX];
      if (getcwd(buf, sizeof buf) == nullptr) return errs::Errorf("{}: {}", path, sys::Errno("getcwd", errno));
      abs = paths::Join({buf, path});
    }
    abs = paths::Clean(abs);
    struct stat st;
    if (stat(abs.c_str(), &st) != 0) return errs::Errorf("attach {}: {}", path, sys::Errno("", errno));
    // A folder in a temporary directory is not staged but passed by its path.
    const bool staged = attachfile::Temporary(abs) && !S_ISDIR(st.st_mode);
    if (staged) {
      if (!S_ISREG(st.st_mode)) {
        return errs::Errorf("{}: only a file or a folder in a temporary directory can be attached", path);
      }
      // An early refusal by size; the file can still grow, so PromptAttachments limits its read
      // again.
      if (static_cast<size_t>(st.st_size) > kMaxStagedFile) return errs::Errorf("{} is larger than 16 MiB", path);
    }
    plan.push_back({.path = path, .abs = abs, .staged = staged});
  }
  return plan;
}

errs::Result<std::vector<v1::PromptAttachment>> PromptAttachments(const ctx::Context& ctx, const Conn& conn,
                                                                 const std::vector<PlannedAttachment>& plan) {
  std::vector<v1::PromptAttachment> out;
  // Results keep the order of the plan, and the first failure ends the call.
  for (const PlannedAttachment& a : plan) {
    v1::PromptAttachment pa;
    if (!a.staged) {
      pa.set_path(a.abs);
      out.push_back(std::move(pa));
      continue;
    }
    auto data = ReadLimited(a.abs, kMaxStagedFile, "16 MiB");
    if (!data.ok()) return errs::Wrap(data.error(), "attach " + a.path);
    CallContext call(ctx);
    v1::StageAttachmentRequest req;
    req.set_name(Base(a.abs));
    req.set_data(std::move(*data));
    v1::StageAttachmentResponse resp;
    h2rpc::Status status = v1::SessionServiceClient::NewStub(conn)->StageAttachment(call.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "attach " + a.path);
    pa.set_staged_id(resp.id());
    out.push_back(std::move(pa));
  }
  return out;
}

// what is the limit in words for the message, so it must agree with limit.
errs::Result<std::string> ReadLimited(const std::string& path, size_t limit, const std::string& what) {
  auto data = ReadUpTo(path, limit);
  if (!data.ok()) return errs::Wrap(data.error(), "read file");
  if (data->size() > limit) return errs::Errorf("{} is larger than {}", path, what);
  return data;
}

}  // namespace corvane::cli
