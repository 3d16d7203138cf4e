// The MCP serving layer: newline-delimited JSON-RPC 2.0 on two file descriptors, both protocol
// eras (the legacy initialize handshake, 2024-11-05 to 2025-11-25, and the stateless 2026-07-28
// era with server/discover), tools, resources and resource templates.
//
// Threading: Serve runs on the calling thread and reads input there; tool calls and resource
// reads run on a bounded worker pool; every message goes out whole, one line each, under one
// lock. Registration must finish before Serve starts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mcp/output.h"
#include "mcp/pool.h"
#include "mcp/tool.h"

namespace tessaly::mcp {

struct Implementation {
  std::string name;
  std::string version;
};

// What the server announces. Resource subscriptions are never announced (subscribe false, and
// resources/subscribe is an unknown method): the server sends no resource updates.
struct Capabilities {
  bool toolsListChanged = false;
  bool resourcesListChanged = false;
};

// Protocol versions we speak, newest first.
inline constexpr const char* kModernVersion = "2026-07-28";
extern const std::vector<std::string> kLegacyVersions;

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;
inline constexpr int kUnsupportedVersion = -32022;

class Server {
 public:
  Server(Implementation info, Capabilities caps, size_t workers = 8);
  ~Server();

  void AddTool(Tool tool);
  void AddResource(Resource resource);
  void AddResourceTemplate(ResourceTemplate tmpl);

  // The tool list as clients receive it: sorted by name in byte order.
  nlohmann::json ToolList() const;

  // Sets a function run before answers are written, before a call's answer is dropped because
  // the call was cancelled, and once more when serving ends: whatever an answer reports as done
  // must be on disk first, such as command-log entries queued by the handlers. It may run on
  // several threads at once. Set it before Serve.
  void SetBeforeAnswers(std::function<void()> hook) { beforeAnswers_ = std::move(hook); }

  // Serves until inFd reaches end of file (returns success after every accepted request has
  // been answered) or until stopFd becomes readable (returns an error naming the cause read
  // from it). Input that is not valid protocol is answered with errors and never ends serving.
  core::Status Serve(int inFd, int outFd, int stopFd);

 private:
  struct Era;
  void handleLine(std::string_view line);
  // True when params (of a tools/call) name a sequential tool.
  bool isSequentialCall(const nlohmann::json& msg) const;
  // Handles one parsed message; returns the response to write, or null for no response.
  // A call handed to the pool takes msg's params along (moved out of msg).
  nlohmann::json handleMessage(nlohmann::json& msg, bool mayDefer);
  nlohmann::json dispatch(const nlohmann::json& id, const std::string& method,
                          nlohmann::json& params, const Era& era, bool mayDefer);
  // cancelled, when set, is the flag a notifications/cancelled for this call raises.
  nlohmann::json callTool(const nlohmann::json& id, const nlohmann::json& params, const Era& era,
                          std::shared_ptr<std::atomic<bool>> cancelled);
  nlohmann::json readResource(const nlohmann::json& id, const nlohmann::json& params,
                              const Era& era);
  nlohmann::json result(const nlohmann::json& id, nlohmann::json body, const Era& era,
                        bool cacheable) const;
  void cancel(const nlohmann::json& params);
  // Queues one message; writeLine takes an encoded message without its line feed. With hold,
  // the caller's pool has more tasks queued: the answer is left to the output thread (or to the
  // write under way) instead of being written by the caller, so that the answers of pipelined
  // calls share one write and one beforeAnswers run while the caller goes on with its next task.
  void write(const nlohmann::json& msg, bool hold = false);
  void writeLine(std::string line, bool hold = false);
  // Writes an error response under id, or, when rawId is not empty, under rawId's text as it is
  // (an integer id that no JSON value of ours holds exactly).
  void writeError(const nlohmann::json& id, std::string_view rawId, int code, std::string message);

  Implementation info_;
  Capabilities caps_;
  size_t workers_;
  std::vector<Tool> tools_;
  std::vector<nlohmann::json> schemas_;  // each tool's input schema, by index
  std::map<std::string, size_t> toolIndex_;
  std::vector<Resource> resources_;
  std::vector<ResourceTemplate> templates_;
  nlohmann::json toolList_;
  nlohmann::json resourceList_;
  nlohmann::json templateList_;

  // Answers go out through out_ (made by Serve); beforeAnswers_ runs before each batch of them.
  std::function<void()> beforeAnswers_;
  std::unique_ptr<OutputQueue> out_;
  std::unique_ptr<Pool> pool_;
  // One worker: calls of sequential tools, and batches holding one, in the order they arrived.
  std::unique_ptr<Pool> sequentialPool_;

  std::mutex inflightMu_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> inflight_;
};

}  // namespace tessaly::mcp
