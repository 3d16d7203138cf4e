/*
 * Carries one question to the console at a time through two files in a shared directory. Ask
 * writes request.txt, sends the trigger over OSC, then reads response.json on each tick or watcher
 * wake-up until decodeResponse yields the id it wrote, or the deadline passes. queryMu_ serialises
 * the callers of one bridge and ExchangeLock serialises programs sharing the directory, while mu_
 * guards the watcher and the subscriber map. The watcher only shortens the wait: its callback sets
 * a flag that Ask checks, and polling goes on without it. AskData and PluginMessage sit on top and
 * keep a plugin's own failure distinct from an answer that never came.
 */
#include "readback/bridge.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/sys.h"
#include "core/text.h"
#include "paths/paths.h"
#include "readback/exchange_lock.h"

namespace tessaly::readback {

// Ask waits on this and notifyAll signals it. The flag remembers a signal that arrives while
// nobody is waiting, which the condition variable alone would lose.
struct Bridge::wakeChannel {
  std::mutex m;
  std::condition_variable cv;
  bool pending = false;  // the one wake-up the channel can hold
};

namespace {

constexpr int kDefaultPollMs = 10;
constexpr int kMaxPollMs = 24 * 60 * 60 * 1000;
constexpr int kDefaultTimeoutMs = 5000;
constexpr const char* kRequestFile = paths::kRequestFile;
constexpr const char* kResponseFile = paths::kResponseFile;
constexpr int64_t kMaxResponseBytes = int64_t{64} << 20;

// The text of the answer file, or none while there is no such file. A link, a file that is not
// a regular file, or one larger than kMaxResponseBytes is an error: it is never followed, waited
// on, or read past the bound.
core::Result<std::optional<std::string>> readResponse(const std::string& path) {
  core::Result<std::string> text =
      core::ReadFile(path, {.followLinks = false,
                            .maxBytes = kMaxResponseBytes,
                            .refusalNote = "the answer must be a plain file"});
  if (!text) {
    // No file is the normal state during a wait, since Ask removes the old answer first. Other
    // errors end the query.
    if (core::IsNotExist(text.error())) return std::nullopt;
    return std::unexpected(std::move(text.error()));
  }
  return std::move(*text);
}

// Turns every number in v into a double, as the answer's numbers are 64-bit floats. Walks with
// its own stack, so any nesting depth the parser accepts is safe.
void numbersToDouble(nlohmann::json& v) {
  // The collected pointers stay valid because only scalar values are replaced; no array or object
  // gains or loses an element during the walk.
  std::vector<nlohmann::json*> todo{&v};
  while (!todo.empty()) {
    nlohmann::json* cur = todo.back();
    todo.pop_back();
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (cur->is_number_integer() || cur->is_number_unsigned()) {
      *cur = cur->get<double>();
    } else if (cur->is_structured()) {
      for (auto& child : *cur) todo.push_back(&child);
    }
  }
}

// For an answer that is whole (one complete object with a text id) but that ReadJSON refused
// (nested too deep, a number out of range, broken inside): a failed Response under its id,
// saying why, so the query ends with that message instead of waiting for its time-out. Text
// that is not whole may still be being written: nothing.
std::optional<Response> unreadableAnswer(std::string_view text, const core::Error& why) {
  std::optional<std::string_view> id = core::TopLevelMember(text, "id");
  if (!id) return std::nullopt;
  // The id is parsed on its own, so a fault elsewhere does not matter:
  // {"id":"d","data":{"n":1e400}} still gives a failed Response for "d".
  core::Result<nlohmann::json> idValue = core::ReadJSON(*id, {.replaceLoneSurrogates = true});
  if (!idValue || !idValue->is_string()) return std::nullopt;
  Response r;
  r.ID = idValue->get<std::string>();
  r.Error = "the console's answer could not be read: " + why.Message();
  return r;
}

uint64_t randomSeed() {
  try {
    std::random_device rd;
    // Two draws fill the 64-bit seed, the first in the upper half. If random_device throws, the
    // clock and process id stand in.
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  } catch (...) {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<uint64_t>(::getpid());
  }
}

}  // namespace

std::string SharedDir() { return paths::SharedDir(); }

// A null member counts as absent and keeps its default, and unknown members are ignored. Ask
// treats an empty result as "not there yet" and keeps waiting, so a wrongly typed member leads to
// a time-out, not an immediate error.
std::optional<Response> decodeResponse(std::string_view text) {
  core::Result<nlohmann::json> parsed = core::ReadJSON(text, {.replaceLoneSurrogates = true});
  if (!parsed) return unreadableAnswer(text, parsed.error());
  nlohmann::json& j = *parsed;
  Response r;
  // The empty ID of this Response never equals a request id, so Ask waits on.
  if (j.is_null()) return r;
  if (!j.is_object()) return std::nullopt;
  for (auto& [key, value] : j.items()) {
    if (key == "id") {
      if (value.is_string()) {
        r.ID = value.get<std::string>();
      } else if (!value.is_null()) {
        return std::nullopt;
      }
    } else if (key == "ok") {
      if (value.is_boolean()) {
        r.OK = value.get<bool>();
      } else if (!value.is_null()) {
        return std::nullopt;
      }
    } else if (key == "error") {
      if (value.is_string()) {
        r.Error = value.get<std::string>();
      } else if (!value.is_null()) {
        return std::nullopt;
      }
    } else if (key == "data") {
      r.Data = std::move(value);
      numbersToDouble(r.Data);
    }
  }
  return r;
}

int pollInterval(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  // A digit must follow the sign directly: "+40" goes on to give 40, but " + 5" ends here with the
  // default.
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return kDefaultPollMs;
  int64_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // Capping at each digit keeps n * 10 far from overflow however long the input is: twenty nines
    // end as 86400000.
    n = std::min<int64_t>(n * 10 + (value[i] - '0'), kMaxPollMs);
  }
  if (negative || n <= 0) return kDefaultPollMs;
  return static_cast<int>(n);
}

