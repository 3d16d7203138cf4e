#include "readback/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/sys.h"
#include "core/testing.h"
#include "core/text.h"

namespace tessaly::readback {
namespace {

namespace fs = std::filesystem;
using core::testing::ScopedEnv;
using nlohmann::json;
using ::testing::ElementsAre;

const std::string kTrigger = "Plugin \"Tessaly\"";
// Time-out of a query that is answered (or fails at once): generous, since a passing query
// returns as soon as its answer is there and a loaded machine must not fail it.
constexpr int kAnswerBound = 30000;
// The variable that places the console's main folder (and so the default shared folder).
#ifdef _WIN32
constexpr const char* kMainFolderVar = "ProgramData";
#else
constexpr const char* kMainFolderVar = "HOME";
#endif

// Returns once someone (the bridge) has opened path for reading and closed it again after this
// call began, or after a generous bound. A read the bridge is known to have made, not a guess
// at how long it takes. Elsewhere than Linux: a pause of several poll intervals.
void waitForARead(const fs::path& path) {
#ifdef __linux__
  const int fd = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::inotify_add_watch(fd, path.c_str(), IN_CLOSE_NOWRITE), 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, kAnswerBound), 1) << "nobody read " << path;
  ::close(fd);
#else
  (void)path;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
#endif
}

