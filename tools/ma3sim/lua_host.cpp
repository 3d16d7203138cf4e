/*
 * Runs plugin code in a Lua state built anew for each run and bound to one Show. LuaHost::Run
 * creates the state, stores the host pointer in its extra space, lets Setup install the bindings
 * and the Lua prelude, then loads the chunk, evaluates it and calls the function it returns.
 * Bindings find their way back to the Show through that pointer, while Alloc and Hook use the
 * host's allocated and deadline fields to enforce the limits. Between runs the host keeps just the
 * bytecode of the last chunk that compiled.
 */
#include "lua_host.h"

#include <cstdlib>

#include "lua_binding.h"
#include "syntax.h"

namespace tessaly::ma3sim {

namespace {

using namespace luabind;

// ---------------------------------------------------------------------------------------
// Global host calls

int GObjectList(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    if (auto c = CheckCall(L, "ObjectList"); !c) return std::unexpected(c.error());
    auto addr = ToText(L, 1, "ObjectList");
    if (!addr) return std::unexpected(addr.error());
    // A resolve error raises with its text, whereas a result with no objects gives an empty table.
    auto objs = ResolveText(ShowOf(L), *addr);
    if (!objs) return std::unexpected("ObjectList: " + objs.error());
    lua_createtable(L, static_cast<int>(objs->size()), 0);
    for (size_t i = 0; i < objs->size(); ++i) {
      PushHandle(L, (*objs)[i]);
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
  });
}

// One body for the calls that return a fixed object: the Show getter is a template argument, name
// is used for the failure check. lua_CFunction takes just the state, so the small wrappers below
// supply both.
template <Object& (Show::*Get)() const>
int GObject(lua_State* L, const char* name) {
  return Guarded(L, [&]() -> Ret {
    if (auto c = CheckCall(L, name); !c) return std::unexpected(c.error());
    PushHandle(L, &(ShowOf(L).*Get)());
    return 1;
  });
}
int GDataPool(lua_State* L) { return GObject<&Show::DataPool>(L, "DataPool"); }
int GPatch(lua_State* L) { return GObject<&Show::Patch>(L, "Patch"); }
int GRoot(lua_State* L) { return GObject<&Show::Root>(L, "Root"); }

// The host's patch indices count from 0, as the console's do (SelectionFirst, GetSubfixture,
// GetUIChannelIndex); the show numbers its subfixtures from 1, so each call converts.
int GSelectionFirst(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    if (auto c = CheckCall(L, "SelectionFirst"); !c) return std::unexpected(c.error());
    const auto& sel = ShowOf(L).Selection();
    if (sel.empty()) {
      lua_pushnil(L);
    } else {
      // Subfixture 1 of the show is reported as 0. An empty selection gives nil, so front() is not
      // reached.
      lua_pushinteger(L, sel.front() - 1);
    }
    return 1;
  });
}

int GSelectionNext(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    if (auto c = CheckCall(L, "SelectionNext"); !c) return std::unexpected(c.error());
    auto idx = ToInt(L, 1, "SelectionNext");
    if (!idx) return std::unexpected(idx.error());
    // Converts in both directions: SelectionNext(2) asks for SelectionAfter(3), and an answer of 7
    // is returned as 6. The result can be passed straight back in, and nil ends such a loop.
    auto next = ShowOf(L).SelectionAfter(static_cast<int>(*idx) + 1);
    if (next) {
      lua_pushinteger(L, *next - 1);
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
}

// Needs no Guarded, as it has neither an error path nor locals with destructors. It does not
// consult failingCalls.
int GSelectionCount(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(ShowOf(L).Selection().size()));
  return 1;
}

int GGetSubfixture(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    if (auto c = CheckCall(L, "GetSubfixture"); !c) return std::unexpected(c.error());
    auto idx = ToInt(L, 1, "GetSubfixture");
    if (!idx) return std::unexpected(idx.error());
    // Index 0 asks the show for subfixture 1; a null answer becomes nil.
    PushHandle(L, ShowOf(L).Subfixture(static_cast<int>(*idx) + 1));
    return 1;
  });
}

