// Object handles for plugins: methods (Get, Children, GetClass, ToAddr, Export, ...) and the
// metamethods that make handles index like the console's objects.
#include <cmath>

#include "lua_binding.h"
#include "syntax.h"
#include "xml_export.h"

namespace tessaly::ma3sim::luabind {

// Matches name exactly against the show's failingCalls and, on a hit, returns an error text for
// the caller's Guarded body to hand back. This switch is show-wide; CheckMethod does the same for
// one object.
std::expected<void, std::string> CheckCall(lua_State* L, const char* name) {
  if (ShowOf(L).failingCalls.count(name)) {
    return std::unexpected(std::string(name) + ": simulated console failure");
  }
  return {};
}

// Stores just the id, so ToObject has to look the object up again on each use and can notice that
// it is gone. Every call makes a new userdata, even for the same object, which is why MetaEq
// compares ids.
void PushHandle(lua_State* L, const Object* obj) {
  if (obj == nullptr) {
    lua_pushnil(L);
    return;
  }
  auto* h = static_cast<Handle*>(lua_newuserdatauv(L, sizeof(Handle), 0));
  // The new userdata's memory starts uninitialized, so the id is set before the metatable makes it
  // usable as a handle.
  h->id = obj->Id();
  luaL_setmetatable(L, kHandleMeta);
}

void PushNumber(lua_State* L, double v) {
  // The bound is 2^53: below it a whole double converts to lua_Integer without loss. So 3.0
  // becomes the integer 3, while 2.5, infinities, NaN and larger magnitudes stay floats.
  if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 9007199254740992.0) {
    lua_pushinteger(L, static_cast<lua_Integer>(v));
  } else {
    lua_pushnumber(L, v);
  }
}

void PushValue(lua_State* L, const Value& v) {
  if (const double* d = std::get_if<double>(&v)) {
    PushNumber(L, *d);
  } else if (const std::string* s = std::get_if<std::string>(&v)) {
    lua_pushlstring(L, s->data(), s->size());
  } else if (const bool* b = std::get_if<bool>(&v)) {
    lua_pushboolean(L, *b);
  } else if (const Ref* r = std::get_if<Ref>(&v)) {
    // The address is resolved on each read, so the handle reflects the show as it is now. An
    // address that fails to resolve, or that matches no object or several, gives nil rather than
    // an error.
    auto objs = ResolveText(ShowOf(L), r->addr);
    PushHandle(L, objs && objs->size() == 1 ? (*objs)[0] : nullptr);
  } else {
    lua_pushnil(L);
  }
}

std::expected<Object*, std::string> ToObject(lua_State* L, int idx, const char* method) {
  // luaL_testudata returns null on a wrong type, where luaL_checkudata would raise by longjmp past
  // the caller's C++ locals. Calling obj.Get("x") with a dot ends up here, since argument 1 is
  // then the string.
  auto* h = static_cast<Handle*>(luaL_testudata(L, idx, kHandleMeta));
  if (h == nullptr) {
    return std::unexpected(std::string(method) +
                           ": expected an object handle (call it as obj:" + method + "(...))");
  }
  Object* obj = ShowOf(L).Lookup(h->id);
  if (obj == nullptr) return std::unexpected(std::string(method) + ": object no longer exists");
  return obj;
}

std::expected<std::string, std::string> ToText(lua_State* L, int idx, const char* what) {
  // The type is tested first because lua_tolstring returns null for other types. Numbers are
  // accepted and converted to a string in place on the Lua stack.
  if (lua_type(L, idx) != LUA_TSTRING && lua_type(L, idx) != LUA_TNUMBER) {
    return std::unexpected(std::string(what) + ": expected a text argument");
  }
  size_t len = 0;
  const char* s = lua_tolstring(L, idx, &len);
  return std::string(s, len);
}

std::expected<lua_Integer, std::string> ToInt(lua_State* L, int idx, const char* what) {
  int isnum = 0;
  // Follows Lua's own conversion: 3, 3.0 and the string "3" pass, 3.5 and "x" are refused.
  lua_Integer v = lua_tointegerx(L, idx, &isnum);
  if (!isnum) return std::unexpected(std::string(what) + ": expected a whole number argument");
  return v;
}

