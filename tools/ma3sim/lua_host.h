// Runs a plugin's Lua component in an embedded Lua 5.4 state with the console's host calls
// bound to a Show: ObjectList, DataPool, Patch, Root, SelectionFirst/Next, GetSubfixture,
// GetAttributeIndex, GetUIChannelIndex, GetProgPhaser, Printf, ErrPrintf, Echo, print, Cmd.
// Object handles are userdata holding the object's id: a handle whose object was deleted
// raises an error when used, never touches freed memory.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "console.h"
#include "show.h"

namespace tessaly::ma3sim {

struct LuaHostOptions {
  // Receives each line of plugin output; kind is "Printf", "ErrPrintf", "Echo" or "print".
  std::function<void(std::string_view kind, std::string_view text)> output;
  // Executes a command line for Cmd(); unset: Cmd raises an error.
  std::function<Feedback(std::string_view line)> command;
  // A run that takes longer is stopped with an error.
  std::chrono::milliseconds timeLimit{10000};
  // A run that allocates more is stopped with a memory error.
  size_t memoryLimit = size_t{1} << 30;
};

class LuaHost {
 public:
  LuaHost(Show& show, LuaHostOptions opts) : show_(show), opts_(std::move(opts)) {}

  // Runs the component once, as the console does: a fresh Lua state evaluates the text under
  // the chunk name (so error positions read [string "<chunkName>"]:<line>:), the value it
  // returns must be a function, and that function is called with (nil, args or nil). Ok when
  // the call returns; otherwise the Lua error message.
  Feedback Run(std::string_view chunkName, std::string_view text, std::string_view args = {});

  Show& show() { return show_; }
  const LuaHostOptions& options() const { return opts_; }

  // Used by the bindings.
  std::chrono::steady_clock::time_point deadline;
  size_t allocated = 0;

 private:
  // Loads the chunk onto the stack: from the bytecode of the last text when the text and
  // name are the same (debug information kept, so error positions do not change).
  int Load(void* L, const std::string& name, std::string_view text);

  Show& show_;
  LuaHostOptions opts_;
  std::string cachedName_;
  std::string cachedText_;
  std::string cachedCode_;
};

}  // namespace tessaly::ma3sim
