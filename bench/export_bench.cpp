// The exports folder under load: the XML inventory of a large export against expat's tokenizer
// alone (throughput, and peak memory in a child process), ma3_read_export with a
// case-insensitive grep against GNU grep -i -n on one large text file, and ma3_report's patch
// and cue-list reports of 10,000 rows each. The tools are called through their handlers, with
// MA3_SHARED_DIR pointing at a temporary folder that is removed afterwards.
#include <expat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "benches.h"
#include "mcp/tool.h"
#include "readback/bridge.h"
#include "server/tools_export.h"

namespace tessaly::bench {
namespace {

// The line a figure is collected by: "BENCH <name> ours=<v> anchor=<v> ratio=<v> target=<op><v>",
// ratio = ours / anchor ("-" when the anchor is not above zero); the target bounds the ratio.
std::string figureLine(const std::string& name, double ours, double anchor, const char* op,
                       double target) {
  return "BENCH " + name + " ours=" + Fixed(ours, 3) + " anchor=" + Fixed(anchor, 3) +
         " ratio=" + (anchor > 0 ? Fixed(ours / anchor, 3) : std::string("-")) + " target=" + op +
         Fixed(target, 2) + "x";
}

using nlohmann::json;

constexpr size_t kWriteChunk = 8 << 20;  // generated text is written in pieces of this size
constexpr size_t kReadChunk = 1 << 20;   // what the server's XML reader reads per call
constexpr double kMB = 1024.0 * 1024.0;

// Appends the decimal digits of v.
void appendInt(std::string& s, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, end);
}

// Writes pieces made by fill (which appends to its argument and returns false once done) to
// path until at least bytes are written or fill stops. Returns the bytes written, 0 on failure.
template <typename Fill>
int64_t writeGenerated(const std::string& path, int64_t bytes, Fill fill) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return 0;
  std::string buf;
  buf.reserve(kWriteChunk + 4096);
  int64_t written = 0;
  bool more = true;
  while (more) {
    buf.clear();
    while (buf.size() < kWriteChunk &&
           (more = fill(buf, written + static_cast<int64_t>(buf.size()) < bytes))) {
    }
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    written += static_cast<int64_t>(buf.size());
  }
  out.close();
  return out ? written : 0;
}

// An XML file shaped like a console export of a large show, about bytes long: a root with a
// data version, then sequences of 100 cues each (names, numbers, trigger types and fades as
// attributes, one or two parts per cue, escaped characters, CDATA and text here and there).
int64_t writeExportXML(const std::string& path, int64_t bytes) {
  static const char* const kTrig[] = {"Go", "Follow", "Time", "Go"};
  int64_t seq = 0;
  bool closed = false;
  bool started = false;
  return writeGenerated(path, bytes, [&](std::string& s, bool wantMore) {
    if (!started) {
      s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GMA3 DataVersion=\"2.2.5.2\">\n";
      started = true;
    }
    if (!wantMore) {
      if (!closed) s += "</GMA3>\n";
      closed = true;
      return false;
    }
    ++seq;
    s += "  <Sequence Name=\"Sequence ";
    appendInt(s, seq);
    s += "\" No=\"";
    appendInt(s, seq);
    s += "\" Guid=\"1A 2B 3C ";
    appendInt(s, seq % 256);
    s += "\" CommandEnable=\"Yes\">\n";
    for (int c = 1; c <= 100; ++c) {
      s += "    <Cue Name=\"Cue ";
      appendInt(s, c);
      s += c % 9 == 0 ? " &amp; blinders\" No=\"" : "\" No=\"";
      appendInt(s, c);
      if (c % 4 == 2) s += ".5";
      s += "\" TrigType=\"";
      s += kTrig[c % 4];
      s += "\" Fade=\"";
      appendInt(s, c % 7);
      s += "\">\n      <Part Name=\"Main\" Info=\"\" Fade=\"";
      appendInt(s, c % 5);
      s += "\"/>\n";
      if (c % 3 == 0) s += "      <Part Name=\"Fx\" Info=\"strobe &lt;fast&gt;\"/>\n";
      if (c % 10 == 0) s += "      <![CDATA[note <cue>]]>\n";
      s += "    </Cue>\n";
    }
    s += "  </Sequence>\n";
    return true;
  });
}