Bridge::Bridge(const osc::Sender& sender, std::string trigger, Options opts)
    : oscSender_(sender), triggerCmd_(std::move(trigger)), opts_(opts), idRand_(randomSeed()) {}

Bridge::~Bridge() { Close(); }

std::unique_ptr<Bridge> NewBridge(const osc::Sender& sender, std::string trigger, Options opts) {
  return std::make_unique<Bridge>(sender, std::move(trigger), opts);
}

// Optional, as Ask repeats both steps. The directory must exist before the watcher can be added to
// it.
core::Status Bridge::Warmup() {
  const std::string dir = SharedDir();
  if (auto st = paths::MakeDir(dir); !st) return st;
  ensureWatcher(dir);
  return {};
}

core::Result<Response> Bridge::Ask(const std::string& name, const std::vector<nlohmann::json>& args,
                                   int timeoutMs) {
  // The request file holds one argument per line: an argument with a line break would become
  // several, so no control character may reach it.
  std::vector<std::string> argTexts;
  argTexts.reserve(args.size());
  // Checked before any lock is taken, so a refused query neither waits behind a running one nor
  // disturbs its files.
  for (size_t i = 0; i < args.size(); ++i) {
    argTexts.push_back(core::DefaultText(args[i]));
    if (size_t at = core::ControlCharacter(argTexts.back()); at != std::string::npos) {
      char code[8];
      // A line feed gives "U+000A": six characters and the terminator, which fit in code.
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned char>(argTexts.back()[at]));
      return core::Fail("query " + core::Quote(name) + ": argument " + std::to_string(i + 1) + " " +
                        core::Quote(argTexts.back()) + " holds a control character (" + code +
                        "); each argument must be a single line of text");
    }
  }
  if (core::ControlCharacter(name) != std::string_view::npos) {
    return core::Fail("query name " + core::Quote(name) + " holds a control character");
  }

  std::lock_guard query(queryMu_);
  // The lower bound of 1 also keeps the tick arithmetic below from dividing by zero.
  const std::chrono::milliseconds poll(std::clamp(opts_.pollMs, 1, kMaxPollMs));
  if (timeoutMs <= 0) timeoutMs = kDefaultTimeoutMs;

  const std::string dir = SharedDir();
  if (auto st = paths::MakeDir(dir); !st) return std::unexpected(std::move(st.error()));
  ensureWatcher(dir);

  using clock = std::chrono::steady_clock;
  // The clock starts once queryMu_ is held: waiting for another query of this bridge does not use
  // up the time-out, but waiting for the exchange lock does.
  const clock::time_point start = clock::now();
  const clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
  ExchangeLock exchange(dir, deadline);
  if (!exchange.held()) {
    return core::Fail("read-back timed out after " + std::to_string(timeoutMs) +
                      "ms waiting for another program's query to the console in " + dir);
  }

  const std::string id = newRequestID();
  // Joined with '/' on every system, as the paths module joins them.
  const std::string requestPath = core::JoinPath(dir, kRequestFile);
  const std::string responsePath = core::JoinPath(dir, kResponseFile);

  ::unlink(responsePath.c_str());  // an earlier answer must not be read; failure is harmless

  // Lines are separated, not terminated, so a query without arguments ends right after its name,
  // as in "1700000000000-42\nping".
  std::string request = id;
  request += '\n';
  request += name;
  for (const std::string& arg : argTexts) {
    request += '\n';
    request += arg;
  }
  // The request must be complete before the trigger goes out, because the plugin reads it when
  // triggered.
  if (auto st = core::WriteFileInPlace(requestPath, request); !st) {
    return std::unexpected(std::move(st.error()));
  }

  // Subscribed before sending, so an answer that arrives before the wait begins still leaves its
  // wake-up pending.
  std::shared_ptr<wakeChannel> wake = subscribe(id);
  // Unsubscribes on every return path, and before the exchange lock and queryMu_ are released,
  // since it is declared after them.
  struct unsubscribeOnReturn {
    Bridge* b;
    const std::string& id;
    ~unsubscribeOnReturn() { b->unsubscribe(id); }
  } guard{this, id};

  if (auto st = oscSender_.Send(triggerCmd_); !st) {
    return core::Fail(Wrap(std::move(st.error()), "OSC trigger failed"));
  }

  clock::time_point nextTick = start + poll;
  for (;;) {
    bool woken;
    {
      std::unique_lock lock(wake->m);
      wake->cv.wait_until(lock, std::min(nextTick, deadline), [&] { return wake->pending; });
      woken = wake->pending;
      // Cleared before the file is read: a change during the read sets it again and causes another
      // look.
      wake->pending = false;
    }
    const clock::time_point now = clock::now();
    const bool ticked = now >= nextTick;
    // Moves to the next tick after now while keeping the rhythm. With a 10 ms poll, a tick due at
    // 10 and now at 37, 27 / 10 + 1 = 3 steps lead to 40.
    if (ticked) nextTick += poll * ((now - nextTick) / poll + 1);  // missed ticks are dropped
    if (woken || ticked) {
      core::Result<std::optional<std::string>> text = readResponse(responsePath);
      if (!text) return std::unexpected(std::move(text.error()));
      if (*text) {
        // Half-written text or another request's id is no error; the loop waits for the next
        // wake-up or tick.
        if (std::optional<Response> r = decodeResponse(**text); r && r->ID == id) {
          return std::move(*r);
        }
      }
    }
    // Tested after the read, so an answer found in the pass that crosses the deadline is still
    // returned.
    if (now >= deadline) {
      return core::Fail("read-back timed out after " + std::to_string(timeoutMs) +
                        "ms. Check that the Tessaly plugin is imported into the Plugins pool and "
                        "runs on trigger " +
                        core::Quote(triggerCmd_) +
                        ", that it was imported again after any update and its BASE path matches "
                        "MA3_SHARED_DIR (" +
                        dir +
                        "), and that the console's OSC input has no prefix (or MA3_OSC_ADDRESS "
                        "is /<prefix>/cmd).");
    }
  }
}

