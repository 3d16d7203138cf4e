// The setup checklist's ComputeStatus (the setup snapshot), which the application runs every 3 s:
// file reads plus the process check (the process table on Linux, pgrep elsewhere).
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "benches.h"
#include "plugin/plugin.h"
#include "setup/claude.h"
#include "setup/claude_internal.h"
#include "setup/install.h"
#include "setup/settings.h"
#include "setup/steps.h"
#include "setup/steps_internal.h"

namespace tessaly::bench {
namespace {

// CPU time the calling thread has used, in milliseconds.
double threadCPUMillis() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

void StatusBench(const Options& opt, Report& out) {
  // A home where every read of ComputeStatus finds something: the console library with the
  // plugin installed, Claude Desktop's configuration with the entry, both markers.
  TempDir home("tessaly-bench-status-");
  SetEnv("HOME", home.path());
  SetEnv("XDG_CONFIG_HOME", std::nullopt);
  SetEnv("MA3_SHARED_DIR", std::nullopt);
  std::error_code ec;
  std::filesystem::create_directories(
      home.path() + "/MALightingTechnology/gma3_library/datapools/plugins", ec);
  const std::string shared = setup::DefaultSharedDir();
  const std::string fingerprint = setup::PluginFingerprint(plugin::Script());
  bool ready = !ec;
  ready = ready && setup::InstallPlugin(plugin::Script(), plugin::Descriptor(), shared);
  ready = ready && setup::RegisterClaude("/usr/local/bin/tessaly", shared);
  ready = ready && setup::WriteMCPMarker(shared, "0.7.0", std::chrono::system_clock::now());
  if (!ready) out.notes.push_back("status: could not prepare the home; timing a bare home");

  // The wall time of a snapshot on a shared machine includes waits for a core; the thread's CPU
  // time beside it shows the work itself. The check the way it was made before (two pgrep
  // launches), timed in the same rounds, shows what reading the table saves.
  const int repeats = 101 * opt.scale;
  std::vector<double> status, statusCPU, check, launches;
  setup::Snapshot last;
  for (int i = 0; i < repeats + 2; ++i) {  // two warm-up rounds
    const double c0 = threadCPUMillis();
    Clock::time_point t0 = Clock::now();
    last = setup::ComputeStatus("0.7.0", fingerprint);
    Clock::time_point t1 = Clock::now();
    const double c1 = threadCPUMillis();
    (void)setup::MA3Running();
    Clock::time_point t2 = Clock::now();
    (void)(setup::pgrepRunning("gma3") || setup::pgrepRunning("grandMA3"));
    Clock::time_point t3 = Clock::now();
    if (i < 2) continue;
    status.push_back(Millis(t0, t1));
    statusCPU.push_back(c1 - c0);
    check.push_back(Millis(t1, t2));
    launches.push_back(Millis(t2, t3));
  }

  const double snapshot = Median(status);
  const std::string of = " (median of " + std::to_string(repeats) + ")";
  out.rows.push_back({"setup snapshot (ComputeStatus), ms" + of, Fixed(snapshot, 3), "-", "-",
                      "<= 1 ms", Met(snapshot <= 1.0)});
  out.rows.push_back({"  the same, CPU time of the calling thread, ms" + of,
                      Fixed(Median(statusCPU), 3), "-", "-", "reported", "-"});
  out.rows.push_back({"  the process check alone (MA3Running, the process table), ms" + of,
                      Fixed(Median(check), 3), Fixed(Median(launches), 3),
                      Ratio(Median(check), Median(launches), 3), "reported", "-"});
  out.notes.push_back(
      "status: the process check's anchor is the same check made by two pgrep launches");
  out.bench.push_back(BenchLine("setup_snapshot_ms", snapshot, 0, 3, "<=1"));
  if (!last.PluginInstalled || last.PluginStale ||
      last.Claude == setup::ClaudeState::kNotRegistered) {
    out.notes.push_back("status: the snapshot did not see the prepared home (plugin installed " +
                        std::string(last.PluginInstalled ? "yes" : "no") + ", claude state " +
                        std::to_string(static_cast<int>(last.Claude)) + ")");
  }
}

}  // namespace tessaly::bench
