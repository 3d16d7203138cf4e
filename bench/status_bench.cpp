// The setup checklist's ComputeStatus, which the application runs every 3 s: file reads plus
// one or two pgrep launches.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "benches.h"
#include "install/claude.h"
#include "install/install.h"
#include "install/settings.h"
#include "install/steps.h"
#include "install/steps_internal.h"
#include "plugin/plugin.h"

namespace tessaly::bench {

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
  const std::string shared = install::DefaultSharedDir();
  const std::string fingerprint = install::PluginFingerprint(plugin::Script());
  bool ready = !ec;
  ready = ready && install::InstallPlugin(plugin::Script(), plugin::Descriptor(), shared);
  ready = ready && install::RegisterClaude("/usr/local/bin/tessaly", shared);
  ready = ready && install::WriteMCPMarker(shared, "0.7.0", std::chrono::system_clock::now());
  if (!ready) out.notes.push_back("status: could not prepare the home; timing a bare home");

  const int repeats = 21 * opt.scale;
  std::vector<double> status, pgrep;
  install::Snapshot last;
  for (int i = 0; i < repeats + 2; ++i) {  // two warm-up rounds
    Clock::time_point t0 = Clock::now();
    last = install::ComputeStatus("0.7.0", fingerprint);
    Clock::time_point t1 = Clock::now();
    (void)install::MA3Running();
    Clock::time_point t2 = Clock::now();
    if (i < 2) continue;
    status.push_back(Millis(t0, t1));
    pgrep.push_back(Millis(t1, t2));
  }

  out.rows.push_back(
      {"ComputeStatus with its process launches, ms (median of " + std::to_string(repeats) + ")",
       Fixed(Median(status), 2), "-", "-", "reported", "-"});
  out.rows.push_back(
      {"  of which MA3Running (pgrep), ms (median of " + std::to_string(repeats) + ")",
       Fixed(Median(pgrep), 2), "-", "-", "reported", "-"});
  if (!last.PluginInstalled || last.PluginStale || last.Claude == install::ClaudeNotRegistered) {
    out.notes.push_back("status: the snapshot did not see the prepared home (plugin installed " +
                        std::string(last.PluginInstalled ? "yes" : "no") + ", claude state " +
                        std::to_string(last.Claude) + ")");
  }
}

}  // namespace tessaly::bench