namespace {

// Looks for an entry made of prefix plus name, such as "Get:Name". The prefix must match exactly,
// the name ignores case, so Get("name") hits that entry. Comparing the lengths first keeps substr
// within the string.
bool FailsFold(const Object& obj, std::string_view prefix, std::string_view name) {
  for (const std::string& f : obj.failing) {
    if (f.size() == prefix.size() + name.size() && f.compare(0, prefix.size(), prefix) == 0 &&
        EqualsFold(std::string_view(f).substr(prefix.size()), name)) {
      return true;
    }
  }
  return false;
}

std::expected<void, std::string> CheckMethod(const Object& obj, const char* method) {
  if (obj.Fails(method))
    return std::unexpected(std::string(method) + ": simulated console failure");
  return {};
}

// ---------------------------------------------------------------------------------------
// Handle methods

int MGet(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto obj = ToObject(L, 1, "Get");
    if (!obj) return std::unexpected(obj.error());
    auto prop = ToText(L, 2, "Get");
    if (!prop) return std::unexpected(prop.error());
    // A plain "Get" entry fails every read through this method; a "Get:" entry fails one property.
    // An unknown property is no failure and yields nil, without the search among children that
    // MetaIndex adds.
    if ((*obj)->Fails("Get") || FailsFold(**obj, "Get:", *prop)) {
      return std::unexpected("Get(\"" + *prop + "\"): simulated console failure");
    }
    const Value* v = (*obj)->Find(*prop);
    if (v == nullptr) {
      lua_pushnil(L);
    } else {
      PushValue(L, *v);
    }
    return 1;
  });
}

int MChildren(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto obj = ToObject(L, 1, "Children");
    if (!obj) return std::unexpected(obj.error());
    if (auto c = CheckMethod(**obj, "Children"); !c) return std::unexpected(c.error());
    const auto& kids = (*obj)->Children();
    lua_createtable(L, static_cast<int>(kids.size()), 0);
    for (size_t i = 0; i < kids.size(); ++i) {
      PushHandle(L, kids[i].get());
      // The table sits just below the pushed handle, hence -2, and lua_rawseti pops the handle
      // again. Lua arrays start at 1, so kids[0] lands at index 1.
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
  });
}

int MGetClass(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto obj = ToObject(L, 1, "GetClass");
    if (!obj) return std::unexpected(obj.error());
    if (auto c = CheckMethod(**obj, "GetClass"); !c) return std::unexpected(c.error());
    lua_pushstring(L, (*obj)->Class().c_str());
    return 1;
  });
}

int MToAddr(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto obj = ToObject(L, 1, "ToAddr");
    if (!obj) return std::unexpected(obj.error());
    // Addr is bound to this function too, so a "ToAddr" entry makes both names fail, and the error
    // text says ToAddr for both.
    if (auto c = CheckMethod(**obj, "ToAddr"); !c) return std::unexpected(c.error());
    std::string addr = ToAddr(ShowOf(L), **obj);
    lua_pushlstring(L, addr.data(), addr.size());
    return 1;
  });
}

// Also serves the # operator through MetaLen. It does not consult the object's failing list, so
// neither form can be made to fail that way.
int MCount(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto obj = ToObject(L, 1, "Count");
    if (!obj) return std::unexpected(obj.error());
    lua_pushinteger(L, static_cast<lua_Integer>((*obj)->Children().size()));
    return 1;
  });
}

int MParent(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto obj = ToObject(L, 1, "Parent");
    if (!obj) return std::unexpected(obj.error());
    PushHandle(L, (*obj)->Parent());
    return 1;
  });
}

int MPtr(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto obj = ToObject(L, 1, "Ptr");
    if (!obj) return std::unexpected(obj.error());
    auto i = ToInt(L, 2, "Ptr");
    if (!i) return std::unexpected(i.error());
    // Ptr counts from 1 and ChildAt from 0, so Ptr(1) asks for ChildAt(0). The test for values
    // below 1 comes before the cast, because 0 - 1 would turn into a huge size_t.
    PushHandle(L, *i >= 1 ? (*obj)->ChildAt(static_cast<size_t>(*i - 1)) : nullptr);
    return 1;
  });
}

int MExport(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto obj = ToObject(L, 1, "Export");
    if (!obj) return std::unexpected(obj.error());
    if (auto c = CheckMethod(**obj, "Export"); !c) return std::unexpected(c.error());
    auto folder = ToText(L, 2, "Export");
    if (!folder) return std::unexpected(folder.error());
    auto file = ToText(L, 3, "Export");
    if (!file) return std::unexpected(file.error());
    // WriteExport's result goes back to the plugin as a boolean; bad arguments and simulated
    // failures raise instead.
    lua_pushboolean(L, WriteExport(ShowOf(L), **obj, *folder, *file));
    return 1;
  });
}

