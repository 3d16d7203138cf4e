#include "server/serve.h"

#include <chrono>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cmdlog/cmdlog.h"
#include "core/env.h"
#include "core/integer.h"
#include "core/log.h"
#include "core/text.h"
#include "install/settings.h"
#include "mcp/server.h"
#include "osc/osc.h"
#include "paths/paths.h"
#include "readback/bridge.h"
#include "safety/safety.h"
#include "server/format.h"
#include "server/query.h"
#include "server/stop.h"
#include "server/tools.h"
#include "server/tools_export.h"
#include "version.h"

namespace tessaly::server {

namespace {

// A decimal whole number of at least min, and nothing else.
bool wholeSetting(const std::string& v, int64_t min) {
  const std::optional<int64_t> n = core::ParseInt(v, {.plus = false});
  return n && *n >= min;
}

// One log line per setting whose value cannot be used as given, saying what is done instead.
std::vector<std::string> settingProblems(const osc::Config& cfg) {
  std::vector<std::string> out;
  if (!cfg.Problem.empty()) {
    out.push_back("invalid setting, nothing is sent to the console: " + cfg.Problem);
  }
  if (std::string v = core::Getenv("MA3_READBACK_POLL_MS"); !v.empty() && !wholeSetting(v, 1)) {
    out.push_back("MA3_READBACK_POLL_MS is " + core::Quote(v) +
                  ", not a whole number of milliseconds above 0; polling every " +
                  std::to_string(readback::pollInterval(v)) + " ms (non-fatal)");
  }
  if (std::string v = core::Getenv("MA3_BATCH_DELAY_MS"); !v.empty() && !wholeSetting(v, 0)) {
    out.push_back("MA3_BATCH_DELAY_MS is " + core::Quote(v) +
                  ", not a whole number of milliseconds; no pause between command lines "
                  "(non-fatal)");
  }
  if (!readback::ReadbackWatch().understood) {
    out.push_back("MA3_READBACK_WATCH is " + core::Quote(core::Getenv("MA3_READBACK_WATCH")) +
                  "; only 0, false, no or off turn the file-change watcher off, so it stays on "
                  "(non-fatal)");
  }
  return out;
}

std::string triggerCommand() {
  std::string t = core::Getenv("MA3_PLUGIN_TRIGGER");
  return t.empty() ? std::string("Plugin \"Tessaly\"") : t;
}

// What the request handlers reach. RunServer owns it; when serving fails while handlers may still
// be waiting on the console, it is left allocated for them (see ServeExit). srv is last, so its
// workers are joined before what they use is freed.
struct Serving {
  osc::Sender sender;
  std::string trigger;
  std::unique_ptr<readback::Bridge> bridge;
  std::unique_ptr<cmdlog::Log> log;
  std::unique_ptr<LoggedQuery> logged;
  std::unique_ptr<ReachableQuery> query;
  Writer writer;
  mcp::Server srv;
};

}  // namespace

ServeExit RunServer() {
#if defined(__GLIBC__)
  // At most two malloc arenas for the whole server. glibc otherwise gives each worker thread an
  // arena of its own, and what one thread frees stays resident in its arena: a long session's
  // memory then creeps up by about 20 % over 50,000 calls (tests/load/soak.mjs) while the live
  // heap stays under 1 MiB. Set before any thread of ours starts.
  ::mallopt(M_ARENA_MAX, 2);
#endif
  int stopFd = WatchStop();

  auto serving = std::unique_ptr<Serving>(new Serving{
      .sender = osc::NewSender(osc::LoadConfig()),
      .trigger = triggerCommand(),
      .bridge = nullptr,
      .log = nullptr,
      .logged = nullptr,
      .query = nullptr,
      .writer = {},
      .srv = mcp::Server({kServerName, kVersion},
                         {.toolsListChanged = true, .resourcesListChanged = false}),
  });
  osc::Sender& sender = serving->sender;
  const std::string& trigger = serving->trigger;
  mcp::Server& srv = serving->srv;
  for (const std::string& problem : settingProblems(sender.config())) core::ServerLog(problem);
  serving->bridge = readback::NewBridge(sender, trigger);
  readback::Bridge* bridge = serving->bridge.get();
  // The marker goes beside the shared folder's files, or into the state folder while that lies
  // in a console library that does not exist (creating it would fake the console's presence).
  core::Status marked = [] {
    core::Result<std::string> dir = paths::OwnFilesDir(paths::SharedDir());
    if (!dir) return core::Status(core::Fail(dir.error()));
    return install::WriteMCPMarker(*dir, kVersion, std::chrono::system_clock::now());
  }();
  if (!marked) {
    core::ServerLog("could not write MCP marker (non-fatal): " + marked.error().Message());
  }

  // The command log of this server: entries are queued by the handlers and written just before
  // the answers that report them, the entries of many calls in one write. Its folder is looked up
  // at each write, so it moves into the shared folder once the console's library appears.
  serving->log = std::make_unique<cmdlog::Log>([] { return paths::CommandLogDir(); },
                                               cmdlog::Log::Mode::kDeferred);
  cmdlog::Log& log = *serving->log;
  serving->logged = std::make_unique<LoggedQuery>(*bridge, log);
  Writer& writer = serving->writer;
  writer = NewWriter(sender, log);
  // A query to a console that cannot receive on this computer fails at once, unsent and unlogged.
  serving->query = std::make_unique<ReachableQuery>(*serving->logged, writer.unreachable);
  ReachableQuery& query = *serving->query;
  writer.trigger = trigger;
  writer.queryData = dataOf(query);
  writer.formatData = formatData;
  RegisterWriteTools(srv, writer);
  RegisterMacroCueTools(srv, writer);
  RegisterReadTools(srv, query);
  RegisterExportTools(srv, query);
  RegisterSetupTools(srv, query);
  RegisterResources(srv, query);

  std::thread warmup([bridge] {
    if (core::Status st = bridge->Warmup(); !st) {
      core::ServerLog("warmup failed (non-fatal): " + st.error().Message());
    }
  });

  const safety::ReadOnlyMode readOnly = safety::ReadOnly();
  std::string readOnlyNote = safety::ReadOnlyNote(readOnly);
  if (!readOnlyNote.empty()) readOnlyNote = "; " + readOnlyNote.substr(0, readOnlyNote.size() - 1);
  if (readOnly.lock) {
    safety::ReadOnlyMode lockOnly;  // the lock's part of the reason; the note covers the rest
    lockOnly.lock = true;
    lockOnly.lockProblem = readOnly.lockProblem;
    readOnlyNote = "; " + safety::ReadOnlyWhy(lockOnly) + readOnlyNote;
  }
  core::ServerLog(std::string("ready (read-only: ") + (readOnly.on ? "true" : "false") +
                  readOnlyNote + "). OSC -> " + sender.Dest() +
                  " | shared dir: " + readback::SharedDir() + " | trigger: " + trigger);

  srv.SetBeforeAnswers([&log] { flushCommandLog(log); });
  core::Status served = srv.Serve(0, 1, stopFd);
  if (!served) {
    flushCommandLog(log);  // what the calls under way logged so far
    core::ServerLog("server error: " + served.error().Message());
    // Handlers may still be waiting on the console: nothing they use is freed or joined.
    warmup.detach();
    (void)serving.release();
    return {.status = 1, .handlersRunning = true};
  }
  warmup.join();
  return {.status = 0, .handlersRunning = false};
}

}  // namespace tessaly::server