// Matches text as a whole against an ECMAScript pattern (GoogleTest's own regular expressions
// are a small subset on Windows).
::testing::AssertionResult Matches(const std::string& text, const char* pattern) {
  if (std::regex_match(text, std::regex(pattern))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << core::Quote(text) << " does not match " << pattern;
}

#ifdef _WIN32
// Makes a symbolic link at link to target; false when the system made none (Windows needs
// Developer Mode or a privilege for it; wine makes none).
bool makeLink(const fs::path& target, const fs::path& link) {
  ::CreateSymbolicLinkW(link.c_str(), fs::path(target).make_preferred().c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Look rather than trust the answer: some systems answer success and make nothing.
  const DWORD attrs = ::GetFileAttributesW(link.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
#endif

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Reads one OSC string at *off; false when the datagram is malformed.
bool readOSCString(const std::string& msg, size_t* off, std::string* out) {
  const size_t nul = msg.find('\0', *off);
  if (nul == std::string::npos) return false;
  *out = msg.substr(*off, nul - *off);
  *off = (nul / 4 + 1) * 4;
  return *off <= msg.size();
}

// What the plugin sees when the trigger arrives.
struct Request {
  std::string raw;                // request.txt as written
  std::string id;                 // line 1
  std::string name;               // line 2
  std::vector<std::string> args;  // lines 3 onward
  bool responseExisted = false;   // response.json was present when the trigger arrived
};

// Plays the console and its plugin: a UDP socket on a free loopback port receives the OSC
// datagrams; for each trigger it reads request.txt from the shared directory and passes it to
// the test's answer function, which writes response.json (or not) the way the case needs.
class FakeConsole {
 public:
  using Answer = std::function<void(const Request&, const fs::path& dir)>;

  FakeConsole(fs::path dir, Answer answer) : dir_(std::move(dir)), answer_(std::move(answer)) {
#ifdef _WIN32
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
#else
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeConsole() {
    stop_ = true;
    thread_.join();
#ifdef _WIN32
    ::closesocket(fd_);
    ::WSACleanup();
#else
    ::close(fd_);
#endif
  }
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  osc::Sender sender() const { return osc::NewSender(osc::Config{"127.0.0.1", port_, "/cmd"}); }

  // The (address, text) of every datagram received so far.
  std::vector<std::pair<std::string, std::string>> messages() {
    std::lock_guard l(mu_);
    return messages_;
  }
  std::vector<Request> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  void loop() {
    while (!stop_) {
      std::string buf(65536, '\0');
#ifdef _WIN32
      WSAPOLLFD p{fd_, POLLIN, 0};
      if (::WSAPoll(&p, 1, 20) != 1) continue;
      const int n = ::recv(fd_, buf.data(), static_cast<int>(buf.size()), 0);
#else
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
#endif
      if (n < 0) continue;
      buf.resize(static_cast<size_t>(n));
      size_t off = 0;
      std::string address, tags, text;
      if (!readOSCString(buf, &off, &address) || !readOSCString(buf, &off, &tags) || tags != ",s" ||
          !readOSCString(buf, &off, &text)) {
        ADD_FAILURE() << "malformed OSC datagram";
        continue;
      }
      Request req;
      req.responseExisted = fs::exists(dir_ / "response.json");
      req.raw = readAll(dir_ / "request.txt");
      std::vector<std::string> lines;
      std::stringstream ss(req.raw);
      for (std::string line; std::getline(ss, line, '\n');) lines.push_back(line);
      if (!lines.empty()) req.id = lines[0];
      if (lines.size() > 1) req.name = lines[1];
      if (lines.size() > 2) req.args.assign(lines.begin() + 2, lines.end());
      {
        std::lock_guard l(mu_);
        messages_.emplace_back(address, text);
        requests_.push_back(req);
      }
      if (text == kTrigger) answer_(req, dir_);
    }
  }

  fs::path dir_;
  Answer answer_;
#ifdef _WIN32
  SOCKET fd_ = INVALID_SOCKET;
#else
  int fd_ = -1;
#endif
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> messages_;
  std::vector<Request> requests_;
  std::thread thread_;
};

std::string okAnswer(const std::string& id, const json& data) {
  return json{{"id", id}, {"ok", true}, {"data", data}}.dump();
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : root_(makeTempDir()),
        shared_(root_ / "MALightingTechnology" / "gma3_library" / "tessaly"),
        sharedEnv_("MA3_SHARED_DIR", shared_.string()) {}
  ~BridgeTest() override { fs::remove_all(root_); }

  static fs::path makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "readback-test-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }

  fs::path root_;
  fs::path shared_;  // not yet created: the bridge makes it
  ScopedEnv sharedEnv_;
};

TEST_F(BridgeTest, RequestCarriesArgumentsAsLinesAndAnswerIsDecoded) {
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    writeAll(
        dir / "response.json",
        okAnswer(req.id, json{{"args", req.args}, {"n", 5}, {"nested", {{"list", {1, 2.5}}}}}));
  });
  osc::Sender sender = console.sender();
  auto bridge = NewBridge(sender, kTrigger);

  auto r = bridge->Ask("get_props", {4, 2.5, "Fixture 1", true, 1e6, -3}, kAnswerBound);
  ASSERT_TRUE(r.has_value()) << r.error().Message();

  ASSERT_EQ(console.requests().size(), 1u);
  const Request req = console.requests()[0];
  EXPECT_TRUE(Matches(req.id, "[0-9]+-(0|[1-9][0-9]{0,5})"));
  EXPECT_EQ(req.raw, req.id + "\nget_props\n4\n2.5\nFixture 1\ntrue\n1e+06\n-3");
  EXPECT_THAT(req.args, ElementsAre("4", "2.5", "Fixture 1", "true", "1e+06", "-3"));
  EXPECT_THAT(console.messages(), ElementsAre(std::make_pair(std::string("/cmd"), kTrigger)));

  EXPECT_EQ(r->ID, req.id);
  EXPECT_TRUE(r->OK);
  EXPECT_EQ(r->Error, "");
  EXPECT_EQ(r->Data["args"], json(req.args));
  EXPECT_TRUE(r->Data["n"].is_number_float());
  EXPECT_EQ(r->Data["n"].get<double>(), 5.0);
  EXPECT_TRUE(r->Data["nested"]["list"][0].is_number_float());
  EXPECT_EQ(r->Data["nested"]["list"][1].get<double>(), 2.5);
}

TEST_F(BridgeTest, PluginFailureIsAResponseNotAnError) {
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    writeAll(dir / "response.json",
             json{{"id", req.id}, {"ok", false}, {"error", "unknown query: " + req.name}}.dump());
  });
  auto bridge = NewBridge(console.sender(), kTrigger);
  auto r = bridge->Ask("nope", {}, kAnswerBound);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(r->OK);
  EXPECT_EQ(r->Error, "unknown query: nope");
  EXPECT_TRUE(r->Data.is_null());
  EXPECT_EQ(console.requests().at(0).raw, r->ID + "\nnope");  // no line feed at the end
}

// The stale answer is removed before the request; when it reappears during the wait (another
// process, an old plugin run), its id does not match and the right answer is waited for.
TEST_F(BridgeTest, StaleAnswerIsRemovedAndOtherIdsAreIgnored) {
  fs::create_directories(shared_);
  const std::string stale = okAnswer("1700000000000-42", "stale");
  writeAll(shared_ / "response.json", stale);
  FakeConsole console(shared_, [&](const Request& req, const fs::path& dir) {
    writeAll(dir / "response.json", stale);
    waitForARead(dir / "response.json");  // the bridge has seen the stale answer
    writeAll(dir / "response.json", okAnswer(req.id, "fresh"));
  });
  auto bridge = NewBridge(console.sender(), kTrigger);
  auto r = bridge->Ask("ping", {}, kAnswerBound);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(console.requests().at(0).responseExisted);
  EXPECT_EQ(r->Data, "fresh");
}

TEST_F(BridgeTest, HalfWrittenAnswerIsTakenOnceComplete) {
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    const std::string full = okAnswer(req.id, json{{"pong", true}, {"phase", 2}});
    const size_t half = full.size() / 2;
    std::ofstream out(dir / "response.json", std::ios::binary | std::ios::trunc);
    out << full.substr(0, half) << std::flush;
    waitForARead(dir / "response.json");  // the bridge has read it while incomplete
    out << full.substr(half) << std::flush;
  });
  auto bridge = NewBridge(console.sender(), kTrigger);
  auto r = bridge->Ask("ping", {}, kAnswerBound);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Data, (json{{"pong", true}, {"phase", 2.0}}));
}