// A text file like a patch report's CSV, about bytes long: "fid,cid,name,type,mode,patch"
// lines. Fixture 4711 is the only one whose line contains "Spot 4711,".
int64_t writePatchCSV(const std::string& path, int64_t bytes) {
  static const char* const kTypes[] = {"Generic Dimmer", "Robe Robin 600 LEDWash",
                                       "Martin MAC Aura XB", "Ayrton Khamsin-S"};
  static const char* const kModes[] = {"Mode 1", "Extended 16 bit", "Standard 32ch",
                                       "Basic Compact"};
  int64_t i = 0;
  bool started = false;
  return writeGenerated(path, bytes, [&](std::string& s, bool wantMore) {
    if (!started) {
      s += "FID,CID,Name,Type,Mode,Patch\n";
      started = true;
    }
    if (!wantMore) return false;
    for (int k = 0; k < 1000; ++k, ++i) {
      appendInt(s, 101 + i);
      s += ',';
      appendInt(s, 1 + i);
      s += i % 5 == 0 ? ",Wash " : ",Spot ";
      appendInt(s, i);
      s += ',';
      s += kTypes[i % 4];
      s += ',';
      s += kModes[(i / 3) % 4];
      s += ',';
      appendInt(s, 1 + i / 40);
      s += '.';
      appendInt(s, 1 + (i % 40) * 12);
      s += '\n';
    }
    return true;
  });
}

void noStart(void*, const XML_Char*, const XML_Char**) {}
void noEnd(void*, const XML_Char*) {}
void noText(void*, const XML_Char*, int) {}

// The anchor: expat over the file with handlers that do nothing, fed as the server's reader
// feeds it (kReadChunk per read). Returns false when the file cannot be read or is not XML.
bool expatOnly(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetElementHandler(p, noStart, noEnd);
  XML_SetCharacterDataHandler(p, noText);
  std::vector<char> buf(kReadChunk);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0 && XML_Parse(p, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
      break;
    }
    if (XML_Parse(p, buf.data(), static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
      ok = false;
      break;
    }
  }
  XML_ParserFree(p);
  ::close(fd);
  return ok;
}

mcp::ToolResult call(const mcp::Tool& tool, const json& args) {
  return tool.handler(mcp::CallContext{args, {}, {}});
}

// The value in kB of a "Name:   N kB" line of /proc/self/status, or -1.
int64_t statusKB(const std::string& status, std::string_view name) {
  const size_t at = status.find(std::string(name) + ":");
  if (at == std::string::npos) return -1;
  return std::strtoll(status.c_str() + at + name.size() + 1, nullptr, 10);
}

struct PeakMemory {
  int64_t baseKB = -1;    // resident before the call, in the child
  int64_t peakKB = -1;    // VmHWM after the call (reset to the resident size before it)
  int64_t maxrssKB = -1;  // ru_maxrss of the child as wait4 reports it (counts inherited pages)
  bool reset = false;     // whether /proc/self/clear_refs took the reset
  bool ok = false;
};

// Runs the inventory once in a forked child and reports the child's memory. The caller must
// have no other threads running.
PeakMemory inventoryPeak(const mcp::Tool& tool, const json& args) {
  PeakMemory m;
  int fds[2];
  if (::pipe(fds) != 0) return m;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return m;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // "5" resets the peak resident size to the current one, so the peak is this call's.
    const int cr = ::open("/proc/self/clear_refs", O_WRONLY);
    const bool reset = cr >= 0 && ::write(cr, "5", 1) == 1;
    if (cr >= 0) ::close(cr);
    const int64_t base = statusKB(ReadAll("/proc/self/status"), "VmRSS");
    const mcp::ToolResult r = call(tool, args);
    const int64_t peak = statusKB(ReadAll("/proc/self/status"), "VmHWM");
    const int64_t out[3] = {base, peak, (reset ? 1 : 0) | (r.isError ? 2 : 0)};
    const ssize_t w = ::write(fds[1], out, sizeof out);
    ::_exit(w == sizeof out ? 0 : 1);
  }
  ::close(fds[1]);
  int64_t in[3] = {-1, -1, 0};
  size_t got = 0;
  while (got < sizeof in) {
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(in) + got, sizeof in - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  struct rusage ru {};
  while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  m.maxrssKB = ru.ru_maxrss;
  if (got == sizeof in && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !(in[2] & 2)) {
    m.baseKB = in[0];
    m.peakKB = in[1];
    m.reset = in[2] & 1;
    m.ok = m.peakKB > 0;
  }
  return m;
}

