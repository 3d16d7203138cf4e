#include "mcp/server.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace tessaly::mcp {
namespace {

using nlohmann::json;

// A pipe; on Windows the C runtime's, in binary mode as the server's standard streams are.
int makePipe(int fds[2]) {
#ifdef _WIN32
  return ::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT);
#else
  return ::pipe(fds);
#endif
}

// Runs a server on pipes: the test writes lines and reads whole response lines.
class Harness {
 public:
  explicit Harness(Server& s) {
    EXPECT_EQ(makePipe(in_), 0);
    EXPECT_EQ(makePipe(out_), 0);
    EXPECT_EQ(makePipe(stop_), 0);
    thread_ = std::thread([this, &s] {
#ifdef _WIN32
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                        &serving_, 0, FALSE, DUPLICATE_SAME_ACCESS);
      started_.set_value();
#endif
      status_ = s.Serve(in_[0], out_[1], stop_[0]);
    });
#ifdef _WIN32
    started_.get_future().wait();
#endif
  }
  ~Harness() {
    CloseInput();
    if (thread_.joinable()) thread_.join();
    for (int fd : {in_[0], out_[0], out_[1], stop_[0], stop_[1]}) close(fd);
#ifdef _WIN32
    ::CloseHandle(serving_);
#endif
  }
  void Send(const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = write(in_[1], text.data() + off, text.size() - off);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
  }
  // Reads the next line, or "" after 120 s without one: a bound for a hung server only, generous
  // enough for the 10 MB line under ThreadSanitizer on a busy machine.
  std::string Line() {
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
#ifdef _WIN32
      // Pipes cannot be polled on Windows: wait for bytes to peek at.
      const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(out_[0]));
      DWORD avail = 0;
      for (int waited = 0; avail == 0; waited += 5) {
        if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || waited >= 120000) {
          return "";
        }
        if (avail == 0) ::Sleep(5);
      }
#else
      pollfd p{out_[0], POLLIN, 0};
      if (poll(&p, 1, 120000) <= 0) return "";
#endif
      char chunk[65536];
      ssize_t n = read(out_[0], chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  json Next() { return json::parse(Line()); }
  json Call(const json& req) {
    Send(req.dump() + "\n");
    return Next();
  }
  void CloseInput() {
    if (in_[1] >= 0) close(in_[1]);
    in_[1] = -1;
  }
  core::Status Finish() {
    CloseInput();
    thread_.join();
    return status_;
  }
  void Stop(const std::string& why) {
    ASSERT_EQ(write(stop_[1], why.data(), why.size()), (ssize_t)why.size());
#ifdef _WIN32
    // As the console control handler does: cancel the serving thread's blocked read until it
    // has taken the note.
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(stop_[0]));
    DWORD avail = 1;
    for (int i = 0; i < 3000 && avail > 0; ++i) {
      ::CancelSynchronousIo(serving_);
      ::Sleep(10);
      if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) break;
    }
#endif
  }

 private:
  int in_[2], out_[2], stop_[2];
#ifdef _WIN32
  HANDLE serving_ = nullptr;
  std::promise<void> started_;
#endif
  std::string buf_;
  std::thread thread_;
  core::Status status_;
};

// Registers two tools (out of name order), two resources and a template.
void addFixtures(Server& s) {
  s.AddTool({"zeta",
             "last",
             {},
             [](const CallContext&) { return toolOK("z"); },
             false,
             "Zeta reader",
             kReadHints});
  s.AddTool({"echo",
             "Echo a text.",
             {Param{ParamKind::kString, "text", {Description("What to echo."), Required()}},
              Param{ParamKind::kAny, "value", {Required(), Description("Anything.")}},
              Param{ParamKind::kArray, "list", {Items({{"type", "number"}}), MinItems(1)}}},
             [](const CallContext& c) {
               if (!c.arguments.is_object() || !c.arguments.contains("text")) {
                 return toolErr("text missing");
               }
               return toolOK(c.arguments["text"].get<std::string>());
             }});
  s.AddResource({"ma3://a", "A", "first", "application/json",
                 [](const std::string&) -> core::Result<std::string> { return "{}"; }});
  s.AddResource(
      {"ma3://b", "B", "fails", "application/json",
       [](const std::string&) -> core::Result<std::string> { return core::Fail("no console"); }});
  s.AddResourceTemplate({"ma3://sequence/{seq}/cues", "Cues", "Cues of {seq}.", "",
                         [](const std::string&, const std::map<std::string, std::string>& v)
                             -> core::Result<std::string> { return "seq=" + v.at("seq"); }});
}

