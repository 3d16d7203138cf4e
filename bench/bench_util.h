// Small pieces shared by the in-process benchmarks: sample statistics, the result table, temporary
// folders, environment changes and child processes. Main thread only unless noted.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds between two clock readings, as a double.
double Millis(Clock::time_point from, Clock::time_point to);

// The median of samples (the mean of the two middle ones for an even count); 0 for none.
double Median(std::vector<double> samples);

// x with the given number of decimal places ("1.234").
std::string Fixed(double x, int places);

// One row of the table: metric, tessaly, anchor, ratio, target, met?.
struct Row {
  std::string metric, tessaly, anchor, ratio, target, met;
};

// a / b with the given decimal places and an "x", or "-" when b is not above zero.
std::string Ratio(double a, double b, int places);

// The line that carries one figure to the run's table (bench/table.sh):
//   BENCH <name> ours=<ours> anchor=<anchor> ratio=<ours/anchor> target=<target>
// with places decimals for ours and anchor, three for the ratio. A value that is not finite or
// not above zero is written "-" (not measured; no anchor). A target ending in "x" bounds the
// ratio, any other bounds ours.
std::string BenchLine(const std::string& name, double ours, double anchor, int places,
                      const std::string& target);

// "yes" or "NO".
std::string Met(bool ok);

// The rows as a table in the style of bench/mcp-bench.mjs (a header row, a rule, padded cells).
std::string RenderTable(const std::vector<Row>& rows);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when destroyed.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets (value present) or unsets (nullopt) an environment variable of this process. Call only
// while no other thread of this program reads the environment.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// Starts program with args and this process's environment changed by env (nullopt unsets),
// standard input from /dev/null and standard output and error appended to outputPath. Returns
// the child's id, or -1 with a message on standard error.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::optional<std::string>>& env,
            const std::string& outputPath);

// Waits for pid and returns its exit status, or -1 when it did not exit normally.
int WaitExit(pid_t pid);

// Whole contents of path, or empty when it cannot be read.
std::string ReadAll(const std::string& path);

}  // namespace tessaly::bench
