/*
 * Turns one run of the hook command into an event and delivers it by one of two routes. RunHook
 * checks the words and the environment, parses the payload, adds what only this process knows, and
 * passes the event to SendHook. If that fails, it creates the state directory and queues the event
 * in the fallback file. Errors stop in RunHook; AddHookCommand is a second way into it, through
 * the command tree.
 */
#include "core/internal/cli/hook.h"

#include <stdlib.h>

#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/tree.h"
#include "core/internal/clock/time.h"
#include "core/internal/hooks/fallback.h"
#include "core/internal/procinfo/procinfo.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/sys/mkdir.h"
#include "corvane/v1/hook.client.h"

namespace corvane::cli {

errs::Error SendHook(const ctx::Context& ctx, const paths::Paths& p, const hooks::Event& ev) {
  auto conn = Dial(ctx, buildinfo::kVersion, p);
  if (!conn.ok()) return conn.error();
  v1::IngestRequest req;
  req.set_session_id(ev.Session);
  req.set_agent(ev.Agent);
  req.set_event(ev.Event);
  req.set_detail(ev.Detail);
  req.set_agent_session_id(ev.AgentSessionID);
  req.set_agent_pid(static_cast<int32_t>(ev.AgentPID));
  req.set_message(ev.Message);
  *req.mutable_time() = rpc::Timestamp(ev.Time);
  req.set_transcript_path(ev.TranscriptPath);
  req.set_agent_transcript_path(ev.AgentTranscriptPath);
  v1::IngestResponse resp;
  // The call shares its deadline with the dial: if connecting takes 30 ms of RunHook's 50, about
  // 20 ms are left.
  CallContext call(ctx);
  h2rpc::Status status = v1::HookServiceClient::NewStub(*conn)->Ingest(call.get(), req, &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "ingest hook event");
  return {};
}

int RunHook(const std::vector<std::string>& args, int in) {
  const char* session = getenv("ORVIK_SESSION");
  // getenv returns null for an unset variable, so null is tested before the first character is
  // read; an empty value counts as unset.
  if (session == nullptr || *session == '\0' || args.size() != 3) return 0;
  const std::string& agent = args[1];
  if (!hooks::Supported(agent)) return 0;
  // The moment the hook started, before the payload is read.
  clock::Time now = clock::Now();

  // A refused payload still gives the event, with its payload fields empty.
  hooks::Event ev = hooks::ParsePayload(agent, args[2], in).event;
  // Set after the parse, whose result becomes the whole event and would overwrite earlier values.
  ev.Session = session;
  ev.AgentPID = procinfo::AgentPID();
  ev.Time = now;

  auto p = paths::Default();
  if (!p.ok()) return 0;
  {
    auto [sending, cancel] = ctx::WithTimeout(ctx::Background(), kHookLimit);
    errs::Error err = SendHook(sending, *p, ev);
    // Cancelled before the result is tested, so that both outcomes release the timeout.
    cancel();
    if (err.ok()) return 0;
  }
  // The daemon is sent the message; the event queued in the file goes without it.
  ev.Message.clear();
  if (!sys::MkdirAll(p->State, 0700).ok()) return 0;
  // Starts from Background again, because the first limit may already have run out.
  auto [appending, cancel] = ctx::WithTimeout(ctx::Background(), kHookLimit);
  (void)hooks::AppendFallback(appending, p->HookFallback(), ev);
  cancel();
  return 0;
}

void AddHookCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "hook", "Forward an agent hook event to orvikd",
                           "Forward an agent hook event to orvikd. Agents run this on every hook; it reads the hook "
                           "payload from stdin, prints nothing and always exits 0.");
  if (!tree.Builds(cmd)) return;
  // Every word after hook is an argument. The entry runs `orvik hook`
  // before the tree exists; this serves the help and a hook reached after
  // root flags.
  cmd->prefix_command();
  tree.SetAction(cmd, [cmd](Invocation& inv) -> errs::Error {
    // RunHook counts "hook" as the first of three words, while remaining() holds only those after
    // it.
    std::vector<std::string> args = {"hook"};
    for (const std::string& word : cmd->remaining()) args.push_back(word);
    RunHook(args, inv.in);
    return {};
  });
}

}  // namespace corvane::cli
