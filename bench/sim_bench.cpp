// Queries through the real plugin: build/tessaly --install-plugin into a temporary home, the
// simulator started on a free port with a generated show of 1,000 fixtures, then bridge
// queries timed from this process. The read-tool figure: ma3_get_selection's work below the
// protocol (runQuery: the bridge query through the simulator, its command-log entry, the
// table), 1,000 calls, each followed by a bridge ping to an instant peer thread (bench/peer.h)
// so that both p99s are taken over the same stretch of the shared machine.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "benches.h"
#include "cmdlog/cmdlog.h"
#include "cmdlog/query.h"
#include "osc/osc.h"
#include "peer.h"
#include "readback/bridge.h"
#include "server/query.h"

namespace tessaly::bench {
namespace {

constexpr int kFixtures = 1000;

void notMeasured(Report& out, const std::string& why) {
  out.notes.push_back("simulator: " + why);
  for (const char* metric :
       {"ping through the real plugin (ma3sim)", "get_patch of 1,000 fixtures through ma3sim",
        "read tool through ma3sim, p99"}) {
    out.rows.push_back(
        {std::string("TODO ") + metric + ": not measured: " + why, "-", "-", "-", "reported", "-"});
  }
}

// The q-quantile of samples (nearest rank); 0 for none.
double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
  return samples[std::max<size_t>(rank, 1) - 1];
}

// Times n queries of name with args; failures are counted, not timed.
std::vector<double> timeQueries(readback::Bridge& bridge, const std::string& name,
                                const std::vector<nlohmann::json>& args, int n, int* failures,
                                const std::function<bool(const readback::Response&)>& good) {
  std::vector<double> samples;
  for (int i = 0; i < n; ++i) {
    const Clock::time_point start = Clock::now();
    core::Result<readback::Response> r = bridge.Ask(name, args, 5000);
    const double ms = Millis(start, Clock::now());
    if (!r || !r->OK || !good(*r)) {
      ++*failures;
      continue;
    }
    samples.push_back(ms);
  }
  return samples;
}

}  // namespace

