/*
 * Answers JSON-RPC messages that arrive one per line. Serve builds the list answers, starts two
 * pools and the output queue, then cuts the input into lines; handleLine parses each one,
 * handleMessage checks its shape and dispatch picks the answer. Batches, tool calls and resource
 * reads run on a pool and write their own answers, so answers may leave in another order than
 * their requests came. Other single requests are answered on the reading thread. Tools and
 * resources have to be added before Serve, because the lists are built once at its start and
 * workers read the containers without a lock.
 */
#include "mcp/server.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/json.h"
#include "mcp/input.h"
#include "mcp/validate.h"

namespace tessaly::mcp {

using nlohmann::json;

// Newest first, and the order matters: initialize offers the front entry when the client names no
// version or one that is not in this list.
const std::vector<std::string> kLegacyVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                  "2024-11-05"};

namespace {

constexpr const char* kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr const char* kServerInfoKey = "io.modelcontextprotocol/serverInfo";
// A line longer than this is answered with a parse error without being held in memory.
constexpr size_t kMaxLine = 64u << 20;
// Bytes of answers queued for output beyond which a writer waits for the queue to drain.
constexpr size_t kMaxPendingOut = 4u << 20;

json errorResponse(const json& id, int code, std::string message, json data = nullptr) {
  json err = {{"code", code}, {"message", std::move(message)}};
  if (!data.is_null()) err["data"] = std::move(data);
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(err)}};
}

// Ids answered under as they came: texts, integers that fit in 64 bits, and whole floats below
// 2^53 in magnitude (1.0, 1e3), which no rounding can have reached. Anything else could only be
// echoed rounded.
bool validId(const json& id) {
  if (id.is_string() || id.is_number_integer() || id.is_number_unsigned()) return true;
  if (!id.is_number_float()) return false;
  const double d = id.get<double>();
  // 1000.0 passes and 1.5 fails the trunc test. The bound is strict because 2^53 + 1 rounds to
  // 2^53 as a double, so a value of 9007199254740992.0 may stand for another number than the
  // client wrote.
  return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9007199254740992.0;
}

// True for the text of a JSON integer: an optional minus and decimal digits.
// A JSON integer as written: an optional minus, then 0 or digits without a leading zero (03 is
// no JSON number, so it must never be echoed).
bool isIntegerToken(std::string_view t) {
  if (t.starts_with('-')) t.remove_prefix(1);
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos &&
         (t.size() == 1 || t.front() != '0');
}

// The request id of a message that could not be taken whole, read from its top-level "id"
// member when the line has the shape of one object: the id, or in *rawId the text of an
// integer id beyond 64 bits (to be echoed byte for byte); null when there is none to read.
json salvageId(std::string_view line, std::string_view* rawId) {
  std::optional<std::string_view> text = core::TopLevelMember(line, "id");
  if (!text) return nullptr;
  // The id is parsed on its own, so a fault elsewhere in the line does not matter. An integer of
  // 30 digits becomes a float too large for validId, passes isIntegerToken and is handed back as
  // text; 1.5 fails both tests and leaves *rawId as the caller set it.
  core::Result<json> id = core::ReadJSON(*text, {.replaceLoneSurrogates = true});
  if (id && validId(*id)) return std::move(*id);
  if (isIntegerToken(*text)) *rawId = *text;
  return nullptr;
}

bool isLegacyVersion(const std::string& v) {
  return std::find(kLegacyVersions.begin(), kLegacyVersions.end(), v) != kLegacyVersions.end();
}

json supportedVersions() {
  json list = json::array({kModernVersion});
  for (const auto& v : kLegacyVersions) list.push_back(v);
  return list;
}

}  // namespace

// The era a request was made in: modern requests name their version in params._meta.
struct Server::Era {
  bool modern = false;
};

Server::Server(Implementation info, Capabilities caps, size_t workers)
    : info_(std::move(info)), caps_(caps), workers_(workers) {}

Server::~Server() {
  // The pools stop before the queue goes away, since the tasks they still have to run write
  // through out_. The pointers are tested because Serve creates the pools and may never have been
  // called; after a full Serve the second Stop does nothing.
  if (pool_) pool_->Stop();
  if (sequentialPool_) sequentialPool_->Stop();
  out_.reset();
}