TEST(ToolList, SortedWithSchemaConventions) {
  Server s({"Tessaly", "0.7.0"}, {.toolsListChanged = true});
  addFixtures(s);
  json list = s.ToolList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "echo");
  EXPECT_EQ(list[1]["name"], "zeta");
  EXPECT_EQ(list[1]["inputSchema"],
            json::parse(R"({"type":"object","properties":{},"required":[]})"));
  const json& schema = list[0]["inputSchema"];
  EXPECT_EQ(schema["required"], json::parse(R"(["text","value"])"));  // declaration order
  EXPECT_EQ(schema["properties"]["text"],
            json::parse(R"({"type":"string","description":"What to echo."})"));
  EXPECT_EQ(schema["properties"]["value"], json::parse(R"({"description":"Anything."})"));
  EXPECT_EQ(schema["properties"]["list"],
            json::parse(R"({"type":"array","items":{"type":"number"},"minItems":1})"));
  // Without a title or hints of its own a tool gets no title and the cautious write hints.
  EXPECT_FALSE(list[0].contains("title"));
  EXPECT_EQ(
      list[0]["annotations"],
      json::parse(
          R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":false})"));
  EXPECT_EQ(list[1]["title"], "Zeta reader");
  EXPECT_EQ(
      list[1]["annotations"],
      json::parse(
          R"({"title":"Zeta reader","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})"));
  EXPECT_EQ(list.dump().find("default"), std::string::npos);
}