// With the watcher off, answers arrive by polling and no watcher is ever made.
TEST_F(BridgeTest, WatcherOffStillAnswers) {
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    writeAll(dir / "response.json", okAnswer(req.id, req.name));
  });
  auto bridge = NewBridge(console.sender(), kTrigger, {.watch = false});
  ASSERT_TRUE(bridge->Warmup().has_value());
  EXPECT_TRUE(fs::is_directory(shared_));
  for (const char* name : {"first", "second"}) {
    auto r = bridge->Ask(name, {}, kAnswerBound);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->Data, name);
    EXPECT_FALSE(bridge->Watching());
  }
}

#if defined(__linux__) || defined(__APPLE__)
// With a poll interval far beyond the time-out, only the watcher's wake-up can deliver the
// answer in time.
TEST_F(BridgeTest, WatcherWakesTheQueryBetweenTicks) {
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    writeAll(dir / "response.json", okAnswer(req.id, "woken"));
  });
  auto bridge = NewBridge(console.sender(), kTrigger, {.pollMs = 600000});
  ASSERT_TRUE(bridge->Warmup().has_value());
  EXPECT_TRUE(bridge->Watching());
  for (int i = 0; i < 3; ++i) {
    auto r = bridge->Ask("ping", {}, kAnswerBound);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->Data, "woken");
  }
  bridge->Close();
  EXPECT_FALSE(bridge->Watching());
}
#endif

TEST_F(BridgeTest, TimeoutNamesTriggerAndSharedDirectory) {
  FakeConsole console(shared_, [](const Request&, const fs::path&) {});
  auto bridge = NewBridge(console.sender(), kTrigger);
  auto r = bridge->Ask("ping", {}, 200);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "read-back timed out after 200ms. Check that the Tessaly plugin is imported into the "
            "Plugins pool and runs on trigger \"Plugin \\\"Tessaly\\\"\", that it was imported "
            "again after any update and its BASE path matches MA3_SHARED_DIR (" +
                shared_.string() +
                "), and that the console's OSC input has no prefix (or MA3_OSC_ADDRESS is "
                "/<prefix>/cmd).");
  EXPECT_EQ(console.requests().size(), 1u);
}

TEST_F(BridgeTest, ConcurrentQueriesEachGetTheirOwnAnswer) {
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widen any overlap
    writeAll(dir / "response.json", okAnswer(req.id, req.args));
  });
  auto bridge = NewBridge(console.sender(), kTrigger);
  constexpr int kThreads = 4, kEach = 3;
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = bridge->Ask("echo", {t, i}, kAnswerBound);
        const json want = {std::to_string(t), std::to_string(i)};
        if (!r) {
          failures[t].push_back(r.error().Message());
        } else if (r->Data != want) {
          failures[t].push_back("got " + r->Data.dump() + " want " + want.dump());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_THAT(failures[t], ::testing::IsEmpty()) << t;
  EXPECT_EQ(console.requests().size(), static_cast<size_t>(kThreads * kEach));
}

