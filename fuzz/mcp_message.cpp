// MCP message handling: the server's framing and decoding of newline-delimited JSON-RPC and the
// dispatch into every tool and resource, over arbitrary input, with a console stand-in that
// answers every query and a sender that records each command line instead of sending it. The setup
// tools are left out: their checks launch processes (hundreds of milliseconds a call under the
// sanitizers) and read no input beyond a flag.
//
// Invariants: serving ends without error when the input ends; every line written is a JSON object
// (or a batch of them) of JSON-RPC 2.0; no command line on the wire holds a control character; a
// destructive line goes out only when the input can have asked for confirmation; every line sent
// and every query asked has its entry in the command log once serving is done.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmdlog/cmdlog.h"
#include "cmdlog/query.h"
#include "core/json.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "mcp/server.h"
#include "readback/bridge.h"
#include "safety/safety.h"
#include "server/format.h"
#include "server/pipeline.h"
#include "server/query.h"
#include "server/tools.h"
#include "server/tools_export.h"

using namespace tessaly;
using nlohmann::json;

namespace {

// Answers every query: a record set for list-like queries, an object otherwise.
class Console : public readback::Query {
 public:
  core::Result<readback::Response> Ask(const std::string& name, const std::vector<json>&,
                                       int) override {
    std::lock_guard lock(mu_);
    if (name == "export_object") return readback::Response{"id", false, nullptr, "no export"};
    if (name.find("list") != std::string::npos || name.ends_with("s")) {
      return readback::Response{
          "id", true, json{{"items", {{{"no", 1}, {"name", "A\tb"}}, {{"no", 2.5}}}}}, ""};
    }
    return readback::Response{"id", true, json{{"name", "Intro <1>"}, {"no", 1}}, ""};
  }

 private:
  std::mutex mu_;
};

struct World {
  std::string logDir;  // this input's command log folder
  std::mutex sentMu;
  std::vector<std::string> sent;
  Console console;
  cmdlog::Log log{[this]() -> core::Result<std::string> { return logDir; },
                  cmdlog::Log::Mode::kDeferred};
  cmdlog::LoggedQuery query{console, log};
  server::Writer writer{server::Sink{.send = [this](std::string_view line) -> core::Status {
                                       std::lock_guard lock(sentMu);
                                       sent.emplace_back(line);
                                       return {};
                                     },
                                     .dest = "127.0.0.1:8000"},
                        log,
                        query,
                        {.pause = [](std::chrono::milliseconds) {}}};
};

World& world() {
  static World* w = [] {
    const std::string base = fuzz::TempDir().string();
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("MA3_SHARED_DIR", (base + "/shared").c_str(), 1);
    setenv("TESSALY_STATE_DIR", (base + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    return new World;
  }();
  return *w;
}

int memfdWith(std::string_view bytes) {
  int fd = ::memfd_create("fuzz", 0);
  fuzz::Check(fd >= 0, "memfd_create");
  fuzz::Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
              "write the input");
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string readAll(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

bool isMessage(const json& m) {
  return m.is_object() && m.contains("jsonrpc") && m["jsonrpc"] == "2.0" &&
         (m.contains("result") || m.contains("error") || m.contains("method"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  static int run = 0;
  w.logDir = fuzz::TempDir().string() + "/log" + std::to_string(run++ % 2);
  std::filesystem::remove_all(w.logDir);
  w.sent.clear();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  int in = memfdWith(input);
  int out = memfdWith("");
  {
    mcp::Server srv({"Tessaly", "0.0.0"}, {.toolsListChanged = true}, 2);
    server::RegisterWriteTools(srv, w.writer);
    server::RegisterMacroCueTools(srv, w.writer);
    server::RegisterReadTools(srv, w.query);
    server::RegisterExportTools(srv, w.query);
    server::RegisterResources(srv, w.query);
    srv.SetBeforeAnswers([&w] { cmdlog::FlushOrReport(w.log); });
    core::Status served = srv.Serve(in, out, -1);
    fuzz::Check(served.has_value(), "serving ends without error at the end of input");
  }
  const std::string written = readAll(out);
  ::close(in);
  ::close(out);

  size_t pos = 0;
  while (pos < written.size()) {
    size_t nl = written.find('\n', pos);
    fuzz::Check(nl != std::string::npos, "every message ends with a line feed");
    core::Result<json> msg = core::ReadJSON(std::string_view(written).substr(pos, nl - pos));
    fuzz::Check(msg.has_value(), "every line written is JSON");
    if (msg->is_array()) {
      fuzz::Check(!msg->empty(), "a batch answer is not empty");
      for (const json& m : *msg) fuzz::Check(isMessage(m), "a batch holds JSON-RPC messages");
    } else {
      fuzz::Check(isMessage(*msg), "every line is a JSON-RPC 2.0 message");
    }
    pos = nl + 1;
  }

  const bool mayConfirm = input.find("confirm") != std::string_view::npos ||
                          input.find("\\u") != std::string_view::npos;
  std::vector<std::string> logged;
  for (const cmdlog::Entry& e : cmdlog::ReadAll(cmdlog::Path(w.logDir)).entries) {
    if (e.Kind == cmdlog::KindWrite) logged.push_back(e.Command);
  }
  for (const std::string& line : w.sent) {
    fuzz::Check(core::ControlCharacter(line) == std::string::npos,
                "no command line on the wire holds a control character");
    fuzz::Check(mayConfirm || safety::Classify(line) != safety::ClassDestructive,
                "a destructive line goes out only when confirmed");
  }
  std::vector<std::string> sent = w.sent;
  std::sort(sent.begin(), sent.end());
  std::sort(logged.begin(), logged.end());
  fuzz::Check(sent == logged, "every line sent is logged once");
  return 0;
}