int GGetSubfixtureCount(lua_State* L) {
  lua_pushinteger(L, ShowOf(L).SubfixtureCount());
  return 1;
}

int GGetAttributeIndex(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    if (auto c = CheckCall(L, "GetAttributeIndex"); !c) return std::unexpected(c.error());
    auto name = ToText(L, 1, "GetAttributeIndex");
    if (!name) return std::unexpected(name.error());
    int idx = ShowOf(L).AttributeIndex(*name);
    if (idx < 0) {
      lua_pushnil(L);
    } else {
      lua_pushinteger(L, idx);
    }
    return 1;
  });
}

// UI channels are numbered subfixture index (from 0) * attribute count + attribute index.
int GGetUIChannelIndex(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    if (auto c = CheckCall(L, "GetUIChannelIndex"); !c) return std::unexpected(c.error());
    auto index = ToInt(L, 1, "GetUIChannelIndex");
    if (!index) return std::unexpected(index.error());
    const lua_Integer sub = *index + 1;
    auto attr = ToInt(L, 2, "GetUIChannelIndex");
    if (!attr) return std::unexpected(attr.error());
    const Show& show = ShowOf(L);
    // With 10 attributes, index 2 and attribute 3 give sub 3 and channel 2 * 10 + 3 = 23. The
    // range of sub is tested before it is cast to int for HasAttribute. Whatever fails these tests
    // returns nil, not an error. GGetProgPhaser undoes this numbering, so both must change
    // together.
    if (sub < 1 || sub > show.SubfixtureCount() ||
        *attr >= static_cast<lua_Integer>(show.Attributes().size()) ||
        !show.HasAttribute(static_cast<int>(sub), static_cast<int>(*attr))) {
      lua_pushnil(L);
    } else {
      auto count = static_cast<lua_Integer>(show.Attributes().size());
      lua_pushinteger(L, *index * count + *attr);
    }
    return 1;
  });
}

int GGetProgPhaser(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    if (auto c = CheckCall(L, "GetProgPhaser"); !c) return std::unexpected(c.error());
    auto ch = ToInt(L, 1, "GetProgPhaser");
    if (!ch) return std::unexpected(ch.error());
    const Show& show = ShowOf(L);
    auto count = static_cast<lua_Integer>(show.Attributes().size());
    const double* value = nullptr;
    // Undoes the channel numbering: with 10 attributes, channel 23 gives sub 23 / 10 + 1 = 3 and
    // attribute 23 % 10 = 3. The guard keeps out negative channels and a division by zero when the
    // show has no attributes.
    if (*ch >= 0 && count > 0) {
      auto sub = static_cast<int>(*ch / count + 1);
      auto attr = static_cast<int>(*ch % count);
      if (auto f = show.programmer.find(sub); f != show.programmer.end()) {
        if (auto a = f->second.find(attr); a != f->second.end()) value = &a->second;
      }
    }
    if (value == nullptr) {
      lua_pushnil(L);
      return 1;
    }
    // Builds {[1] = {absolute = value, relative = 0}}: the outer table is the list of steps, the
    // inner one its single entry. A channel without a programmer value has returned nil above.
    lua_createtable(L, 1, 0);
    lua_createtable(L, 0, 2);
    PushNumber(L, *value);
    lua_setfield(L, -2, "absolute");
    lua_pushinteger(L, 0);
    lua_setfield(L, -2, "relative");
    lua_rawseti(L, -2, 1);
    return 1;
  });
}

// Reached through the prelude, which passes the function's name as kind and ready text as the
// second argument. The kind is also the name checked in failingCalls, so Printf and Echo can fail
// separately.
int GOutput(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto kind = ToText(L, 1, "output");
    if (!kind) return std::unexpected(kind.error());
    if (auto c = CheckCall(L, kind->c_str()); !c) return std::unexpected(c.error());
    size_t len = 0;
    const char* text = lua_tolstring(L, 2, &len);
    // Without an output callback the text is dropped. The view points into the Lua string, which
    // stays on the stack for the length of the call.
    if (Host(L).options().output) Host(L).options().output(*kind, std::string_view(text, len));
    return 0;
  });
}