std::string findGrep() {
  for (const char* p : {"/usr/bin/grep", "/bin/grep"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

std::string notMeasured(Report& out, const std::string& metric, const std::string& target,
                        const std::string& why) {
  out.rows.push_back({metric, "not measured", "-", "-", target, "-"});
  out.notes.push_back("exports: " + metric + ": " + why);
  return "";
}

void inventoryRows(const Options& opt, const std::string& dir, int64_t bytes, Report& out) {
  const std::string mb = std::to_string(opt.exportMB);
  const std::string metric = "inventory of a " + mb + " MB export vs expat alone, MB/s";
  const std::string memMetric =
      "inventory of a " + mb + " MB export: peak RSS growth vs file size, MB";
  const std::string name = "large-show.xml";
  const std::string path = dir + "/" + name;
  Clock::time_point g0 = Clock::now();
  const int64_t size = writeExportXML(path, bytes);
  const double genMs = Millis(g0, Clock::now());
  if (size <= 0) {
    notMeasured(out, metric, ">= 0.9x", "writing " + path + " failed");
    notMeasured(out, memMetric, "<= 0.25x", "writing " + path + " failed");
    return;
  }
  const mcp::Tool tool = server::ReadXMLFileTool();
  const json args = {{"filename", name}};
  const mcp::ToolResult first = call(tool, args);
  if (first.isError) {
    notMeasured(out, metric, ">= 0.9x", "the tool failed: " + first.text.substr(0, 200));
  } else if (!expatOnly(path)) {
    notMeasured(out, metric, ">= 0.9x", "expat rejected the generated file");
  } else {
    const int repeats = 5 * opt.scale;
    std::vector<double> tool_ms, expat_ms;
    for (int i = 0; i < repeats; ++i) {  // alternate the order so neither always goes first
      for (int k = 0; k < 2; ++k) {
        Clock::time_point t0 = Clock::now();
        if ((i + k) % 2 == 0) {
          (void)call(tool, args);
          tool_ms.push_back(Millis(t0, Clock::now()));
        } else {
          (void)expatOnly(path);
          expat_ms.push_back(Millis(t0, Clock::now()));
        }
      }
    }
    const double fileMB = static_cast<double>(size) / kMB;
    const double t = Median(tool_ms), e = Median(expat_ms);
    const double tRate = fileMB / (t / 1000.0), eRate = fileMB / (e / 1000.0);
    out.rows.push_back({metric + " (median of " + std::to_string(repeats) + ")", Fixed(tRate, 1),
                        Fixed(eRate, 1), Ratio(tRate, eRate, 2), ">= 0.9x",
                        Met(eRate > 0 && tRate / eRate >= 0.9)});
    std::sort(tool_ms.begin(), tool_ms.end());
    std::sort(expat_ms.begin(), expat_ms.end());
    out.notes.push_back("exports: inventory " + Fixed(t, 0) + " ms (" + Fixed(tool_ms.front(), 0) +
                        "-" + Fixed(tool_ms.back(), 0) + "), expat alone " + Fixed(e, 0) + " ms (" +
                        Fixed(expat_ms.front(), 0) + "-" + Fixed(expat_ms.back(), 0) + "), on " +
                        std::to_string(size) + " bytes (generated in " + Fixed(genMs, 0) +
                        " ms); inventory answer " + std::to_string(first.text.size()) + " bytes");
    out.notes.push_back(figureLine("xml_inventory_speed", tRate, eRate, ">=", 0.9));
  }

  const PeakMemory m = inventoryPeak(tool, args);
  if (!m.ok) {
    notMeasured(out, memMetric, "<= 0.25x", "the child process did not report its memory");
  } else {
    const double growthMB = static_cast<double>(m.peakKB - m.baseKB) / 1024.0;
    const double fileMB = static_cast<double>(size) / kMB;
    out.rows.push_back({memMetric, Fixed(growthMB, 1), Fixed(fileMB, 1), Ratio(growthMB, fileMB, 2),
                        "<= 0.25x", Met(growthMB <= 0.25 * fileMB)});
    out.notes.push_back(figureLine("xml_inventory_peak_memory", growthMB, fileMB, "<=", 0.25));
    out.notes.push_back(
        "exports: peak RSS is the forked child's VmHWM" +
        std::string(m.reset ? " after a reset to its resident size" : " (the reset was refused)") +
        ", counting the " + Fixed(static_cast<double>(m.baseKB) / 1024.0, 1) +
        " MB it held before the call (growth " +
        Fixed(static_cast<double>(m.peakKB - m.baseKB) / 1024.0, 1) + " MB); wait4's ru_maxrss " +
        Fixed(static_cast<double>(m.maxrssKB) / 1024.0, 1) + " MB");
  }
  ::unlink(path.c_str());
}

void grepRows(const Options& opt, const std::string& dir, const std::string& scratch, int64_t bytes,
              Report& out) {
  const std::string mb = std::to_string(opt.exportMB);
  const std::string name = "large-patch.csv";
  const std::string path = dir + "/" + name;
  struct Case {
    const char* pattern;
    const char* what;
    const char* figure;
  };
  const Case cases[] = {{"SPOT 4711,", "one matching line", "export_grep_one_ms"},
                        {"robin 600", "a quarter of the lines match", "export_grep_quarter_ms"}};
  const std::string grep = findGrep();
  const int64_t size = writePatchCSV(path, bytes);
  for (const Case& c : cases) {
    const std::string metric = "ma3_read_export grep \"" + std::string(c.pattern) + "\" over " +
                               mb + " MB (" + c.what + ") vs grep -i -n, ms";
    if (size <= 0) {
      notMeasured(out, metric, "<= 2x", "writing " + path + " failed");
      continue;
    }
    if (grep.empty()) {
      notMeasured(out, metric, "<= 2x", "GNU grep is not in /usr/bin or /bin");
      continue;
    }
    const mcp::Tool tool = server::ReadExportTool();
    const json args = {{"filename", name}, {"grep", c.pattern}};
    const mcp::ToolResult first = call(tool, args);
    if (first.isError) {
      notMeasured(out, metric, "<= 2x", "the tool failed: " + first.text.substr(0, 200));
      continue;
    }
    // grep's output goes to a regular file, not /dev/null: GNU grep stops at the first match
    // when its output is /dev/null, which would not be the same work.
    const std::string outPath = scratch + "/grep.out";
    const int repeats = 5 * opt.scale;
    std::vector<double> tool_ms, grep_ms;
    bool grepOK = true;
    int64_t grepLines = 0;
    for (int i = 0; i < repeats + 1 && grepOK; ++i) {  // one warm-up round
      for (int k = 0; k < 2; ++k) {
        Clock::time_point t0 = Clock::now();
        double ms;
        if ((i + k) % 2 == 0) {
          (void)call(tool, args);
          ms = Millis(t0, Clock::now());
          if (i > 0) tool_ms.push_back(ms);
        } else {
          const pid_t pid = Spawn({grep, "-i", "-n", c.pattern, path}, {}, outPath);
          const int rc = pid < 0 ? -1 : WaitExit(pid);
          ms = Millis(t0, Clock::now());
          if (i == 0) {
            const std::string printed = ReadAll(outPath);
            grepLines = std::count(printed.begin(), printed.end(), '\n');
          }
          ::unlink(outPath.c_str());
          if (rc != 0) grepOK = false;  // 1 (no line selected) would mean a different task
          if (i > 0) grep_ms.push_back(ms);
        }
      }
    }
    if (!grepOK) {
      notMeasured(out, metric, "<= 2x", "grep did not exit with status 0");
      continue;
    }
    const double t = Median(tool_ms), g = Median(grep_ms);
    out.rows.push_back({metric + " (median of " + std::to_string(repeats) + ")", Fixed(t, 1),
                        Fixed(g, 1), Ratio(t, g, 2), "<= 2x", Met(g > 0 && t / g <= 2.0)});
    out.bench.push_back(BenchLine(c.figure, t, g, 1, "<=2x"));
    // The second line of the answer: "Lines 1–N matching "…": count".
    const size_t from = first.text.find('\n') + 1;
    const std::string counted = first.text.substr(from, first.text.find('\n', from) - from);
    out.notes.push_back("exports: the tool: " + counted + "; grep printed " +
                        std::to_string(grepLines) + " lines");
  }
  if (size > 0) {
    const char* lang = std::getenv("LC_ALL");
    if (lang == nullptr || *lang == '\0') lang = std::getenv("LANG");
    out.notes.push_back("exports: " + std::to_string(size) + " bytes of CSV; grep " + grep +
                        " ran with its output to a file, locale " +
                        (lang && *lang ? lang : "C (unset)") + "; process start included");
  }
  ::unlink(path.c_str());
}

// A list_cues answer of n cues and a get_patch answer of n fixtures, shaped like the plugin's
// after decoding (numbers as doubles, some values missing).
json cueAnswer(int n) {
  static const char* const kTrig[] = {"Go", "Follow", "Time", "Go", "Sound"};
  json cues = json::array();
  for (int i = 0; i < n; ++i) {
    json c = {{"no", i % 4 == 1 ? i + 0.5 : static_cast<double>(i)},
              {"name", i % 6 == 0 ? std::string() : "Cue " + std::to_string(i)},
              {"trigType", kTrig[i % 5]},
              {"fade", static_cast<double>(i % 8)},
              {"command", i % 50 == 0 ? "Go+ Sequence " + std::to_string(i % 9) : ""}};
    if (i % 5 == 2) c["trigTime"] = 0.5 * (i % 30);
    if (i % 7 == 0) c["delay"] = 1.0;
    cues.push_back(std::move(c));
  }
  return {{"sequence", 1.0}, {"cues", std::move(cues)}};
}

json patchAnswer(int n) {
  static const char* const kTypes[] = {"Generic Dimmer", "Robe Robin 600 LEDWash",
                                       "Martin MAC Aura XB", "Ayrton Khamsin-S",
                                       "GLP impression X4 Bar 20"};
  json fixtures = json::array();
  for (int i = 0; i < n; ++i) {
    json f = {{"fid", static_cast<double>(101 + i)},
              {"name", (i % 5 == 0 ? "Wäsch " : "Spot ") + std::to_string(i + 1)},
              {"type", kTypes[i % 5]},
              {"mode", i % 3 == 0 ? "Mode 1" : "Extended 16 bit"},
              {"patch", std::to_string(1 + i / 40) + "." + std::to_string(1 + (i % 40) * 12)}};
    if (i % 7 != 0) f["cid"] = static_cast<double>(1 + i);
    fixtures.push_back(std::move(f));
  }
  const double d = n;
  return {{"total", d}, {"returned", d}, {"limit", d}, {"fixtures", std::move(fixtures)}};
}

void reportRows(const Options& opt, Report& out) {
  constexpr int kRows = 10000;
  const json cues = cueAnswer(kRows), patch = patchAnswer(kRows);
  // Answers the report's one query at once, as a console would with the data in hand.
  struct Console : readback::Query {
    const json& cues;
    const json& patch;
    Console(const json& c, const json& p) : cues(c), patch(p) {}
    core::Result<readback::Response> Ask(const std::string& q, const std::vector<json>&,
                                         int) override {
      if (q == "list_cues") return readback::Response{"id", true, cues, ""};
      if (q == "get_patch") return readback::Response{"id", true, patch, ""};
      return core::Fail("unexpected query " + q);
    }
  } query(cues, patch);
  const mcp::Tool tool = server::ReportTool(query);
  struct Case {
    const char* metric;
    json args;
  };
  const Case cases[] = {
      {"ma3_report kind=patch of 10,000 fixtures, ms", {{"kind", "patch"}, {"limit", kRows}}},
      {"ma3_report kind=cuelist of 10,000 cues, ms", {{"kind", "cuelist"}, {"sequence", 1}}}};
  const int repeats = 11 * opt.scale;
  for (const Case& c : cases) {
    const mcp::ToolResult first = call(tool, c.args);
    if (first.isError) {
      notMeasured(out, c.metric, "reported", "the tool failed: " + first.text.substr(0, 200));
      continue;
    }
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
      Clock::time_point t0 = Clock::now();
      (void)call(tool, c.args);
      ms.push_back(Millis(t0, Clock::now()));
    }
    out.rows.push_back({std::string(c.metric) + " (median of " + std::to_string(repeats) + ")",
                        Fixed(Median(ms), 2), "-", "-", "reported", "-"});
    out.notes.push_back("exports: " + first.text.substr(0, first.text.find('\n')) +
                        " (query answered from memory; the CSV and markdown files are written)");
  }
}

}  // namespace

void ExportBench(const Options& opt, Report& out) {
  TempDir shared("tessaly-bench-exports-");
  TempDir scratch("tessaly-bench-scratch-");
  SetEnv("MA3_SHARED_DIR", shared.path());
  const std::string dir = shared.path() + "/exports";
  if (::mkdir(dir.c_str(), 0755) != 0) {
    out.notes.push_back("exports: mkdir " + dir + ": " + std::strerror(errno));
    return;
  }
  const int64_t bytes = static_cast<int64_t>(opt.exportMB) * 1024 * 1024;
  inventoryRows(opt, dir, bytes, out);
  grepRows(opt, dir, scratch.path(), bytes, out);
  reportRows(opt, out);
}

}  // namespace tessaly::bench
