/*
 * Turns timing samples into figures and table text, and gives the benchmarks the process-level
 * pieces they run on: scratch folders, environment edits and child processes. Samples go through
 * Median into Fixed, Ratio and Met, whose strings fill a Row for RenderTable, while BenchLine
 * takes the raw numbers. The environment is the state shared here: SetEnv changes it for this
 * process, and Spawn copies it at the moment of the call, so an earlier SetEnv reaches the child.
 * A child started by Spawn stays a zombie after it ends until WaitExit reaps it.
 */
#include "bench_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace tessaly::bench {

double Millis(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // For 4 samples m is 2, so elements 1 and 2 are averaged; for 5 it is also 2, the exact middle.
  const size_t m = samples.size() / 2;
  return samples.size() % 2 ? samples[m] : (samples[m - 1] + samples[m]) / 2;
}

std::string Fixed(double x, int places) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(places);
  out << x;
  return out.str();
}

std::string Ratio(double a, double b, int places) {
  return b > 0 ? Fixed(a / b, places) + "x" : "-";
}

std::string BenchLine(const std::string& name, double ours, double anchor, int places,
                      const std::string& target) {
  auto value = [](double x, int digits) {
    return std::isfinite(x) && x > 0 ? Fixed(x, digits) : std::string("-");
  };
  const bool both = std::isfinite(ours) && ours > 0 && std::isfinite(anchor) && anchor > 0;
  return "BENCH " + name + " ours=" + value(ours, places) + " anchor=" + value(anchor, places) +
         " ratio=" + (both ? Fixed(ours / anchor, 3) : std::string("-")) + " target=" + target;
}

std::string Met(bool ok) { return ok ? "yes" : "NO"; }

std::string RenderTable(const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> cells{
      {"metric", "tessaly", "anchor", "ratio", "target", "met?"}};
  for (const Row& r : rows)
    cells.push_back({r.metric, r.tessaly, r.anchor, r.ratio, r.target, r.met});
  // Widths in characters, not bytes, so that "≤" or "—" would not skew a column.
  auto width = [](const std::string& s) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so leaving them out counts code points: "≤"
    // takes three bytes but counts once.
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  std::vector<size_t> widths(6, 0);
  for (const auto& row : cells)
    for (size_t c = 0; c < 6; ++c) widths[c] = std::max(widths[c], width(row[c]));
  auto line = [&](const std::vector<std::string>& row) {
    std::string out = "|";
    for (size_t c = 0; c < 6; ++c) {
      // The subtraction cannot wrap, because widths[c] is the maximum over the same cells.
      out += ' ' + row[c] + std::string(widths[c] - width(row[c]), ' ') + " |";
    }
    return out + '\n';
  };
  std::string out = line(cells[0]) + "|";
  // Two dashes more than the width, for the space on either side of a padded cell.
  for (size_t c = 0; c < 6; ++c) out += std::string(widths[c] + 2, '-') + "|";
  out += '\n';
  for (size_t i = 1; i < cells.size(); ++i) out += line(cells[i]);
  return out;
}

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and pattern
  // holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "bench: mkdtemp " << pattern << ": " << std::strerror(errno) << "\n";
    std::exit(1);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing a filesystem error out of the
  // destructor; what could not be removed stays behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

pid_t Spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::optional<std::string>>& env,
            const std::string& outputPath) {
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Inherited entries that env names are dropped here and only those with a value are added
    // below, so the child never gets both an old and a new value.
    if (!env.contains(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) envText.push_back(name + "=" + *value);
  }
  std::vector<char*> envp, args;
  // Pointers are taken only once envText is complete, since a later push_back could reallocate and
  // leave them dangling.
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Actions run in the order they were added, so descriptor 1 is already the output file when it
  // is copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a usable path; it returns the error
  // number instead of setting errno.
  const int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    std::cerr << "bench: start " << argv[0] << ": " << std::strerror(err) << "\n";
    return -1;
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child that exits with 3 gives 3; one killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tessaly::bench