int GCmd(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    if (auto c = CheckCall(L, "Cmd"); !c) return std::unexpected(c.error());
    auto line = ToText(L, 1, "Cmd");
    if (!line) return std::unexpected(line.error());
    if (!Host(L).options().command) return std::unexpected("Cmd: not available");
    Feedback fb = Host(L).options().command(*line);
    // A command that fails does not raise: the plugin gets "Error" and the feedback text as two
    // results. Errors are raised for a simulated failure, a bad argument or an unset command
    // callback.
    lua_pushstring(L, fb.ok ? "Ok" : "Error");
    lua_pushlstring(L, fb.text.data(), fb.text.size());
    return 2;
  });
}

// ShowData shares GRoot and so fails under the name "Root". GOutput and GCmd are left out because
// Setup hands them to the prelude as arguments, which wraps them in the global functions plugins
// see.
const luaL_Reg kGlobals[] = {
    {"ObjectList", GObjectList},
    {"DataPool", GDataPool},
    {"Patch", GPatch},
    {"Root", GRoot},
    {"ShowData", GRoot},
    {"SelectionFirst", GSelectionFirst},
    {"SelectionNext", GSelectionNext},
    {"SelectionCount", GSelectionCount},
    {"GetSubfixture", GGetSubfixture},
    {"GetSubfixtureCount", GGetSubfixtureCount},
    {"GetAttributeIndex", GGetAttributeIndex},
    {"GetUIChannelIndex", GGetUIChannelIndex},
    {"GetProgPhaser", GGetProgPhaser},
    {nullptr, nullptr},
};

// Printf-style output and Cmd with format arguments, defined over the raw bindings.
constexpr const char kPrelude[] = R"lua(
local out, cmd = ...
local format, select, tostring, concat = string.format, select, tostring, table.concat
local function text(...)
  if select("#", ...) > 1 then return format(...) end
  return tostring((...))
end
function Printf(...) out("Printf", text(...)) end
function ErrPrintf(...) out("ErrPrintf", text(...)) end
function Echo(...) out("Echo", text(...)) end
function print(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
  out("print", concat(parts, "\t"))
end
function Cmd(...) return cmd(text(...)) end
-- A plugin cannot end the console.
os.exit = function() error("os.exit is not available to plugins", 2) end
)lua";

void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* host = static_cast<LuaHost*>(ud);
  // For a new block Lua passes a type tag in osize, not a size, so it must not be counted as old
  // bytes.
  size_t old = ptr != nullptr ? osize : 0;
  if (nsize == 0) {
    host->allocated -= old;
    std::free(ptr);
    return nullptr;
  }
  // Checks growth only, as Lua expects shrinking a block to succeed. With 100 bytes allocated,
  // growing a block from 40 to 60 compares 100 - 40 + 60 = 120 with the limit. On refusal the old
  // block and the count stay as they were, and Lua collects garbage and retries before it raises a
  // memory error.
  if (nsize > old && host->allocated - old + nsize > host->options().memoryLimit) return nullptr;
  void* p = std::realloc(ptr, nsize);
  if (p == nullptr) return nullptr;
  host->allocated = host->allocated - old + nsize;
  return p;
}

// Lua calls this after every 10000 instructions, as set in Run. The raised error unwinds to the
// nearest protected call.
void Hook(lua_State* L, lua_Debug*) {
  if (std::chrono::steady_clock::now() > Host(L).deadline) {
    luaL_error(L, "plugin run exceeded its time limit");
  }
}

// The error at the top of the stack as text.
std::string ErrorText(lua_State* L) {
  // Tests for the string type itself, so error({}) and error(5) are reported by type name, for
  // example "(error object is a table value)".
  if (lua_type(L, -1) == LUA_TSTRING) return lua_tostring(L, -1);
  return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
}