// May be called repeatedly: a later call, such as the destructor's, finds watcher_ empty and has
// nothing to close.
void Bridge::Close() {
  std::unique_ptr<Watcher> w;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    w = std::move(watcher_);
  }
  // Outside mu_: the reader thread may be waiting for mu_ in notifyAll.
  if (w) w->Close();
}

bool Bridge::Watching() const {
  std::lock_guard lock(mu_);
  return watcher_ != nullptr;
}

void Bridge::ensureWatcher(const std::string& dir) {
  std::lock_guard lock(mu_);
  if (watchTried_ || closed_) return;
  if (!opts_.watch) return;
  // Set before the attempt, so a failed one is not repeated at each query; polling then carries
  // the wait alone.
  watchTried_ = true;
  core::Result<std::unique_ptr<Watcher>> w = NewWatcher();
  if (!w) return;
  if (!(*w)->Add(dir)) {
    (*w)->Close();
    return;
  }
  (*w)->Start([this](std::string_view file) {
    // Matching the end accepts a bare name or a full path, while writes to request.txt wake
    // nobody.
    if (file.ends_with(kResponseFile)) notifyAll();
  });
  watcher_ = std::move(*w);
}

std::shared_ptr<Bridge::wakeChannel> Bridge::subscribe(const std::string& id) {
  auto ch = std::make_shared<wakeChannel>();
  std::lock_guard lock(mu_);
  subscribers_[id] = ch;
  return ch;
}