void Server::AddTool(Tool tool) {
  // toolIndex_, schemas_ and tools_ share one position per tool, so the three have to grow
  // together. The index entry is made first, while tool still owns its name and tools_.size() is
  // still the new position. Dropping toolList_ discards a list that lacks this tool; Serve builds
  // it again.
  toolIndex_[tool.name] = tools_.size();
  schemas_.push_back(InputSchema(tool.params));
  tools_.push_back(std::move(tool));
  toolList_ = nullptr;
}

void Server::AddResource(Resource resource) { resources_.push_back(std::move(resource)); }

void Server::AddResourceTemplate(ResourceTemplate tmpl) { templates_.push_back(std::move(tmpl)); }

json Server::ToolList() const {
  // Positions are sorted instead of the tools themselves: moving entries of tools_ would break
  // their pairing with schemas_ and the positions kept in toolIndex_.
  std::vector<size_t> sorted;
  for (size_t i = 0; i < tools_.size(); ++i) sorted.push_back(i);
  std::sort(sorted.begin(), sorted.end(),
            [this](size_t a, size_t b) { return tools_[a].name < tools_[b].name; });
  json list = json::array();
  for (size_t i : sorted) {
    const Tool* t = &tools_[i];
    json annotations = {{"readOnlyHint", t->hints.readOnly},
                        {"destructiveHint", t->hints.destructive},
                        {"idempotentHint", t->hints.idempotent},
                        {"openWorldHint", t->hints.openWorld}};
    json item = {{"name", t->name}, {"description", t->description}};
    // The title goes both where current clients look (the tool's own "title") and where clients
    // of the 2025-03-26 revision look (the annotations' "title").
    if (!t->title.empty()) {
      item["title"] = t->title;
      annotations["title"] = t->title;
    }
    item["inputSchema"] = schemas_[i];
    item["annotations"] = std::move(annotations);
    list.push_back(std::move(item));
  }
  return list;
}

core::Status Server::Serve(int inFd, int outFd, int stopFd) {
  toolList_ = ToolList();
  std::vector<const Resource*> res;
  for (const Resource& r : resources_) res.push_back(&r);
  std::sort(res.begin(), res.end(),
            [](const Resource* a, const Resource* b) { return a->name < b->name; });
  resourceList_ = json::array();
  for (const Resource* r : res) {
    json item = {{"uri", r->uri}, {"name", r->name}, {"description", r->description}};
    if (!r->mimeType.empty()) item["mimeType"] = r->mimeType;
    resourceList_.push_back(std::move(item));
  }
  templateList_ = json::array();
  for (const ResourceTemplate& t : templates_) {
    json item = {{"uriTemplate", t.uriTemplate}, {"name", t.name}, {"description", t.description}};
    if (!t.mimeType.empty()) item["mimeType"] = t.mimeType;
    templateList_.push_back(std::move(item));
  }
  // The second pool has one worker, so sequential calls run one at a time in the order they were
  // read, while other calls go on beside them. When 256 tasks wait in a pool, Submit blocks this
  // reading thread, and no further input is taken until the pool catches up.
  pool_ = std::make_unique<Pool>(workers_, 256);
  sequentialPool_ = std::make_unique<Pool>(1, 256);
  out_ = std::make_unique<OutputQueue>(outFd, beforeAnswers_, kMaxPendingOut);

  std::string buf;
  std::vector<char> chunk(1 << 16);
  bool discarding = false;  // inside an over-long line, skipping to its end
  for (;;) {
    core::Result<size_t> got = ReadInput(inFd, stopFd, chunk.data(), chunk.size());
    // A stop note or a read error leaves at once, without the orderly ending below; the pools and
    // the queue are then shut down by the destructor.
    if (!got) return core::Fail(got.error());
    const size_t n = *got;
    if (n == 0) break;
    size_t start = 0;
    // One read may hold several lines or a part of one. For "ab\ncd", buf becomes "ab" and is
    // handled, start moves to 3, and "cd" waits in buf for the next read to finish it.
    for (size_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') continue;
      if (discarding) {
        discarding = false;
      } else {
        buf.append(chunk.data() + start, i - start);
        handleLine(buf);
      }
      buf.clear();
      start = i + 1;
    }
    if (!discarding) buf.append(chunk.data() + start, n - start);
    // The limit is tested once per chunk, on the unfinished tail, so a line that ends within the
    // chunk that takes it past the limit is still handled. While discarding is set nothing is
    // appended, so one over-long line gets one error however many chunks it fills.
    if (buf.size() > kMaxLine) {
      buf.clear();
      buf.shrink_to_fit();
      discarding = true;
      write(errorResponse(nullptr, kParseError, "Parse error: message too large"));
    }
  }
  // Input that ends without a line feed still has its last line handled.
  if (!discarding && !buf.empty()) handleLine(buf);
  // The pools have to finish before the queue closes: their remaining tasks put answers into out_,
  // and Close then waits for the held ones to be written.
  pool_->Stop();
  sequentialPool_->Stop();
  out_->Close();                         // after it has written every held answer
  if (beforeAnswers_) beforeAnswers_();  // what calls left unanswered (cancelled) queued
  return {};
}