// Two bridges on one shared directory stand for two processes (the server and the application's
// connection test): each exchange holds the directory's lock, so neither overwrites the other's
// request and every query gets its own answer.
TEST_F(BridgeTest, BridgesOfDifferentProcessesTakeTurnsWithTheExchangeFiles) {
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widen any overlap
    writeAll(dir / "response.json", okAnswer(req.id, req.args));
  });
  std::unique_ptr<Bridge> bridges[2] = {NewBridge(console.sender(), kTrigger),
                                        NewBridge(console.sender(), kTrigger)};
  constexpr int kEach = 4;
  std::vector<std::string> failures[2];
  std::vector<std::thread> threads;
  for (int b = 0; b < 2; ++b) {
    threads.emplace_back([&, b] {
      for (int i = 0; i < kEach; ++i) {
        auto r = bridges[b]->Ask("echo", {b, i}, 3000);
        const json want = {std::to_string(b), std::to_string(i)};
        if (!r) {
          failures[b].push_back(r.error().Message());
        } else if (r->Data != want) {
          failures[b].push_back("got " + r->Data.dump() + " want " + want.dump());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b = 0; b < 2; ++b) EXPECT_THAT(failures[b], ::testing::IsEmpty()) << b;
  // Every trigger found the request of the bridge that sent it: no request was read twice.
  std::set<std::string> ids;
  for (const Request& r : console.requests()) ids.insert(r.id);
  EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kEach));
}

TEST_F(BridgeTest, TriggerFailureIsReportedAfterTheRequestIsWritten) {
  auto bridge = NewBridge(osc::NewSender(osc::Config{"127.0.0.1", -5, "/cmd"}), kTrigger);
  auto r = bridge->Ask("ping", {}, kAnswerBound);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "OSC trigger failed: dial udp: invalid port -5");
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Message(), "dial udp: invalid port -5");
  EXPECT_TRUE(Matches(readAll(shared_ / "request.txt"), "[0-9]+-[0-9]+\nping"));
}

TEST_F(BridgeTest, SharedDirectoryThatCannotBeCreatedIsTheError) {
  const fs::path file = root_ / "plain-file";
  writeAll(file, "x");
  ScopedEnv env("MA3_SHARED_DIR", (file / "tessaly").string());
  auto bridge = NewBridge(osc::NewSender(osc::Config{}), kTrigger);
  const std::string want = "mkdir " + file.string() + ": not a directory";
  auto warm = bridge->Warmup();
  ASSERT_FALSE(warm.has_value());
  EXPECT_EQ(warm.error().Message(), want);
  auto r = bridge->Ask("ping", {}, kAnswerBound);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), want);
}

// The default shared folder lies inside the console's library: while that library is missing,
// the bridge creates nothing (its appearing would tell the checklist that the console is
// installed) and sends nothing; the query fails at once and says why.
TEST_F(BridgeTest, NoConsoleLibraryCreatesNothingAndSendsNothing) {
  ScopedEnv home(kMainFolderVar, root_.string());
  ScopedEnv env("MA3_SHARED_DIR", std::nullopt);
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    writeAll(dir / "response.json", okAnswer(req.id, "pong"));
  });
  auto bridge = NewBridge(console.sender(), kTrigger);
  const std::string want = "grandMA3 onPC's library " +
                           (root_ / "MALightingTechnology" / "gma3_library").generic_string() +
                           " does not exist, so " + shared_.generic_string() +
                           " inside it was not created. Install grandMA3 onPC and start it once, "
                           "or set MA3_SHARED_DIR to a folder outside it.";
  auto warm = bridge->Warmup();
  ASSERT_FALSE(warm.has_value());
  EXPECT_EQ(warm.error().Message(), want);
  auto r = bridge->Ask("ping", {}, 5000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), want);
  EXPECT_FALSE(fs::exists(root_ / "MALightingTechnology"));
  EXPECT_TRUE(console.messages().empty());

  fs::create_directories(root_ / "MALightingTechnology" / "gma3_library");
  auto ok = bridge->Ask("ping", {}, 5000);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->Data, "pong");
  EXPECT_EQ(console.messages().size(), 1u) << "only the trigger of the query that could run";
}