TEST(Serve, LegacyHandshakeAndCalls) {
  Server s({"Tessaly", "0.7.0"}, {.toolsListChanged = true});
  addFixtures(s);
  Harness h(s);
  json init = h.Call({{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "initialize"},
                      {"params",
                       {{"protocolVersion", "2025-03-26"},
                        {"capabilities", json::object()},
                        {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}});
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(init["result"]["serverInfo"], json::parse(R"({"name":"Tessaly","version":"0.7.0"})"));
  EXPECT_EQ(
      init["result"]["capabilities"],
      json::parse(
          R"({"tools":{"listChanged":true},"resources":{"subscribe":false,"listChanged":false}})"));
  json unknownVersion = h.Call({{"jsonrpc", "2.0"},
                                {"id", 2},
                                {"method", "initialize"},
                                {"params", {{"protocolVersion", "1999-01-01"}}}});
  EXPECT_EQ(unknownVersion["result"]["protocolVersion"], "2025-11-25");

  h.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n");
  json call =
      h.Call({{"jsonrpc", "2.0"},
              {"id", "c"},
              {"method", "tools/call"},
              {"params", {{"name", "echo"}, {"arguments", {{"text", "hi"}, {"value", 1}}}}}});
  EXPECT_EQ(
      call,
      json::parse(
          R"({"jsonrpc":"2.0","id":"c","result":{"content":[{"type":"text","text":"hi"}]}})"));
  json failed = h.Call({{"jsonrpc", "2.0"},
                        {"id", 3},
                        {"method", "tools/call"},
                        {"params", {{"name", "echo"}, {"arguments", "not an object"}}}});
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"],
            "Invalid arguments (nothing was done): the arguments must be an object (got \"not an "
            "object\").");
  // Arguments that do not fit the declared schema never reach the handler.
  struct Bad {
    json args;
    std::string want;
  };
  for (const Bad& b : std::vector<Bad>{
           {{{"value", 1}}, "text must be a string (missing)"},
           {{{"text", 5}, {"value", 1}}, "text must be a string (got 5)"},
           {{{"text", "hi"}}, "value must be given (missing)"},
           {{{"text", "hi"}, {"value", 1}, {"list", json::array()}},
            "list must be a non-empty array of numbers (got an empty list)"},
           {{{"text", "hi"}, {"value", 1}, {"list", {1, "x"}}},
            "list[1] must be a number (got \"x\")"},
       }) {
    json r = h.Call({{"jsonrpc", "2.0"},
                     {"id", 31},
                     {"method", "tools/call"},
                     {"params", {{"name", "echo"}, {"arguments", b.args}}}});
    EXPECT_EQ(r["result"]["isError"], true) << b.args.dump();
    EXPECT_EQ(r["result"]["content"][0]["text"],
              "Invalid arguments (nothing was done): " + b.want + ".");
  }

  json res = h.Call({{"jsonrpc", "2.0"},
                     {"id", 4},
                     {"method", "resources/read"},
                     {"params", {{"uri", "ma3://sequence/7/cues"}}}});
  EXPECT_EQ(res["result"]["contents"][0]["text"], "seq=7");
  EXPECT_EQ(res["result"]["contents"][0]["mimeType"], "application/json");
  json resErr = h.Call({{"jsonrpc", "2.0"},
                        {"id", 5},
                        {"method", "resources/read"},
                        {"params", {{"uri", "ma3://b"}}}});
  EXPECT_EQ(resErr["error"]["code"], kInternalError);
  EXPECT_EQ(resErr["error"]["message"], "no console");
  json list = h.Call({{"jsonrpc", "2.0"}, {"id", 6}, {"method", "resources/list"}});
  EXPECT_EQ(list["result"]["resources"][0]["name"], "A");
  // Subscriptions are not announced, so they are unknown methods.
  for (const char* method : {"resources/subscribe", "resources/unsubscribe"}) {
    json sub = h.Call(
        {{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", {{"uri", "ma3://a"}}}});
    EXPECT_EQ(sub["id"], 7);
    EXPECT_EQ(sub["error"]["code"], kMethodNotFound) << method;
  }
  EXPECT_TRUE(h.Finish().has_value());
}

TEST(Serve, ModernEra) {
  Server s({"Tessaly", "0.7.0"}, {.toolsListChanged = true});
  addFixtures(s);
  Harness h(s);
  json disc = h.Call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "server/discover"}});
  EXPECT_EQ(disc["result"]["supportedVersions"][0], "2026-07-28");
  EXPECT_EQ(disc["result"]["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "Tessaly");
  EXPECT_EQ(disc["result"]["capabilities"]["tools"]["listChanged"], true);

  json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
               {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  json list = h.Call(
      {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}, {"params", {{"_meta", meta}}}});
  EXPECT_EQ(list["result"]["resultType"], "complete");
  EXPECT_TRUE(list["result"].contains("ttlMs"));
  EXPECT_EQ(list["result"]["tools"].size(), 2u);

  meta["io.modelcontextprotocol/protocolVersion"] = "2030-01-01";
  json bad = h.Call(
      {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}, {"params", {{"_meta", meta}}}});
  EXPECT_EQ(bad["error"]["code"], kUnsupportedVersion);
  EXPECT_EQ(bad["error"]["data"]["supported"][0], "2026-07-28");
  EXPECT_EQ(bad["error"]["data"]["requested"], "2030-01-01");
}

TEST(Serve, BadInputNeverEndsServing) {
  Server s({"Tessaly", "0.7.0"}, {.toolsListChanged = true});
  addFixtures(s);
  Harness h(s);
  struct Case {
    std::string line;
    json id;
    int code;
  };
  std::vector<Case> cases = {
      {"this is not json", nullptr, kParseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"meth", nullptr, kParseError},  // truncated
      {"\"just a string\"", nullptr, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":2})", 2, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":3,"method":"nope"})", 3, kMethodNotFound},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"missing"}})", 4,
       kInvalidParams},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}})", 5, kInvalidParams},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[1]})", 6, kInvalidParams},
      {"[]", nullptr, kInvalidRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    h.Send(c.line + "\n");
    json r = h.Next();
    EXPECT_EQ(r["id"], c.id);
    EXPECT_EQ(r["error"]["code"], c.code);
  }
  // A notification is never answered: the next line belongs to the ping after it.
  h.Send(R"({"jsonrpc":"2.0","method":"notifications/whatever"})"
         "\n");
  EXPECT_EQ(h.Call({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}}),
            json::parse(R"({"jsonrpc":"2.0","id":9,"result":{}})"));

  // A 10 MB line is read whole and answered.
  std::string big(10u << 20, 'x');
  json r = h.Call({{"jsonrpc", "2.0"},
                   {"id", 10},
                   {"method", "tools/call"},
                   {"params", {{"name", "echo"}, {"arguments", {{"text", big}, {"value", 1}}}}}});
  EXPECT_EQ(r["result"]["content"][0]["text"].get<std::string>().size(), big.size());

  // A batch gets one array of answers; the notification inside gets none.
  h.Send(
      R"([{"jsonrpc":"2.0","id":11,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},{"jsonrpc":"2.0","id":12,"method":"nope"}])"
      "\n");
  json batch = h.Next();
  ASSERT_TRUE(batch.is_array());
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["result"], json::object());
  EXPECT_EQ(batch[1]["error"]["code"], kMethodNotFound);
  EXPECT_TRUE(h.Finish().has_value());
}

