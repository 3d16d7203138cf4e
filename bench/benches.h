// The sections of tessaly_bench. Each measures in this process (starting helper threads and
// child processes of its own, all ended before it returns), changes environment variables as it
// needs (HOME, MA3_SHARED_DIR), and appends its rows and notes. None asserts
// anything: a failed step becomes a note and a row that says what was not measured.
#pragma once

#include <string>
#include <vector>

#include "bench_util.h"

namespace tessaly::bench {

struct Options {
  int scale = 1;           // multiplies every sample count
  std::string tessalyBin;  // build/tessaly, for --install-plugin
  std::string ma3simBin;   // build/ma3sim; empty or unusable: the simulator rows are not measured
  int exportMB = 100;      // size of the generated XML export and text file of the exports rows
};

struct Report {
  std::vector<Row> rows;
  std::vector<std::string> notes;  // lines printed under the table
  std::vector<std::string> bench;  // BENCH lines (BenchLine), printed last
};

// The bridge's round trip with an instantly answering peer thread: with the file-change
// notifier, with polling alone at 10 ms, and a bare UDP datagram + file + inotify + read round
// trip as the anchor.
void BridgeBench(const Options& opt, Report& out);

// formatData of a 10,000-row record set against nlohmann's compact dump() of the same value.
void FormatBench(const Options& opt, Report& out);

// ComputeStatus (the setup snapshot) in a home with the plugin installed and Claude Desktop
// registered, its process-table check included; and MA3Running (that check) alone.
void StatusBench(const Options& opt, Report& out);

// ping and get_patch of 1,000 fixtures through the real plugin run by the simulator, and the p99
// of a read tool through it beside the p99 of the bridge's round trip with an instant peer.
void SimBench(const Options& opt, Report& out);

// The exports folder: ma3_read_xml_file's inventory of a large generated export against expat
// alone (throughput, and peak memory in a forked child), ma3_read_export with a
// case-insensitive grep against GNU grep -i -n, and ma3_report's patch and cue-list reports of
// 10,000 rows. Forks, so it must run while this program has no other threads.
void ExportBench(const Options& opt, Report& out);

}  // namespace tessaly::bench
