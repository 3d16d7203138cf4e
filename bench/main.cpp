// tessaly_bench: in-process benchmarks, printed as one table (metric, tessaly, anchor, ratio,
// target, met?). Medians and ratios from one run; it measures and asserts nothing, and exits 0
// unless its arguments are wrong.
//
// usage: tessaly_bench [--tessaly build/tessaly] [--ma3sim build/ma3sim] [--scale N]
//                      [--export-mb N] [--only bridge,format,status,sim,exports]
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "benches.h"

namespace {

std::optional<std::string> getenvOpt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly::bench;
  ::signal(SIGPIPE, SIG_IGN);
  Options opt;
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "tessaly_bench: " << a << " needs a value\n";
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "--tessaly") {
      opt.tessalyBin = v;
    } else if (a == "--ma3sim") {
      opt.ma3simBin = v;
    } else if (a == "--scale") {
      opt.scale = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--export-mb") {
      opt.exportMB = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--only") {
      std::stringstream parts(v);
      for (std::string part; std::getline(parts, part, ',');) only.insert(part);
    } else {
      std::cerr << "usage: tessaly_bench [--tessaly BIN] [--ma3sim BIN] [--scale N] "
                   "[--export-mb N] [--only bridge,format,status,sim,exports]\n";
      return 2;
    }
  }

  // Sections change these; each starts from the values this program was given.
  const char* const kEnv[] = {"HOME", "XDG_CONFIG_HOME", "MA3_SHARED_DIR"};
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : kEnv) saved[name] = getenvOpt(name);
  auto restore = [&] {
    for (const auto& [name, value] : saved) SetEnv(name, value);
  };

  struct Section {
    const char* name;
    void (*run)(const Options&, Report&);
  };
  const Section sections[] = {{"bridge", BridgeBench},
                              {"format", FormatBench},
                              {"status", StatusBench},
                              {"sim", SimBench},
                              {"exports", ExportBench}};
  // The machine may be shared: the 1-minute load average before the run goes into the heading.
  std::string load = ReadAll("/proc/loadavg");
  load = load.substr(0, load.find(' '));
  Report report;
  for (const Section& s : sections) {
    if (!only.empty() && !only.contains(s.name)) continue;
    std::cerr << "bench: " << s.name << "\n";
    s.run(opt, report);
    restore();
  }

  std::cout << "In-process benchmarks (tessaly_bench), " << std::thread::hardware_concurrency()
            << " cores" << (load.empty() ? "" : ", load average " + load + " before the run")
            << "\n"
            << RenderTable(report.rows);
  for (const std::string& note : report.notes) std::cout << note << "\n";
  for (const std::string& line : report.bench) std::cout << line << "\n";
  return 0;
}
