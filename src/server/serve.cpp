#include "server/serve.h"

#include <chrono>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cmdlog/cmdlog.h"
#include "cmdlog/query.h"
#include "core/log.h"
#include "core/text.h"
#include "mcp/server.h"
#include "osc/osc.h"
#include "paths/paths.h"
#include "readback/bridge.h"
#include "safety/safety.h"
#include "server/format.h"
#include "server/settings.h"
#include "server/stop.h"
#include "server/tools.h"
#include "server/tools_export.h"
#include "setup/reach.h"
#include "setup/settings.h"
#include "version.h"

namespace tessaly::server {

namespace {

// What the request handlers reach. RunServer owns it; when serving fails while handlers may still
// be waiting on the console, it is left allocated for them (see ServeExit). srv is last, so its
// workers are joined before what they use is freed.
struct Serving {
  const ServerSettings settings;
  const osc::Sender sender;
  std::unique_ptr<readback::Bridge> bridge;
  std::unique_ptr<cmdlog::Log> log;
  std::unique_ptr<cmdlog::LoggedQuery> logged;
  std::unique_ptr<ReachableQuery> query;
  std::unique_ptr<Writer> writer;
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

  ServerSettings settings = LoadSettings();
  for (const std::string& problem : settings.problems) core::ServerLog(problem);
  osc::Sender sender = osc::NewSender(settings.osc);
  auto serving = std::unique_ptr<Serving>(new Serving{
      .settings = std::move(settings),
      .sender = std::move(sender),
      .bridge = nullptr,
      .log = nullptr,
      .logged = nullptr,
      .query = nullptr,
      .writer = nullptr,
      .srv = mcp::Server({kServerName, kVersion},
                         {.toolsListChanged = true, .resourcesListChanged = false}),
  });
  const ServerSettings& cfg = serving->settings;
  mcp::Server& srv = serving->srv;
  serving->bridge = readback::NewBridge(serving->sender, cfg.trigger, cfg.readback);
  readback::Bridge* bridge = serving->bridge.get();
  // The marker goes beside the shared folder's files, or into the state folder while that lies
  // in a console library that does not exist (creating it would fake the console's presence).
  core::Status marked = [] {
    core::Result<std::string> dir = paths::OwnFilesDir(paths::SharedDir());
    if (!dir) return core::Status(core::Fail(dir.error()));
    return setup::WriteMCPMarker(*dir, kVersion, std::chrono::system_clock::now());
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
  serving->logged = std::make_unique<cmdlog::LoggedQuery>(*bridge, log);
  // A console that cannot receive on this computer: writes and queries fail at once, unsent and
  // unlogged.
  std::function<std::string()> unreachable;
  if (const osc::Config& oc = serving->sender.config(); oc.Problem.empty()) {
    auto check = std::make_shared<setup::ReachCheck>(oc.Host, oc.Port);
    unreachable = [check] { return check->Unreachable(); };
  }
  serving->query = std::make_unique<ReachableQuery>(*serving->logged, unreachable);
  ReachableQuery& query = *serving->query;

  serving->writer = std::make_unique<Writer>(SinkOf(serving->sender), log, query,
                                             Writer::Options{.trigger = cfg.trigger,
                                                             .batchDelay = cfg.batchDelay,
                                                             .readOnly = cfg.readOnly,
                                                             .unreachable = unreachable});
  const Writer& writer = *serving->writer;
  RegisterWriteTools(srv, writer);
  RegisterMacroCueTools(srv, writer);
  RegisterReadTools(srv, query);
  RegisterExportTools(srv, query);
  RegisterSetupTools(srv, query, cfg);
  RegisterResources(srv, query);

  std::thread warmup([bridge] {
    if (core::Status st = bridge->Warmup(); !st) {
      core::ServerLog("warmup failed (non-fatal): " + st.error().Message());
    }
  });

  const safety::ReadOnlyMode readOnly = safety::ReadOnly(cfg.readOnly);
  std::string readOnlyNote = safety::ReadOnlyNote(readOnly);
  if (!readOnlyNote.empty()) readOnlyNote = "; " + readOnlyNote.substr(0, readOnlyNote.size() - 1);
  if (readOnly.lock) {
    safety::ReadOnlyMode lockOnly;  // the lock's part of the reason; the note covers the rest
    lockOnly.lock = true;
    lockOnly.lockProblem = readOnly.lockProblem;
    readOnlyNote = "; " + safety::ReadOnlyWhy(lockOnly) + readOnlyNote;
  }
  core::ServerLog(std::string("ready (read-only: ") + (readOnly.on ? "true" : "false") +
                  readOnlyNote + "). OSC -> " + serving->sender.Dest() +
                  " | shared dir: " + readback::SharedDir() + " | trigger: " + cfg.trigger);

  srv.SetBeforeAnswers([&log] { cmdlog::FlushOrReport(log); });
  core::Status served = srv.Serve(0, 1, stopFd);
  if (!served) {
    cmdlog::FlushOrReport(log);  // what the calls under way logged so far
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