// One argument is one line of the request file: an argument holding a control character is
// refused before the request file is written or the plugin triggered, and the previous request
// file stays as it was.
TEST_F(BridgeTest, ArgumentsWithControlCharactersAreRefusedBeforeAnythingIsWritten) {
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    writeAll(dir / "response.json", okAnswer(req.id, req.args));
  });
  auto bridge = NewBridge(console.sender(), kTrigger);
  ASSERT_TRUE(bridge->Ask("export_object", {"Sequence 1", "ok.xml"}, kAnswerBound).has_value());
  const std::string before = readAll(shared_ / "request.txt");
  const std::string answerBefore = readAll(shared_ / "response.json");

  struct Case {
    std::vector<json> args;
    std::string message;
  } cases[] = {
      {{"Sequence 1\ninjected.xml", "decoy.xml"},
       R"(query "export_object": argument 1 "Sequence 1\ninjected.xml" holds a control )"
       R"(character (U+000A); each argument must be a single line of text)"},
      {{"Sequence 1", "a\rb.xml"},
       R"(query "export_object": argument 2 "a\rb.xml" holds a control character (U+000D); )"
       "each argument must be a single line of text"},
      {{"tab\there"}, "(U+0009)"},
      {{std::string("nul\0x", 5)}, "(U+0000)"},
      {{"del\x7f"}, "(U+007F)"},
      {{"\x1b[2J"}, "(U+001B)"},
  };
  for (const Case& c : cases) {
    auto r = bridge->Ask("export_object", c.args, kAnswerBound);
    ASSERT_FALSE(r.has_value()) << c.args[0];
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(c.message));
  }
  EXPECT_EQ(readAll(shared_ / "request.txt"), before);
  EXPECT_EQ(readAll(shared_ / "response.json"), answerBefore);
  EXPECT_EQ(console.requests().size(), 1u);  // no trigger for any refused query

  // Text beyond ASCII and a structured argument (written on one line) still go through.
  auto fine = bridge->Ask("echo", {"Séquence «1»", json{{"a", "x"}}}, kAnswerBound);
  ASSERT_TRUE(fine.has_value()) << fine.error().Message();
  EXPECT_EQ(console.requests().size(), 2u);
}

// A response.json that is not a plain file of sane size ends the query at once with an error
// naming it, without blocking, following a link, or reading without bound; the next query
// removes it and works.
TEST_F(BridgeTest, HostileAnswerFilesAreRefusedAndTheNextQueryWorks) {
  fs::create_directories(shared_);
  const fs::path outside = root_ / "secret.json";
  const std::string path = core::JoinPath(shared_.string(), "response.json");  // as named
  // Set by the test, read by the console's thread: the query ends when the planted file appears,
  // which orders nothing between the two threads, so `plant` is shared under a lock and each
  // answer runs its own copy.
  std::mutex plantMutex;
  std::function<void(const Request&, const fs::path&)> plant;
  auto setPlant = [&](std::function<void(const Request&, const fs::path&)> f) {
    std::lock_guard lock(plantMutex);
    plant = std::move(f);
  };
  FakeConsole console(shared_, [&](const Request& req, const fs::path& dir) {
    std::function<void(const Request&, const fs::path&)> planted;
    {
      std::lock_guard lock(plantMutex);
      planted = plant;
    }
    if (planted) {
      planted(req, dir);
    } else {
      writeAll(dir / "response.json", okAnswer(req.id, "fine"));
    }
  });
  auto bridge = NewBridge(console.sender(), kTrigger);

  struct Case {
    const char* what;
    std::function<void(const Request&, const fs::path&)> plant;
    std::string message;
  };
  std::vector<Case> cases = {
#ifdef _WIN32
      // Windows has no FIFOs, and its links need a privilege (the link case below runs where
      // the system makes one). A folder cannot be opened as a file there.
      {"directory",
       [](const Request&, const fs::path& dir) { fs::create_directory(dir / "response.json"); },
       "open " + path + ": permission denied"},
#else
      {"FIFO",
       [](const Request&, const fs::path& dir) {
         ASSERT_EQ(::mkfifo((dir / "response.json").c_str(), 0644), 0);
       },
       "read " + path + ": not a regular file; the answer must be a plain file"},
      {"link to /dev/zero",
       [](const Request&, const fs::path& dir) {
         fs::create_symlink("/dev/zero", dir / "response.json");
       },
       "read " + path + ": is a symbolic link; the answer must be a plain file"},
      {"link to a valid answer outside",
       [&](const Request& req, const fs::path& dir) {
         writeAll(outside, okAnswer(req.id, "from outside"));
         fs::create_symlink(outside, dir / "response.json");
       },
       "read " + path + ": is a symbolic link; the answer must be a plain file"},
      {"directory",
       [](const Request&, const fs::path& dir) { fs::create_directory(dir / "response.json"); },
       "read " + path + ": not a regular file; the answer must be a plain file"},
#endif
      {"file over 64 MiB",
       [](const Request&, const fs::path& dir) {
         writeAll(dir / "response.json", "{");
         fs::resize_file(dir / "response.json", (uint64_t{64} << 20) + 1);  // sparse
       },
       "read " + path + ": larger than 64 MiB; not read"},
  };
#ifdef _WIN32
  const bool links = makeLink(outside, root_ / "probe-link");
  if (links) {
    cases.push_back({"link to a valid answer outside",
                     [&](const Request& req, const fs::path& dir) {
                       writeAll(outside, okAnswer(req.id, "from outside"));
                       ASSERT_TRUE(makeLink(outside, dir / "response.json"));
                     },
                     "read " + path + ": is a symbolic link; the answer must be a plain file"});
  }
#endif
  for (const Case& c : cases) {
    setPlant(c.plant);
    auto r = bridge->Ask("ping", {}, 30000);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().Message(), c.message) << c.what;
    if (fs::is_directory(shared_ / "response.json")) fs::remove(shared_ / "response.json");
    setPlant(nullptr);
    auto next = bridge->Ask("ping", {}, kAnswerBound);
    ASSERT_TRUE(next.has_value()) << c.what << ": " << next.error().Message();
    EXPECT_EQ(next->Data, "fine") << c.what;
  }