void Server::handleLine(std::string_view line) {
  // Blank lines get no answer; counting "\r" as blank covers an empty line that ends in CRLF.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  core::Result<json> parsed = core::ReadJSON(line, {.replaceLoneSurrogates = true});
  if (!parsed) {
    // Valid JSON that we cannot hold (too deep, a number beyond 64-bit floats) is an invalid
    // request; anything else is not JSON. Either is answered under the id when it can be read.
    const core::Error& err = parsed.error();
    // The code tells the two cases apart for the client: the refused kinds give kInvalidRequest,
    // the rest kParseError.
    const bool refused =
        core::Is(err, core::ErrJSONTooDeep) || core::Is(err, core::ErrJSONNumberRange);
    std::string_view rawId;
    json id = salvageId(line, &rawId);
    std::string message = err.Message();
    if (refused) {
      message = "Invalid Request: " + message;
    } else if (message.starts_with("parse error")) {
      message[0] = 'P';  // the parser's own sentence already says what it is
    } else {
      message = "Parse error: " + message;
    }
    writeError(id, rawId, refused ? kInvalidRequest : kParseError, std::move(message));
    return;
  }
  json& msg = *parsed;
  if (msg.is_object() && msg.contains("method")) {
    // This is tested here and not left to handleMessage because the id's original text is still at
    // hand in line; the parsed value is already rounded. An id such as 1.5 leaves rawId empty and
    // is answered under null.
    if (auto idIt = msg.find("id");
        idIt != msg.end() && idIt->is_number_float() && !validId(*idIt)) {
      // An integer id beyond 64 bits: refused, echoed as it was written when that is possible.
      std::string_view rawId;
      json ignored = salvageId(line, &rawId);
      writeError(nullptr, rawId, kInvalidRequest,
                 "Invalid Request: id must be a string or an integer within 64 bits");
      return;
    }
  }
  if (msg.is_array()) {
    if (msg.empty()) {
      write(errorResponse(nullptr, kInvalidRequest, "Invalid Request: empty batch"));
      return;
    }
    // A batch runs as one task on one thread, so a single sequential call in it sends the whole
    // batch to the one-worker pool. Otherwise that call could run beside another sequential one.
    const bool sequential = std::any_of(msg.begin(), msg.end(), [this](const json& m) {
      if (!m.is_object()) return false;
      auto method = m.find("method"), params = m.find("params");
      return method != m.end() && *method == "tools/call" && params != m.end() &&
             isSequentialCall(*params);
    });
    (sequential ? sequentialPool_ : pool_)->Submit([this, batch = std::move(msg)]() mutable {
      json answers = json::array();
      for (json& m : batch) {
        // Deferring is turned off so that each call returns its answer here, to be collected into
        // the one array a batch is answered with. A batch of notifications alone leaves the array
        // empty, and nothing is written.
        json r = handleMessage(m, false);
        if (!r.is_null()) answers.push_back(std::move(r));
      }
      if (!answers.empty()) write(answers);
    });
    return;
  }
  // Null means there is nothing to write now: the message was a notification or a response, or its
  // answer will come from a pool.
  json r = handleMessage(msg, true);
  if (!r.is_null()) write(r);
}

// False for malformed params and unknown tools as well; those go to the general pool, where
// callTool words the error.
bool Server::isSequentialCall(const json& params) const {
  if (!params.is_object()) return false;
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return false;
  auto it = toolIndex_.find(name->get_ref<const std::string&>());
  return it != toolIndex_.end() && tools_[it->second].sequential;
}