TEST(Serve, StopEndsWithError) {
  Server s({"Tessaly", "0.7.0"}, {.toolsListChanged = true});
  addFixtures(s);
  Harness h(s);
  EXPECT_EQ(h.Call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}})["result"], json::object());
  h.Stop("serving cancelled by signal SIGTERM");
  core::Status st = h.Finish();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "serving cancelled by signal SIGTERM");
}

TEST(Serve, ConcurrentCallsAllAnswered) {
  Server s({"Tessaly", "0.7.0"}, {});
  // Each call waits until a second one is running beside it (or a generous bound has passed),
  // so the calls overlap exactly when the pool runs them side by side.
  std::mutex mu;
  std::condition_variable changed;
  int running = 0, peak = 0;
  s.AddTool({"slow", "", {}, [&](const CallContext&) {
               std::unique_lock lock(mu);
               peak = std::max(peak, ++running);
               changed.notify_all();
               changed.wait_for(lock, std::chrono::seconds(30), [&] { return peak > 1; });
               --running;
               return toolOK("done");
             }});
  Harness h(s);
  std::string burst;
  for (int i = 0; i < 8; ++i) {
    burst += json({{"jsonrpc", "2.0"},
                   {"id", i},
                   {"method", "tools/call"},
                   {"params", {{"name", "slow"}}}})
                 .dump() +
             "\n";
  }
  h.Send(burst);
  std::set<int> ids;
  for (int i = 0; i < 8; ++i) ids.insert(h.Next()["id"].get<int>());
  EXPECT_EQ(ids.size(), 8u);
  std::lock_guard lock(mu);
  EXPECT_GT(peak, 1);  // calls overlapped on the pool
}