// MetaIndex searches these names before properties and children, with exact case, so a property
// called "Count" is reachable through Get but not as obj.Count. The null pair ends the list for
// luaL_setfuncs.
const luaL_Reg kMethodFuncs[] = {
    {"Get", MGet},       {"Children", MChildren}, {"GetClass", MGetClass}, {"ToAddr", MToAddr},
    {"Addr", MToAddr},   {"Count", MCount},       {"Parent", MParent},     {"Ptr", MPtr},
    {"Export", MExport}, {nullptr, nullptr},
};

// ---------------------------------------------------------------------------------------
// Handle metamethods

int MetaIndex(lua_State* L) {
  // Methods first: a plain table lookup that cannot raise.
  if (lua_type(L, 2) == LUA_TSTRING) {
    lua_getfield(L, LUA_REGISTRYINDEX, kMethods);
    lua_pushvalue(L, 2);
    // lua_rawget replaces the key with the result. On a hit the function is on top and is
    // returned; on a miss the nil and the method table are popped, leaving the two arguments as
    // they were. The object is not looked up here, so a stale handle still yields its methods and
    // the error comes when one is called.
    if (lua_rawget(L, -2) != LUA_TNIL) return 1;
    lua_pop(L, 2);
  }
  return Guarded(L, [&]() -> Ret {
    auto obj = ToObject(L, 1, "index");
    if (!obj) return std::unexpected(obj.error());
    int whole = 0;
    // The type test keeps a string such as "2" a name instead of a position. For 2.5 whole stays
    // 0, and the key then falls through to nil below.
    lua_Integer i = lua_type(L, 2) == LUA_TNUMBER ? lua_tointegerx(L, 2, &whole) : 0;
    if (whole) {
      PushHandle(L, i >= 1 ? (*obj)->ChildAt(static_cast<size_t>(i - 1)) : nullptr);
      return 1;
    }
    if (lua_type(L, 2) != LUA_TSTRING) {
      lua_pushnil(L);
      return 1;
    }
    std::string key = lua_tostring(L, 2);
    // Field access has its own "Field:" entries, so obj.Name can be made to fail while
    // obj:Get("Name") works, and the other way round.
    if (FailsFold(**obj, "Field:", key)) {
      return std::unexpected("field \"" + key + "\": simulated console failure");
    }
    // A property hides a child of the same name; the child is tried only when Find has nothing.
    if (const Value* v = (*obj)->Find(key)) {
      PushValue(L, *v);
    } else {
      PushHandle(L, (*obj)->ChildNamed(key));
    }
    return 1;
  });
}

// Raises directly, without Guarded, since no C++ local here needs a destructor.
int MetaNewIndex(lua_State* L) {
  lua_pushstring(L, "object handles are read-only");
  return lua_error(L);
}

int MetaLen(lua_State* L) { return MCount(L); }

// Compares ids without looking up the objects, so two handles to the same deleted object still
// compare equal.
int MetaEq(lua_State* L) {
  auto* a = static_cast<Handle*>(luaL_testudata(L, 1, kHandleMeta));
  auto* b = static_cast<Handle*>(luaL_testudata(L, 2, kHandleMeta));
  lua_pushboolean(L, a != nullptr && b != nullptr && a->id == b->id);
  return 1;
}

int MetaToString(lua_State* L) {
  return Guarded(L, [&]() -> Ret {
    auto* h = static_cast<Handle*>(luaL_testudata(L, 1, kHandleMeta));
    // Bypasses ToObject on purpose of the result: a stale handle prints as "deleted object"
    // instead of raising, so it can still be passed to print or Printf.
    Object* obj = h ? ShowOf(L).Lookup(h->id) : nullptr;
    std::string text = obj ? obj->Class() + ": " + ToAddr(ShowOf(L), *obj) : "deleted object";
    lua_pushlstring(L, text.data(), text.size());
    return 1;
  });
}

const luaL_Reg kMetaFuncs[] = {
    {"__index", MetaIndex}, {"__newindex", MetaNewIndex}, {"__len", MetaLen},
    {"__eq", MetaEq},       {"__tostring", MetaToString}, {nullptr, nullptr},
};

}  // namespace

// Must run before the first PushHandle, which finds the metatable by name in the registry. The
// methods live in a table of their own, where MetaIndex fetches them; both steps leave the stack
// as it was.
void RegisterHandles(lua_State* L) {
  luaL_newmetatable(L, kHandleMeta);
  luaL_setfuncs(L, kMetaFuncs, 0);
  lua_pop(L, 1);
  lua_newtable(L);
  luaL_setfuncs(L, kMethodFuncs, 0);
  lua_setfield(L, LUA_REGISTRYINDEX, kMethods);
}

}  // namespace tessaly::ma3sim::luabind
