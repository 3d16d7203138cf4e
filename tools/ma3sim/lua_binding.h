// Internal to the plugin host: helpers shared by the Lua bindings (lua_host.cpp and
// lua_handles.cpp). Not for other users.
#pragma once

#include <cstring>
#include <expected>
#include <lua.hpp>
#include <string>

#include "lua_host.h"
#include "object.h"
#include "show.h"

namespace tessaly::ma3sim::luabind {

// Lua raises errors with longjmp, which skips C++ destructors. Every binding therefore does
// its C++ work inside Guarded: the body returns a result count or an error text, its locals
// are destroyed, and only then is the error raised.
using Ret = std::expected<int, std::string>;

template <typename F>
inline int Guarded(lua_State* L, F&& body) {
  char message[1024];
  {
    Ret r = body();
    if (r) return *r;
    std::strncpy(message, r.error().c_str(), sizeof message - 1);
    message[sizeof message - 1] = '\0';
  }
  lua_pushstring(L, message);
  return lua_error(L);
}

inline constexpr const char* kHandleMeta = "ma3sim.handle";
inline constexpr const char* kMethods = "ma3sim.methods";

// The userdata behind an object handle: the object's id, looked up on every use.
struct Handle {
  uint64_t id;
};

inline LuaHost& Host(lua_State* L) { return **static_cast<LuaHost**>(lua_getextraspace(L)); }
inline Show& ShowOf(lua_State* L) { return Host(L).show(); }

// An error when the show marks the host call as failing.
std::expected<void, std::string> CheckCall(lua_State* L, const char* name);
// Pushes a handle for obj, or nil for nullptr.
void PushHandle(lua_State* L, const Object* obj);
// Whole numbers as Lua integers, others as floats.
void PushNumber(lua_State* L, double v);
// A property value; references resolve to handles (nil when the target is gone).
void PushValue(lua_State* L, const Value& v);
// The live object of the handle at idx; an error naming method otherwise.
std::expected<Object*, std::string> ToObject(lua_State* L, int idx, const char* method);
std::expected<std::string, std::string> ToText(lua_State* L, int idx, const char* what);
std::expected<lua_Integer, std::string> ToInt(lua_State* L, int idx, const char* what);

// Creates the handle metatable and the method table. Raises only memory errors.
void RegisterHandles(lua_State* L);

}  // namespace tessaly::ma3sim::luabind