json Server::handleMessage(json& msg, bool mayDefer) {
  if (!msg.is_object()) return errorResponse(nullptr, kInvalidRequest, "Invalid Request");
  auto idIt = msg.find("id");
  bool hasId = idIt != msg.end();
  // An id that cannot be echoed becomes null, so the early errors below can use id freely. The
  // refusal of the id itself waits until after the notification branch, which needs only to know
  // whether an id was present.
  json id = hasId && validId(*idIt) ? *idIt : json(nullptr);
  auto methodIt = msg.find("method");
  if (methodIt == msg.end() || !methodIt->is_string()) {
    // A response from the client (we send no requests): nothing to answer.
    if (hasId && (msg.contains("result") || msg.contains("error"))) return nullptr;
    return errorResponse(id, kInvalidRequest, "Invalid Request: missing method");
  }
  auto rpcIt = msg.find("jsonrpc");
  if (rpcIt == msg.end() || *rpcIt != "2.0") {
    return hasId ? errorResponse(id, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"")
                 : nullptr;
  }
  const std::string& method = methodIt->get_ref<const std::string&>();
  auto paramsIt = msg.find("params");
  if (paramsIt == msg.end()) {
    // Absent or null params become an empty object, so later code can search it without a test.
    // The insertion leaves the method reference valid, because the object of nlohmann's default
    // json is a std::map.
    paramsIt = msg.emplace("params", json::object()).first;
  } else if (paramsIt->is_null()) {
    *paramsIt = json::object();
  }
  json& params = *paramsIt;

  if (!hasId) {
    // A cancellation sent as a single message takes effect on the reading thread, so it can
    // overtake a call that is still waiting in a pool.
    if (method == "notifications/cancelled" && params.is_object()) cancel(params);
    return nullptr;  // notifications are never answered
  }
  if (!validId(*idIt)) {
    return errorResponse(nullptr, kInvalidRequest,
                         "Invalid Request: id must be a string or an integer within 64 bits");
  }
  if (!params.is_object()) return errorResponse(id, kInvalidParams, "Invalid params");

  // The era stays legacy when no version is named and also when _meta names a legacy one; a
  // version in neither set is refused. A version that is not a string is dumped, so 7 is reported
  // back as "7".
  Era era;
  auto metaIt = params.find("_meta");
  if (metaIt != params.end() && metaIt->is_object()) {
    auto v = metaIt->find(kVersionKey);
    if (v != metaIt->end()) {
      std::string version = v->is_string() ? v->get<std::string>() : v->dump();
      if (version == kModernVersion) {
        era.modern = true;
      } else if (!isLegacyVersion(version)) {
        return errorResponse(id, kUnsupportedVersion, "Unsupported protocol version: " + version,
                             {{"supported", supportedVersions()}, {"requested", version}});
      }
    }
  }
  return dispatch(id, method, params, era, mayDefer);
}