// Calls of a sequential tool run one at a time in the order they arrived, also when calls of
// other tools and a cancelled call are among them; other tools keep running beside them.
TEST(Serve, SequentialCallsRunOneAtATimeInArrivalOrder) {
  Server s({"Tessaly", "0.7.0"}, {});
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> inside{0}, overlap{0};
  std::promise<void> gate;  // holds the first write until the test has seen the cancel handled
  std::shared_future<void> opened = gate.get_future().share();
  Tool write{
      "write", "", {Param{ParamKind::kInteger, "n", {Required()}}}, [&](const CallContext& c) {
        if (++inside > 1) ++overlap;
        if (c.arguments["n"] == 0) opened.wait();
        {
          std::lock_guard lock(mu);
          order.push_back(c.arguments["n"].get<int>());
        }
        --inside;
        return toolOK("w");
      }};
  write.sequential = true;
  s.AddTool(write);
  s.AddTool({"read", "", {}, [](const CallContext&) { return toolOK("r"); }});
  Harness h(s);
  constexpr int kCalls = 40;
  std::string burst;
  for (int i = 0; i < kCalls; ++i) {
    burst += json({{"jsonrpc", "2.0"},
                   {"id", i},
                   {"method", "tools/call"},
                   {"params", {{"name", "write"}, {"arguments", {{"n", i}}}}}})
                 .dump() +
             "\n";
    burst += json({{"jsonrpc", "2.0"},
                   {"id", "r" + std::to_string(i)},
                   {"method", "tools/call"},
                   {"params", {{"name", "read"}}}})
                 .dump() +
             "\n";
    if (i == 0) {
      burst += json({{"jsonrpc", "2.0"},
                     {"id", "gone"},
                     {"method", "tools/call"},
                     {"params", {{"name", "write"}, {"arguments", {{"n", 1000}}}}}})
                   .dump() +
               "\n";
      burst +=
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"gone"}})"
          "\n";
    }
  }
  h.Send(burst);
  // The reads do not wait behind the held write. The answer to r1, read after the cancellation
  // line, shows that the cancellation was handled while "gone" was still waiting its turn.
  std::set<std::string> ids;
  int answers = 0;
  while (!ids.contains("\"r1\"")) {
    json r = h.Next();
    ASSERT_TRUE(r["id"].is_string()) << r.dump();
    ids.insert(r["id"].dump());
    ++answers;
  }
  gate.set_value();
  for (; answers < 2 * kCalls; ++answers) ids.insert(h.Next()["id"].dump());
  ASSERT_TRUE(h.Finish());
  EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kCalls));
  EXPECT_FALSE(ids.contains("\"gone\""));
  std::vector<int> want(kCalls);
  for (int i = 0; i < kCalls; ++i) want[i] = i;
  EXPECT_EQ(order, want);  // the cancelled call never ran
  EXPECT_EQ(overlap.load(), 0);
}

// What a handler leaves for the hook (here: its call's number, standing in for a queued log
// entry) is through the hook before the answer can be read, for every call of a burst; the
// answers of a burst all arrive whole, and a call cancelled before it ends still gets the hook.
TEST(Serve, BeforeAnswersRunsBeforeEveryAnswerIsWritten) {
  Server s({"Tessaly", "0.7.0"}, {});
  std::mutex mu;
  std::vector<int> queued;
  std::set<int> flushed;
  std::atomic<int> hooks{0};
  s.AddTool({"note", "", {Param{ParamKind::kAny, "n", {}}}, [&](const CallContext& c) {
               std::lock_guard lock(mu);
               queued.push_back(c.arguments["n"].get<int>());
               return toolOK("noted");
             }});
  s.SetBeforeAnswers([&] {
    ++hooks;
    std::lock_guard lock(mu);
    flushed.insert(queued.begin(), queued.end());
    queued.clear();
  });
  Harness h(s);
  constexpr int kCalls = 2000;
  std::string burst;
  for (int i = 0; i < kCalls; ++i) {
    burst += json({{"jsonrpc", "2.0"},
                   {"id", i},
                   {"method", "tools/call"},
                   {"params", {{"name", "note"}, {"arguments", {{"n", i}}}}}})
                 .dump() +
             "\n";
  }
  std::thread sender([&] { h.Send(burst); });
  std::set<int> answered;
  std::vector<int> early;  // answers read before the hook took their call's entry
  for (int i = 0; i < kCalls; ++i) {
    json r = json::parse(h.Line(), nullptr, false);
    if (!r.is_object() || r["result"]["content"][0]["text"] != "noted") break;
    const int id = r["id"].get<int>();
    std::lock_guard lock(mu);
    if (!flushed.count(id)) early.push_back(id);
    answered.insert(id);
  }
  sender.join();
  EXPECT_EQ(answered.size(), static_cast<size_t>(kCalls));
  EXPECT_THAT(early, ::testing::IsEmpty());
  ASSERT_TRUE(h.Finish());
  EXPECT_GE(hooks.load(), 2);  // at least one batch of answers, and the end of serving
}

