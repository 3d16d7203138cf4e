-- A stand-in for the console's plugin host, for running the plugin outside the console.
-- It offers exactly the host calls the plugin may use: ObjectList, DataPool, Patch,
-- SelectionFirst/SelectionNext, GetSubfixture, GetAttributeIndex, GetUIChannelIndex,
-- GetProgPhaser, Printf, ErrPrintf, and handles with Get, Children, GetClass, ToAddr, Export
-- and lower-case property fields. A show is plain data; see object() and environment().

local M = {}

local specs = setmetatable({}, { __mode = "k" })

local function raiseIf(spec, call)
  local message = spec.raise and spec.raise[call]
  if message ~= nil then
    error(message, 0)
  end
end

local function findProp(props, name)
  if props[name] ~= nil then
    return props[name]
  end
  local lower = string.lower(name)
  for k, v in pairs(props) do
    if string.lower(k) == lower then
      return v
    end
  end
  return nil
end

local methods = {}

function methods:Get(prop)
  local spec = specs[self]
  raiseIf(spec, "Get")
  return findProp(spec.props, prop)
end

function methods:Children()
  local spec = specs[self]
  raiseIf(spec, "Children")
  local list = {}
  for i, child in ipairs(spec.children) do
    list[i] = child
  end
  return list
end

function methods:GetClass()
  local spec = specs[self]
  raiseIf(spec, "GetClass")
  return spec.class
end

function methods:ToAddr()
  local spec = specs[self]
  raiseIf(spec, "ToAddr")
  return spec.addr
end

function methods:Export(dir, name)
  local spec = specs[self]
  raiseIf(spec, "Export")
  if spec.export ~= nil then
    return spec.export(dir, name)
  end
  local file = io.open(dir .. "/" .. name, "wb")
  if file == nil then
    return false
  end
  file:write('<?xml version="1.0" encoding="UTF-8"?>\n<GMA3><' .. spec.class .. "/></GMA3>\n")
  file:close()
  return true
end

local handleMeta = {
  __index = function(handle, key)
    if methods[key] ~= nil then
      return methods[key]
    end
    local spec = specs[handle]
    raiseIf(spec, "field")
    if spec.fields[key] ~= nil then
      return spec.fields[key]
    end
    -- The console also offers each property as a lower-case field.
    for k, v in pairs(spec.props) do
      if string.lower(k) == key then
        return v
      end
    end
    return nil
  end,
}

-- Makes an object handle. spec: class, addr, props (property name to value), fields (extra
-- fields), children (handles), raise (call name "Get", "Children", "GetClass", "ToAddr",
-- "Export" or "field" to the error message that call raises), export (function(dir, name)).
function M.object(spec)
  spec.props = spec.props or {}
  spec.fields = spec.fields or {}
  spec.children = spec.children or {}
  local handle = setmetatable({}, handleMeta)
  specs[handle] = spec
  return handle
end

-- Builds the global environment the plugin runs in for one show. show: addresses (address
-- text to handle), raiseOn (address to the error ObjectList raises), dataPool (handle with
-- the fields Macros, Sequences, PresetPools), patch (table with Stages), selection (list of
-- subfixture indices), subfixtures (index to handle), attributes (name to attribute index),
-- channels (subfixture index to attribute index to UI channel), programmer (UI channel to
-- value in percent), omit (names of host calls this console lacks).
-- Lines printed through Printf and ErrPrintf are appended to env.printed and env.errors.
function M.environment(show)
  local env = { printed = {}, errors = {} }
  setmetatable(env, { __index = _G })

  function env.ObjectList(address)
    if show.raiseOn and show.raiseOn[address] then
      error(show.raiseOn[address], 0)
    end
    local obj = show.addresses and show.addresses[address]
    if obj == nil then
      return {}
    end
    return { obj }
  end

  function env.DataPool()
    return show.dataPool
  end

  function env.Patch()
    return show.patch
  end

  local selection = show.selection or {}
  function env.SelectionFirst()
    return selection[1]
  end

  function env.SelectionNext(index)
    for i, v in ipairs(selection) do
      if v == index then
        return selection[i + 1]
      end
    end
    return nil
  end

  function env.GetSubfixture(index)
    return show.subfixtures and show.subfixtures[index]
  end

  function env.GetAttributeIndex(name)
    return show.attributes and show.attributes[name]
  end

  function env.GetUIChannelIndex(index, attr)
    local byAttr = show.channels and show.channels[index]
    return byAttr and byAttr[attr]
  end

  function env.GetProgPhaser(channel)
    local value = show.programmer and show.programmer[channel]
    if value == nil then
      return nil
    end
    return { { absolute = value } }
  end

  function env.Printf(text)
    env.printed[#env.printed + 1] = text
  end

  function env.ErrPrintf(text)
    env.errors[#env.errors + 1] = text
  end

  for _, name in ipairs(show.omit or {}) do
    env[name] = nil
  end
  return env
end

return M
