// The read-back bridge: one question to the console as one synchronous call. The bridge writes
// the question to request.txt in the shared directory, fires the console plugin with a command
// line over OSC, and waits for the plugin's response.json carrying the same request id.
//
// Waiting polls the answer file every Options::pollMs milliseconds; a file-change watcher on the
// shared directory adds early wake-ups unless Options::watch is false.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "osc/osc.h"
#include "readback/watch.h"

namespace tessaly::readback {

// The plugin's answer to one request.
struct Response {
  std::string ID;       // "id": the id of the request this answers
  bool OK = false;      // "ok": true when the query ran
  nlohmann::json Data;  // "data": the query's result; every number is a double; null when absent
  std::string Error;    // "error": the failure message when OK is false
};

// The shared directory, paths::SharedDir(): MA3_SHARED_DIR when set and not empty, else
// home / MALightingTechnology / gma3_library / tessaly (paths::Home: the password database's
// home when HOME is unset or empty). Looked up afresh on every call.
std::string SharedDir();

// The command line that runs our plugin in the console when MA3_PLUGIN_TRIGGER does not name
// another.
inline constexpr char kDefaultTrigger[] = "Plugin \"Tessaly\"";

// How a bridge waits for answers.
struct Options {
  int pollMs = 10;    // how often the answer file is looked at, in milliseconds (at least 1)
  bool watch = true;  // whether a file-change watcher wakes the wait early
};

// Decodes the text of response.json. Fails (nothing) on text that is not complete JSON, not an
// object or null, or whose members have the wrong types (id and error text, ok boolean). A
// whole object with a text id that cannot be read (nested deeper than core::kMaxJSONDepth, a
// number beyond 64-bit floats, broken inside) gives a Response under that id with OK false and
// an Error saying why. Lone surrogate escapes read as U+FFFD.
std::optional<Response> decodeResponse(std::string_view text);

// The poll interval in milliseconds for a value of MA3_READBACK_POLL_MS: the decimal integer at
// the start of the value, after optional blanks and a sign; a value that does not start with a
// number, or one of zero or below, gives 10. Values beyond one day are taken as one day.
int pollInterval(std::string_view value);

// Asking the console one plugin query: what the tools need of the read-back path, so that tests
// can answer in place of the console. Implementations say which threads may call Ask.
class Query {
 public:
  virtual ~Query() = default;

  // Asks the plugin query name with args and waits up to timeoutMs for the answer. A query that
  // ran and failed in the plugin is a Response with OK false and Error set, not a failure; a
  // failure is an answer that never came (time-out, OSC, shared directory), with its message for
  // the user.
  virtual core::Result<Response> Ask(const std::string& name,
                                     const std::vector<nlohmann::json>& args, int timeoutMs) = 0;
};

// How long the tools wait for one answer of the console.
inline constexpr int kQueryTimeoutMs = 5000;

// The data of query name asked through query (with kQueryTimeoutMs); the failure of an answer
// that never came unchanged; for a query that ran and failed in the plugin, "MA3 query %q failed:
// <the plugin's message>" (see PluginMessage).
core::Result<nlohmann::json> AskData(Query& query, const std::string& name,
                                     const std::vector<nlohmann::json>& args);

// The plugin's own message when err is (or wraps) a failure of AskData for a query that ran and
// failed in the plugin; none for any other error.
std::optional<std::string> PluginMessage(const core::Error& err);

// The text of a query that ran and failed in the plugin: "MA3 query %q failed: <message>".
std::string PluginFailure(const std::string& name, const std::string& message);

// One exchange channel to the console. Queries through one bridge run strictly one at a time;
// any thread may call any method. A Bridge is not copyable or movable (its watcher's reader
// thread calls back into it).
class Bridge : public readback::Query {
 public:
  // Keeps a copy of sender (a sender holds only its destination), the trigger command line and
  // opts.
  Bridge(const osc::Sender& sender, std::string trigger, Options opts = {});
  // Closes the watcher.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Creates the shared directory (with parents, mode 0755, through paths::MakeDir: never inside a
  // console library that does not exist) and starts the file-change watcher, so that the first
  // query need not wait for either. Fails only when the directory cannot or may not be created,
  // with that error unchanged; a watcher that cannot be made is not an error.
  core::Status Warmup();

  // Asks the plugin query name with args (each written in the default text form, one per line)
  // and waits up to timeoutMs (zero or below: 5000) for the answer. An argument whose text holds
  // a control character (below U+0020, or DEL) fails the query before anything is written
  // ("query %q: argument <n> %q holds a control character (U+000A); ..."). Fails when the shared
  // directory cannot or may not be created (paths::MakeDir: it lies inside a console library
  // that does not exist; nothing is created or sent then) or the request written (those errors
  // unchanged; request.txt is never written through a link or into a special file), when the
  // trigger cannot be sent ("OSC trigger failed: <cause>"), and on time-out ("read-back timed out
  // after <n>ms. ..."). response.json is read only as a plain file of at most 64 MiB: a link, a
  // FIFO or another special file, or a larger file ends the query at once with an error naming it;
  // it is removed again at the start of the next query. A query that ran and failed in the plugin
  // is a Response with OK false and Error set, not a failure. Blocks while another query of this
  // bridge runs, its time-out included.
  core::Result<Response> Ask(const std::string& name, const std::vector<nlohmann::json>& args,
                             int timeoutMs) override;

  // Closes the watcher when one was made, ending its reader thread; no watcher is made after
  // this. Queries still answer by polling, but a closed bridge is not meant to be queried.
  void Close();

  // True while the bridge has a running file-change watcher.
  bool Watching() const;

 private:
  // A wake-up channel of capacity 1: a pending flag under its own lock.
  struct wakeChannel;

  void ensureWatcher(const std::string& dir);
  std::shared_ptr<wakeChannel> subscribe(const std::string& id);
  void unsubscribe(const std::string& id);
  void notifyAll();
  std::string newRequestID();

  const osc::Sender oscSender_;
  const std::string triggerCmd_;
  const Options opts_;

  std::mutex queryMu_;      // held for a whole query; taken before mu_
  std::mt19937_64 idRand_;  // guarded by queryMu_
  mutable std::mutex mu_;   // guards everything below
  std::unique_ptr<Watcher> watcher_;
  bool watchTried_ = false;  // set once a watcher has been attempted; never cleared
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<wakeChannel>> subscribers_;
};

// Makes a bridge that sends trigger through sender and waits as opts say.
std::unique_ptr<Bridge> NewBridge(const osc::Sender& sender, std::string trigger,
                                  Options opts = {});

}  // namespace tessaly::readback