// Answers of pipelined calls may be written together, but none waits for a later call: a slow
// sequential call queued behind a burst of quick ones does not hold their answers back.
TEST(Serve, PipelinedAnswersDoNotWaitForASlowCallBehindThem) {
  Server s({"Tessaly", "0.7.0"}, {});
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  Tool quick{"quick", "", {}, [](const CallContext&) { return toolOK("q"); }};
  quick.sequential = true;
  Tool slow{"slow", "", {}, [&](const CallContext&) {
              const bool released =
                  opened.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
              return toolOK(released ? "released" : "timed out");
            }};
  slow.sequential = true;
  s.AddTool(quick);
  s.AddTool(slow);
  Harness h(s);
  constexpr int kQuick = 300;
  std::string burst;
  for (int i = 0; i < kQuick; ++i) {
    burst += json({{"jsonrpc", "2.0"},
                   {"id", i},
                   {"method", "tools/call"},
                   {"params", {{"name", "quick"}}}})
                 .dump() +
             "\n";
  }
  burst += R"({"jsonrpc":"2.0","id":"slow","method":"tools/call","params":{"name":"slow"}})"
           "\n";
  h.Send(burst);
  for (int i = 0; i < kQuick; ++i) {
    const std::string line = h.Line();  // "" after 10 s without an answer
    ASSERT_FALSE(line.empty()) << "answer " << i << " of " << kQuick << " held back";
    EXPECT_EQ(json::parse(line)["id"], i);
  }
  gate.set_value();
  json last = h.Next();
  EXPECT_EQ(last["id"], "slow");
  EXPECT_EQ(last["result"]["content"][0]["text"], "released");
  ASSERT_TRUE(h.Finish());
}

// n arrays inside each other around a 7.
std::string nested(size_t n) { return std::string(n, '[') + "7" + std::string(n, ']'); }

// Messages that cannot be taken whole are answered under their id whenever it can be read, and
// serving goes on; nothing reaches a handler.
TEST(Serve, UndecodableRequestsAnsweredUnderTheirId) {
  Server s({"Tessaly", "0.7.0"}, {});
  std::atomic<int> calls{0};
  s.AddTool({"count", "", {Param{ParamKind::kAny, "x", {}}}, [&](const CallContext&) {
               ++calls;
               return toolOK("ran");
             }});
  Harness h(s);
  const std::string deep = nested(200000);
  struct Case {
    std::string line;
    std::string id;  // the id as it must appear on the wire
    int code;
    std::string message;  // a part of the error message
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"count","arguments":{"x":)" +
           deep + "}}}",
       "1", kInvalidRequest, "nested deeper than 512 levels"},
      {R"({"jsonrpc":"2.0","id":"p","method":"tools/call","params":{"name":"count","_meta":{"progressToken":)" +
           deep + "}}}",
       R"("p")", kInvalidRequest, "nested deeper than 512 levels"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"count","arguments":{"x":)" +
           deep + R"(}},"id":3})",
       "3", kInvalidRequest, "nested deeper than 512 levels"},
      {std::string(200000, '['), "null", kInvalidRequest, "nested deeper"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"count","arguments":{"x":1e400}}})",
       "4", kInvalidRequest, "number out of range: 1e400"},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"x":tru}})", "5", kParseError,
       "Parse error at line 1"},
      {R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"ping"})", "null", kInvalidRequest,
       "nested deeper"},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"x":[1,2})", "null", kParseError,
       "Parse error at line 1"},
      // Integer ids beyond 64 bits: refused, and echoed as they were written.
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})", "18446744073709551616",
       kInvalidRequest, "integer within 64 bits"},
      {R"({"jsonrpc":"2.0","id":-9223372036854775809,"method":"ping"})", "-9223372036854775809",
       kInvalidRequest, "integer within 64 bits"},
      {R"({"jsonrpc":"2.0","id":1)" + std::string(30, '0') +
           R"(,"method":"tools/call","params":{"x":1e400}})",
       "1" + std::string(30, '0'), kInvalidRequest, "number out of range"},
      // A leading zero makes no JSON number: nothing to echo.
      {R"({"jsonrpc":"2.0","id":03,"method":"ping"})", "null", kParseError, "Parse error"},
      {R"({"jsonrpc":"2.0","id":-0)" + std::string(25, '1') + R"(,"method":"ping"})", "null",
       kParseError, "Parse error"},
      // Numbers that are no whole 64-bit value cannot be echoed exactly.
      {R"({"jsonrpc":"2.0","id":1e300,"method":"ping"})", "null", kInvalidRequest, "id must be"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "null", kInvalidRequest, "id must be"},
      {R"({"jsonrpc":"2.0","id":9007199254740993.0,"method":"ping"})", "null", kInvalidRequest,
       "id must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    h.Send(c.line + "\n");
    const std::string line = h.Line();
    ASSERT_FALSE(line.empty()) << "no answer";
    EXPECT_NE(line.find(R"("id":)" + c.id + R"(,"jsonrpc")"), std::string::npos) << line;
    json r = json::parse(line);
    EXPECT_EQ(r["error"]["code"], c.code) << line;
    EXPECT_NE(r["error"]["message"].get<std::string>().find(c.message), std::string::npos) << line;
  }
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(h.Call({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}}),
            json::parse(R"({"jsonrpc":"2.0","id":9,"result":{}})"));
  EXPECT_TRUE(h.Finish().has_value());
}