// Registers bindings; runs under lua_pcall so a memory error cannot escape.
int Setup(lua_State* L) {
  // The standard libraries come first: the prelude captures string.format and table.concat and
  // replaces print and os.exit.
  luaL_openlibs(L);
  RegisterHandles(L);
  lua_pushglobaltable(L);
  luaL_setfuncs(L, kGlobals, 0);
  lua_pop(L, 1);
  // The - 1 leaves out the terminating zero, which is not Lua source.
  if (luaL_loadbuffer(L, kPrelude, sizeof kPrelude - 1, "=prelude") != LUA_OK) return lua_error(L);
  // These two become out and cmd in the prelude, in this order. There a single argument skips
  // string.format, so Printf("100%") prints as it is.
  lua_pushcfunction(L, GOutput);
  lua_pushcfunction(L, GCmd);
  lua_call(L, 2, 0);
  return 0;
}

// lua_dump delivers the bytecode in pieces, so they are appended; returning 0 tells it to go on.
int Writer(lua_State*, const void* p, size_t size, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
  return 0;
}

}  // namespace

// Leaves the compiled chunk or an error message on the stack and returns Lua's status. The state
// comes as void* because the header does not include Lua's.
int LuaHost::Load(void* state, const std::string& name, std::string_view text) {
  auto* L = static_cast<lua_State*>(state);
  // The cache holds one chunk, and both name and text must match, since the name is part of the
  // bytecode's debug information. Mode "b" is used for the host's own dump, "t" below limits
  // plugin text to source code.
  if (!cachedCode_.empty() && name == cachedName_ && text == cachedText_) {
    return luaL_loadbufferx(L, cachedCode_.data(), cachedCode_.size(), name.c_str(), "b");
  }
  int rc = luaL_loadbufferx(L, text.data(), text.size(), name.c_str(), "t");
  if (rc == LUA_OK) {
    std::string code;
    // lua_dump leaves the function on the stack for the caller. Should it fail, the earlier cache
    // entry stays and the chunk still runs.
    if (lua_dump(L, Writer, &code, 0) == 0) {
      cachedName_ = name;
      cachedText_ = std::string(text);
      cachedCode_ = std::move(code);
    }
  }
  return rc;
}

Feedback LuaHost::Run(std::string_view chunkName, std::string_view text, std::string_view args) {
  // Reset before lua_newstate, which already allocates through Alloc.
  allocated = 0;
  lua_State* L = lua_newstate(Alloc, this);
  if (L == nullptr) return Feedback::Err("cannot create a Lua state");
  *static_cast<LuaHost**>(lua_getextraspace(L)) = this;
  // Set before the hook is installed and before Setup, so setup and loading count toward the time
  // limit too.
  deadline = std::chrono::steady_clock::now() + opts_.timeLimit;
  lua_sethook(L, Hook, LUA_MASKCOUNT, 10000);

  std::string name(chunkName);
  Feedback result = Feedback::Ok();
  lua_pushcfunction(L, Setup);
  // Each step runs when the one before it succeeded and uses what that left on top of the stack:
  // Load the chunk, the second lua_pcall its result. A failed step leaves its error message there
  // for ErrorText.
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    result = Feedback::Err("plugin host setup failed: " + ErrorText(L));
  } else if (Load(L, name, text) != LUA_OK) {
    result = Feedback::Err(ErrorText(L));
  } else if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
    result = Feedback::Err(ErrorText(L));
  } else if (lua_type(L, -1) != LUA_TFUNCTION) {
    result = Feedback::Err(name + " did not return a function");
  } else {
    // The plugin's function is already on the stack, so its two arguments go on top of it. Empty
    // args arrive as nil, not as an empty string.
    lua_pushnil(L);
    if (args.empty()) {
      lua_pushnil(L);
    } else {
      lua_pushlstring(L, args.data(), args.size());
    }
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) result = Feedback::Err(ErrorText(L));
  }
  // Closed after ErrorText has copied any message out of the state. Every path since lua_newstate
  // succeeded comes through here, so globals and handles do not outlive the run.
  lua_close(L);
  return result;
}
}  // namespace tessaly::ma3sim