void SimBench(const Options& opt, Report& out) {
  if (opt.ma3simBin.empty() || ::access(opt.ma3simBin.c_str(), X_OK) != 0) {
    notMeasured(out, "simulator missing (" +
                         (opt.ma3simBin.empty() ? std::string("no --ma3sim") : opt.ma3simBin) +
                         ")");
    return;
  }
  if (opt.tessalyBin.empty() || ::access(opt.tessalyBin.c_str(), X_OK) != 0) {
    notMeasured(out, "tessaly executable missing, cannot install the plugin");
    return;
  }
  TempDir home("tessaly-bench-sim-");
  std::error_code ec;
  std::filesystem::create_directories(
      home.path() + "/MALightingTechnology/gma3_library/datapools/plugins", ec);
  const std::string log = home.path() + "/log.txt";
  const std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.path()}, {"MA3_SHARED_DIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
  const pid_t installer = Spawn({opt.tessalyBin, "--install-plugin"}, env, log);
  if (installer < 0 || WaitExit(installer) != 0) {
    notMeasured(out, "tessaly --install-plugin failed: " + ReadAll(log));
    return;
  }

  const std::string simLog = home.path() + "/ma3sim.log";
  const pid_t sim = Spawn({opt.ma3simBin, "--port", "0", "--home", home.path(), "--fixtures",
                           std::to_string(kFixtures), "--import-plugin", "Tessaly"},
                          env, simLog);
  if (sim < 0) {
    notMeasured(out, "simulator did not start");
    return;
  }
  struct stopSim {
    pid_t pid;
    ~stopSim() {
      ::kill(pid, SIGTERM);
      WaitExit(pid);
    }
  } stopper{sim};

  // Waits up to 10 s for the ready line and takes the port from it.
  int port = 0;
  const std::regex ready(R"(ma3sim listening on [^\n]*:(\d+) \()");
  for (int i = 0; i < 1000 && port == 0; ++i) {
    std::smatch m;
    const std::string text = ReadAll(simLog);
    if (std::regex_search(text, m, ready)) {
      port = std::stoi(m[1]);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (port == 0) {
    notMeasured(out, "no ready line from the simulator within 10 s");
    return;
  }

  // The bridge looks up the shared directory from HOME as the server does; it is the BASE the
  // installer wrote into the plugin.
  SetEnv("HOME", home.path());
  SetEnv("MA3_SHARED_DIR", std::nullopt);
  std::unique_ptr<readback::Bridge> bridge = readback::NewBridge(
      osc::NewSender(osc::Config{"127.0.0.1", port, "/cmd"}), "Plugin \"Tessaly\"");
  (void)bridge->Warmup();

  auto isPong = [](const readback::Response& r) { return r.Data.value("pong", false) == true; };
  auto isPatch = [](const readback::Response& r) {
    return r.Data.value("returned", 0.0) == kFixtures && r.Data.contains("fixtures") &&
           r.Data["fixtures"].size() == kFixtures;
  };
  int pingFailures = 0, patchFailures = 0, toolFailures = 0;
  (void)timeQueries(*bridge, "ping", {}, 5, &pingFailures, isPong);  // warm-up
  const std::vector<nlohmann::json> limit = {static_cast<double>(kFixtures)};
  const std::vector<double> ping =
      timeQueries(*bridge, "ping", {}, 200 * opt.scale, &pingFailures, isPong);
  const std::vector<double> patch =
      timeQueries(*bridge, "get_patch", limit, 30 * opt.scale, &patchFailures, isPatch);
  // The whole tool's work below the protocol: query, command-log entry, table formatting.
  std::vector<double> tool;
  cmdlog::Log commandLog(readback::SharedDir());
  cmdlog::LoggedQuery logged(*bridge, commandLog);
  for (int i = 0; i < 30 * opt.scale; ++i) {
    const Clock::time_point start = Clock::now();
    mcp::ToolResult r = server::runQuery(logged, "get_patch", limit);
    const double ms = Millis(start, Clock::now());
    if (r.isError) {
      ++toolFailures;
    } else {
      tool.push_back(ms);
    }
  }

  // The read tool through the simulator, alternating with the bridge alone (an instant peer in
  // a folder of its own; the bridge takes its folder from MA3_SHARED_DIR at each query).
  TempDir peerDir("tessaly-bench-peer-");
  InstantPeer peer(peerDir.path(), InstantPeer::Console);
  std::unique_ptr<readback::Bridge> alone;
  if (peer.ok()) {
    SetEnv("MA3_SHARED_DIR", peerDir.path());
    alone = readback::NewBridge(osc::NewSender(osc::Config{"127.0.0.1", peer.port(), "/cmd"}),
                                kPeerTrigger);
    (void)alone->Warmup();
    SetEnv("MA3_SHARED_DIR", std::nullopt);
  }
  std::vector<double> readTool, bridgeAlone;
  int readFailures = 0, aloneFailures = 0;
  const int calls = 1000 * opt.scale;
  for (int i = 0; i < calls + 20 && alone; ++i) {  // 20 warm-up rounds
    const Clock::time_point t0 = Clock::now();
    const mcp::ToolResult r = server::runQuery(logged, "get_selection", {});
    const Clock::time_point t1 = Clock::now();
    SetEnv("MA3_SHARED_DIR", peerDir.path());
    const Clock::time_point t2 = Clock::now();
    core::Result<readback::Response> pong = alone->Ask("ping", {}, 1000);
    const Clock::time_point t3 = Clock::now();
    SetEnv("MA3_SHARED_DIR", std::nullopt);
    if (r.isError) ++readFailures;
    if (!pong || !pong->OK) ++aloneFailures;
    if (i < 20) continue;
    if (!r.isError) readTool.push_back(Millis(t0, t1));
    if (pong && pong->OK) bridgeAlone.push_back(Millis(t2, t3));
  }
  if (alone) alone->Close();
  bridge->Close();

  out.rows.push_back({"ping through the real plugin (ma3sim), bridge round trip, ms (median of " +
                          std::to_string(ping.size()) + ")",
                      ping.empty() ? "-" : Fixed(Median(ping), 3), "-", "-", "reported", "-"});
  out.rows.push_back(
      {"get_patch of 1,000 fixtures through ma3sim, bridge round trip, ms "
       "(median of " +
           std::to_string(patch.size()) + ")",
       patch.empty() ? "-" : Fixed(Median(patch), 2), "-", "-", "reported", "-"});
  out.rows.push_back({"  the same through runQuery (log entry + table), ms (median of " +
                          std::to_string(tool.size()) + ")",
                      tool.empty() ? "-" : Fixed(Median(tool), 2), "-", "-", "reported", "-"});
  const double toolP99 = quantile(readTool, 0.99), aloneP99 = quantile(bridgeAlone, 0.99);
  const bool measured =
      !readTool.empty() && !bridgeAlone.empty() && readFailures == 0 && aloneFailures == 0;
  out.rows.push_back(
      {"read tool (ma3_get_selection below the protocol) through ma3sim, p99 of " +
           std::to_string(readTool.size()) + ", ms, vs the bridge alone (instant peer), p99",
       measured ? Fixed(toolP99, 3) : "not measured", measured ? Fixed(aloneP99, 3) : "-",
       measured ? Ratio(toolP99, aloneP99, 2) : "-", "<= 3x",
       measured ? Met(toolP99 <= 3 * aloneP99) : "-"});
  out.notes.push_back("simulator: read tool median " + Fixed(Median(readTool), 3) +
                      " ms, bridge alone median " + Fixed(Median(bridgeAlone), 3) +
                      " ms; failures: read tool " + std::to_string(readFailures) +
                      ", bridge alone " + std::to_string(aloneFailures));
  out.bench.push_back(BenchLine("read_tool_p99_ms", measured ? toolP99 : NAN, aloneP99, 3, "<=3x"));
  if (pingFailures + patchFailures + toolFailures > 0) {
    out.notes.push_back("simulator: failed queries: ping " + std::to_string(pingFailures) +
                        ", get_patch " + std::to_string(patchFailures) + ", runQuery " +
                        std::to_string(toolFailures));
  }
}

}  // namespace tessaly::bench