#ifdef _WIN32
  if (links) {
    EXPECT_THAT(readAll(outside), ::testing::HasSubstr("from outside"));  // left alone
  }
#else
  EXPECT_TRUE(fs::exists("/dev/zero"));
  EXPECT_THAT(readAll(outside), ::testing::HasSubstr("from outside"));  // left alone
#endif
}

// A request file that cannot be written is the query's error, at once: not a time-out, not
// written through a link, never blocking on a FIFO without a reader.
TEST_F(BridgeTest, RequestFileThatCannotBeWrittenIsTheError) {
  fs::create_directories(shared_);
  FakeConsole console(shared_, [](const Request& req, const fs::path& dir) {
    writeAll(dir / "response.json", okAnswer(req.id, "fine"));
  });
  auto bridge = NewBridge(console.sender(), kTrigger);
  const fs::path request = shared_ / "request.txt";
  const std::string requestName = core::JoinPath(shared_.string(), "request.txt");  // as named
  const fs::path outside = root_ / "notes.txt";
  writeAll(outside, "the user's notes");

  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string message;
  };
  std::vector<Case> cases = {
#ifdef _WIN32
      // No FIFOs; links where the system makes them (below).
      {"directory", [&] { fs::create_directory(request); },
       "open " + requestName + ": permission denied"},
#else
      {"directory", [&] { fs::create_directory(request); },
       "open " + requestName + ": is a directory"},
      {"link to a file of the user", [&] { fs::create_symlink(outside, request); },
       "write " + requestName + ": is a symbolic link; not writing through it"},
      {"FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(request.c_str(), 0644), 0); },
       "write " + requestName + ": not a regular file"},
#endif
  };
#ifdef _WIN32
  if (makeLink(outside, root_ / "probe-link")) {
    cases.push_back({"link to a file of the user", [&] { ASSERT_TRUE(makeLink(outside, request)); },
                     "write " + requestName + ": is a symbolic link; not writing through it"});
  }
#endif
  for (const Case& c : cases) {
    fs::remove(request);  // the previous query's request file
    c.plant();
    auto r = bridge->Ask("ping", {"x"}, 30000);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().Message(), c.message) << c.what;
    fs::remove(request);
    auto next = bridge->Ask("ping", {}, kAnswerBound);
    ASSERT_TRUE(next.has_value()) << c.what << ": " << next.error().Message();
  }
  EXPECT_EQ(readAll(outside), "the user's notes");
  EXPECT_EQ(console.requests().size(), cases.size());  // only the queries that could be written
}