json Server::dispatch(const json& id, const std::string& method, json& params, const Era& era,
                      bool mayDefer) {
  // Resource subscriptions are not offered: nothing would ever send an update.
  auto capabilities = [this]() -> json {
    return {{"tools", {{"listChanged", caps_.toolsListChanged}}},
            {"resources", {{"subscribe", false}, {"listChanged", caps_.resourcesListChanged}}}};
  };
  if (method == "initialize") {
    std::string version = kLegacyVersions.front();
    auto pv = params.find("protocolVersion");
    if (pv != params.end() && pv->is_string() && isLegacyVersion(pv->get<std::string>())) {
      version = pv->get<std::string>();
    }
    return result(id,
                  {{"protocolVersion", version},
                   {"capabilities", capabilities()},
                   {"serverInfo", {{"name", info_.name}, {"version", info_.version}}}},
                  era, false);
  }
  if (method == "server/discover") {
    // Discovery is answered in the modern form whatever era the request was made in, so a client
    // can ask before it has settled on a version.
    Era modern{true};
    return result(id,
                  {{"supportedVersions", supportedVersions()}, {"capabilities", capabilities()}},
                  modern, true);
  }
  // ping belongs to the legacy era only.
  if (method == "ping" && !era.modern) return result(id, json::object(), era, false);
  if (method == "tools/list") return result(id, {{"tools", toolList_}}, era, true);
  if (method == "resources/list") return result(id, {{"resources", resourceList_}}, era, true);
  if (method == "resources/templates/list") {
    return result(id, {{"resourceTemplates", templateList_}}, era, true);
  }
  if (method == "tools/call" || method == "resources/read") {
    if (!mayDefer) {
      return method == "tools/call" ? callTool(id, params, era, nullptr)
                                    : readResource(id, params, era);
    }
    const bool isTool = method == "tools/call";
    std::shared_ptr<std::atomic<bool>> flag;
    std::string key;
    if (isTool) {
      flag = std::make_shared<std::atomic<bool>>(false);
      // dump keeps the quotes of a text id, so 1 and "1" get different keys. The flag is
      // registered before Submit, so a cancellation read right after this call finds it even if no
      // worker has started the task.
      key = id.dump();
      std::lock_guard lock(inflightMu_);
      inflight_[key] = flag;
    }
    Pool& pool = isTool && isSequentialCall(params) ? *sequentialPool_ : *pool_;
    // id, params and era are taken into the task because the message they came from is gone once
    // handleLine returns. The pool is chosen in the line above, while params still has its
    // contents. pool may be captured by reference, since Stop runs every queued task before the
    // pool is destroyed.
    pool.Submit([this, &pool, id, p = std::move(params), era, flag, key = std::move(key), isTool] {
      // A call cancelled before it started does nothing at all.
      json r = flag && flag->load() ? json(nullptr)
               : isTool             ? callTool(id, p, era, flag)
                                    : readResource(id, p, era);
      // Removing the entry before the flag is read again settles a late cancellation: cancel
      // either finds the entry under the same mutex and its flag is seen below, or finds none and
      // the answer goes out.
      if (flag) {
        std::lock_guard lock(inflightMu_);
        inflight_.erase(key);
      }
      if (flag && flag->load()) {  // cancelled: the client expects no answer
        // The output queue runs this hook before each batch it writes, but no answer follows here,
        // so it has to be run directly.
        if (beforeAnswers_) beforeAnswers_();
        return;
      }
      // With more tasks waiting in this pool the answer is held, so that it can share a write with
      // theirs; the last one is written at once.
      write(r, pool.HasQueued());
    });
    return nullptr;
  }
  return errorResponse(id, kMethodNotFound, "Method not found: " + method);
}