// Ids that fit are echoed byte for byte; text that is not valid UTF-8 and lone surrogate escapes
// read as U+FFFD, so the request is served.
TEST(Serve, IdsEchoedExactlyAndBrokenTextServed) {
  Server s({"Tessaly", "0.7.0"}, {});
  addFixtures(s);
  Harness h(s);
  for (const std::string& id :
       std::vector<std::string>{"18446744073709551615", "-9223372036854775808", "9007199254740993",
                                "0", R"("x\ud800")", "2.0", "1e3"}) {
    SCOPED_TRACE(id);
    h.Send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" + "\n");
    const std::string line = h.Line();
    std::string want = id == "2.0" ? "2" : id == "1e3" ? "1000" : id;
    if (id == R"("x\ud800")") want = "\"x\xef\xbf\xbd\"";
    EXPECT_EQ(line, R"({"id":)" + want + R"(,"jsonrpc":"2.0","result":{}})");
  }
  const std::string fffd = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> texts[] = {
      {"a\xff\xfe"
       "b",
       "a" + fffd + fffd + "b"},
      {R"(a\ud800b)", "a" + fffd + "b"},
      {R"(\udc00\ud83d\ude00)", fffd + "\xf0\x9f\x98\x80"},
  };
  int n = 20;
  for (const auto& [in, want] : texts) {
    SCOPED_TRACE(in);
    h.Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++n) +
           R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":")" + in +
           R"(","value":1}}})" + "\n");
    json r = h.Next();
    EXPECT_EQ(r["id"], n);
    EXPECT_EQ(r["result"]["content"][0]["text"], want);
  }
  EXPECT_TRUE(h.Finish().has_value());
}

TEST(MatchTemplate, Variables) {
  std::map<std::string, std::string> v;
  EXPECT_TRUE(MatchTemplate("ma3://sequence/{seq}/cues", "ma3://sequence/12/cues", &v));
  EXPECT_EQ(v["seq"], "12");
  EXPECT_FALSE(MatchTemplate("ma3://sequence/{seq}/cues", "ma3://sequence//cues", &v));
  EXPECT_FALSE(MatchTemplate("ma3://sequence/{seq}/cues", "ma3://sequence/1/2/cues", &v));
  EXPECT_FALSE(MatchTemplate("ma3://sequence/{seq}/cues", "ma3://sequence/1/cuesx", &v));
}

}  // namespace
}  // namespace tessaly::mcp