TEST(SharedDirTest, FollowsTheEnvironmentOnEveryCall) {
  ScopedEnv home(kMainFolderVar, "/home/ana");
  {
    ScopedEnv dir("MA3_SHARED_DIR", "/srv/show/");
    EXPECT_EQ(SharedDir(), "/srv/show/");
  }
  {
    ScopedEnv dir("MA3_SHARED_DIR", "");
    EXPECT_EQ(SharedDir(), "/home/ana/MALightingTechnology/gma3_library/tessaly");
  }
  ScopedEnv dir("MA3_SHARED_DIR", std::nullopt);
  EXPECT_EQ(SharedDir(), "/home/ana/MALightingTechnology/gma3_library/tessaly");
  ScopedEnv home2(kMainFolderVar, "/Users/bo/");
  EXPECT_EQ(SharedDir(), "/Users/bo/MALightingTechnology/gma3_library/tessaly");
}

TEST(PollIntervalTest, ParsesTheLeadingInteger) {
  const std::map<std::string, int> cases = {
      {"", 10},       {"25", 25},
      {"  7", 7},     {"+40", 40},
      {"15ms", 15},   {"3.9", 3},
      {"abc", 10},    {"ms5", 10},
      {"0", 10},      {"-20", 10},
      {"-", 10},      {" + 5", 10},
      {"\t12\n", 12}, {"99999999999999999999", 86400000},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(pollInterval(value), want) << value;
}

TEST(DecodeResponseTest, AcceptsOnlyCompleteWellTypedAnswers) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"id":"1-2","ok":true,"data":[]})", true},
      {R"({"id":"1-2","ok":false,"error":"Macro 9 not found"})", true},
      {R"({"id":"1-2","extra":1})", true},
      {"null", true},
      {"", false},
      {R"({"id":"1-2","ok":tr)", false},
      {R"({"id":"1-2","ok":true,"data":{"a":1})", false},
      {R"([{"id":"1-2"}])", false},
      {R"({"id":12,"ok":true})", false},
      {R"({"id":"1-2","ok":"yes"})", false},
      {R"({"id":"1-2","ok":false,"error":{}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeResponse(c.text).has_value(), c.ok) << c.text;

  auto r = decodeResponse(R"({"id":"7-0","ok":false,"error":"object not found: Group 9"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ID, "7-0");
  EXPECT_FALSE(r->OK);
  EXPECT_EQ(r->Error, "object not found: Group 9");
  EXPECT_TRUE(r->Data.is_null());

  // Whole answers that cannot be read end the query with a message under their id; answers
  // still being written (not whole) are waited for.
  constexpr size_t kDepth = 200000;
  const std::string deep = std::string(kDepth, '[') + "7" + std::string(kDepth, ']');
  struct Unreadable {
    std::string text;
    std::optional<std::string> why;  // nothing: not taken as an answer
  };
  const std::vector<Unreadable> unreadable = {
      {R"({"id":"d","ok":true,"data":)" + deep + "}", "JSON nested deeper than 512 levels"},
      {R"({"ok":true,"data":)" + deep + R"(,"id":"d"})", "JSON nested deeper than 512 levels"},
      {R"({"id":"d","ok":true,"data":{"n":1e400}})", "number out of range: 1e400"},
      {R"({"id":"d","ok":true,"data":[tru]})", "parse error at line 1"},
      {R"({"id":"d","ok":true,"data":)" + deep.substr(0, kDepth + 1), std::nullopt},
      {R"({"id":7,"data":)" + deep + "}", std::nullopt},  // an id that is no text
      {R"({"data":)" + deep + "}", std::nullopt},
  };
  for (const Unreadable& c : unreadable) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::optional<Response> got = decodeResponse(c.text);
    ASSERT_EQ(got.has_value(), c.why.has_value());
    if (!got) continue;
    EXPECT_EQ(got->ID, "d");
    EXPECT_FALSE(got->OK);
    EXPECT_TRUE(got->Data.is_null());
    EXPECT_TRUE(got->Error.starts_with("the console's answer could not be read: " + *c.why))
        << got->Error;
  }

  // A lone surrogate escape in an answer reads as U+FFFD.
  auto lone = decodeResponse(R"({"id":"s","ok":true,"data":{"name":"Spot\ud800"}})");
  ASSERT_TRUE(lone.has_value());
  EXPECT_TRUE(lone->OK);
  EXPECT_EQ(lone->Data["name"], "Spot\xef\xbf\xbd");
}

}  // namespace
}  // namespace tessaly::readback