json Server::callTool(const json& id, const json& params, const Era& era,
                      std::shared_ptr<std::atomic<bool>> flag) {
  auto nameIt = params.find("name");
  if (nameIt == params.end() || !nameIt->is_string()) {
    return errorResponse(id, kInvalidParams, "Invalid params: tool name must be a string");
  }
  const std::string& name = nameIt->get_ref<const std::string&>();
  auto toolIt = toolIndex_.find(name);
  if (toolIt == toolIndex_.end()) return errorResponse(id, kInvalidParams, "Unknown tool: " + name);
  // Static, so the reference args stays valid when the request has no "arguments"; CheckArguments
  // and the handler then see null.
  static const json kNoArgs = nullptr;
  auto argsIt = params.find("arguments");
  const json& args = argsIt == params.end() ? kNoArgs : *argsIt;

  json token;
  if (auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
    if (auto t = meta->find("progressToken"); t != meta->end()) token = *t;
  }
  // The progress callback sends nothing unless the request carried a progressToken. In a batch
  // flag is null, so the cancelled test is false there throughout.
  CallContext ctx{
      args,
      [this, token](double progress, std::optional<double> total, const std::string& message) {
        if (token.is_null()) return;
        json p = {{"progressToken", token}, {"progress", progress}};
        if (total) p["total"] = *total;
        if (!message.empty()) p["message"] = message;
        write({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", p}});
      },
      [flag] { return flag && flag->load(); }};
  ToolResult r;
  // Bad arguments and exceptions become tool results, not JSON-RPC errors. The catch also keeps a
  // std::exception from leaving the task, which Pool does not allow.
  try {
    if (auto problem = CheckArguments(schemas_[toolIt->second], args)) {
      r = toolErr("Invalid arguments (nothing was done): " + *problem + ".");
    } else {
      r = tools_[toolIt->second].handler(ctx);
    }
  } catch (const std::exception& e) {
    r = toolErr(std::string("internal error: ") + e.what());
  }
  json body = {{"content", json::array({{{"type", "text"}, {"text", std::move(r.text)}}})}};
  if (r.isError) body["isError"] = true;
  return result(id, std::move(body), era, false);
}

json Server::readResource(const json& id, const json& params, const Era& era) {
  auto uriIt = params.find("uri");
  if (uriIt == params.end() || !uriIt->is_string()) {
    return errorResponse(id, kInvalidParams, "Invalid params: uri must be a string");
  }
  const std::string& uri = uriIt->get_ref<const std::string&>();
  // A placeholder that is replaced on a match; without a match the function returns before text is
  // looked at.
  core::Result<std::string> text = core::Fail("");
  std::string mime;
  bool found = false;
  try {
    for (const Resource& r : resources_) {
      if (r.uri == uri) {
        text = r.handler(uri);
        mime = r.mimeType;
        found = true;
        break;
      }
    }
    // An exact uri wins over the templates, and among those the first match in the order they were
    // added. vars is new for each template, so nothing from a failed match reaches the handler.
    if (!found) {
      for (const ResourceTemplate& t : templates_) {
        std::map<std::string, std::string> vars;
        if (MatchTemplate(t.uriTemplate, uri, &vars)) {
          text = t.handler(uri, vars);
          mime = t.mimeType.empty() ? "application/json" : t.mimeType;
          found = true;
          break;
        }
      }
    }
  } catch (const std::exception& e) {
    return errorResponse(id, kInternalError, std::string("internal error: ") + e.what());
  }
  if (!found) return errorResponse(id, kResourceNotFound, "Resource not found: " + uri);
  if (!text) {
    // A handler's own failure counts as not found when it carries kResourceNotFoundTag, and as an
    // internal error otherwise.
    const bool missing = core::Is(text.error(), core::Error("", kResourceNotFoundTag));
    return errorResponse(id, missing ? kResourceNotFound : kInternalError, text.error().Message());
  }
  json item = {{"uri", uri}, {"text", std::move(*text)}};
  if (!mime.empty()) item["mimeType"] = mime;
  return result(id, {{"contents", json::array({std::move(item)})}}, era, true);
}

json Server::result(const json& id, json body, const Era& era, bool cacheable) const {
  // Legacy answers keep the body as it was passed in; the extra members are for modern requests.
  // cacheable adds a lifetime of 0, so the answer is stale as soon as it arrives.
  if (era.modern) {
    body["resultType"] = "complete";
    body["_meta"] = {{kServerInfoKey, {{"name", info_.name}, {"version", info_.version}}}};
    if (cacheable) {
      body["ttlMs"] = 0;
      body["cacheScope"] = "private";
    }
  }
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(body)}};
}

void Server::cancel(const json& params) {
  auto it = params.find("requestId");
  if (it == params.end()) return;
  std::lock_guard lock(inflightMu_);
  // The dump has to match the key made in dispatch. Ids that are unknown or finished are ignored,
  // as are resource reads and calls inside a batch, which are not registered. Setting the flag
  // interrupts nothing: a running handler has to ask for it through its context.
  if (auto f = inflight_.find(it->dump()); f != inflight_.end()) f->second->store(true);
}

void Server::writeError(const json& id, std::string_view rawId, int code, std::string message) {
  std::string line = core::EncodeJSON(errorResponse(id, code, std::move(message)));
  // Keys are sorted, so a null id is always followed by the last member, "jsonrpc".
  constexpr std::string_view kNullIdTail = R"("id":null,"jsonrpc":"2.0"})";
  // The raw id is put in as text because json could hold it only rounded. The null tail is cut off
  // and written again with rawId in place of null, so the client gets back the digits it sent.
  // Matching at the end of the line keeps the same characters inside the message from being
  // touched.
  if (!rawId.empty() && line.ends_with(kNullIdTail)) {
    line.resize(line.size() - kNullIdTail.size());
    line.append(R"("id":)").append(rawId).append(R"(,"jsonrpc":"2.0"})");
  }
  writeLine(std::move(line));
}

void Server::write(const json& msg, bool hold) { writeLine(core::EncodeJSON(msg), hold); }

void Server::writeLine(std::string line, bool hold) { out_->Put(std::move(line), hold); }

}  // namespace tessaly::mcp