void Bridge::unsubscribe(const std::string& id) {
  std::lock_guard lock(mu_);
  subscribers_.erase(id);
}

// Takes mu_ first, then each channel's lock. Ask holds a channel's lock without asking for mu_, so
// the two cannot deadlock. One notification is enough because a channel has a single waiter.
void Bridge::notifyAll() {
  std::lock_guard lock(mu_);
  for (auto& [id, ch] : subscribers_) {
    {
      std::lock_guard chLock(ch->m);
      ch->pending = true;  // a channel already holding a wake-up stays as it is
    }
    ch->cv.notify_one();
  }
}

// The caller must hold queryMu_, as drawing a number changes idRand_. The random part tells apart
// ids made in the same millisecond and is not zero-padded.
std::string Bridge::newRequestID() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::uniform_int_distribution<int> dist(0, 999999);
  return std::to_string(ms) + "-" + std::to_string(dist(idRand_));
}

namespace {
constexpr char kPluginFailedTag[] = "plugin answered ok=false";
}  // namespace

std::string PluginFailure(const std::string& name, const std::string& message) {
  return "MA3 query " + core::Quote(name) + " failed: " + message;
}

// A plugin failure is wrapped twice: the inner error holds the plugin's bare text and the tag, the
// outer one the sentence for the user.
core::Result<nlohmann::json> AskData(Query& query, const std::string& name,
                                     const std::vector<nlohmann::json>& args) {
  core::Result<Response> answer = query.Ask(name, args, kQueryTimeoutMs);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->OK) {
    return core::Fail(
        WrapAs(core::Error(answer->Error, kPluginFailedTag), PluginFailure(name, answer->Error)));
  }
  return std::move(answer->Data);
}

// Follows the causes from the outside in, so callers may wrap the error further. For "MA3 query
// "x" failed: Macro 9 not found" it returns "Macro 9 not found".
std::optional<std::string> PluginMessage(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Tag() == kPluginFailedTag) return e->Message();
  }
  return std::nullopt;
}

}  // namespace tessaly::readback
