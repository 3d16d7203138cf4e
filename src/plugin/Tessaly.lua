local BASE = "@MA3_SHARED_DIR@"
local FINGERPRINT = "dev"

-- Tessaly console plugin. Each run answers one request: it reads request.txt from BASE
-- (line 1 the request id, line 2 the query name, one argument per further line), runs the
-- query against the console's object model and writes one JSON object to response.json.
-- It keeps no state between runs and runs on Lua 5.3 and 5.4.

local DEFAULT_ATTRS = { "Dimmer", "Pan", "Tilt", "ColorRGB_R", "ColorRGB_G", "ColorRGB_B" }

---------------------------------------------------------------------------------------------
-- JSON encoding

local escapes = { ['"'] = '\\"', ["\\"] = "\\\\", ["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t" }

local function escapeChar(c)
  return escapes[c] or string.format("\\u%04x", string.byte(c))
end

local function encodeString(s)
  return '"' .. string.gsub(s, '[\0-\31"\\]', escapeChar) .. '"'
end

-- Lua's own text of a number. A locale with a decimal comma would make tostring write one,
-- which JSON cannot carry; number texts hold no other comma.
local function numberText(n)
  return (string.gsub(tostring(n), ",", "."))
end

local encodeValue

local function encodeTable(t, open)
  if open[t] then
    error("result holds a table inside itself", 0)
  end
  open[t] = true
  local count, allNumbers = 0, true
  for k in pairs(t) do
    count = count + 1
    if type(k) ~= "number" then
      allNumbers = false
    end
  end
  local parts = {}
  local out
  if allNumbers and count == #t then
    for i = 1, #t do
      parts[i] = encodeValue(t[i], open)
    end
    out = "[" .. table.concat(parts, ",") .. "]"
  else
    for k, v in pairs(t) do
      local key = type(k) == "number" and numberText(k) or tostring(k)
      parts[#parts + 1] = encodeString(key) .. ":" .. encodeValue(v, open)
    end
    out = "{" .. table.concat(parts, ",") .. "}"
  end
  open[t] = nil
  return out
end

encodeValue = function(v, open)
  local kind = type(v)
  if kind == "boolean" then
    return v and "true" or "false"
  elseif kind == "number" then
    if v ~= v or v == math.huge or v == -math.huge then
      return "null"
    end
    return numberText(v)
  elseif kind == "string" then
    return encodeString(v)
  elseif kind == "table" then
    return encodeTable(v, open)
  end
  return "null"
end

local function encode(v)
  return encodeValue(v, {})
end

---------------------------------------------------------------------------------------------
-- Guarded access to the console's object model. Each of these turns a failing console call
-- into nil; nil and empty text both count as nothing.

local function nothing(v)
  return v == nil or v == ""
end

local function resolve(address)
  local ok, list = pcall(ObjectList, address)
  if not ok or list == nil then
    return nil
  end
  local ok2, first = pcall(function()
    return list[1]
  end)
  if ok2 then
    return first
  end
  return nil
end

local function safeField(obj, field)
  local ok, v = pcall(function()
    return obj[field]
  end)
  if ok and not nothing(v) then
    return v
  end
  return nil
end

local function safeGet(obj, prop)
  local ok, v = pcall(function()
    return obj:Get(prop)
  end)
  if ok and not nothing(v) then
    return v
  end
  return safeField(obj, string.lower(prop))
end

-- The result of the handle's method name (GetClass, ToAddr), or nil when the call fails.
local function safeCall(obj, name)
  local ok, v = pcall(function()
    return obj[name](obj)
  end)
  if ok then
    return v
  end
  return nil
end

local function safeClass(obj)
  return safeCall(obj, "GetClass")
end

local function safeAddr(obj)
  return safeCall(obj, "ToAddr")
end

-- The programmer value of one attribute on one subfixture, in percent, or nil when the
-- attribute is not active there or the console lacks the calls.
local function progValue(index, attrName)
  if type(GetAttributeIndex) ~= "function" or type(GetUIChannelIndex) ~= "function"
      or type(GetProgPhaser) ~= "function" then
    return nil
  end
  local ok, v = pcall(function()
    local attr = GetAttributeIndex(attrName)
    if attr == nil then
      return nil
    end
    local channel = GetUIChannelIndex(index, attr)
    if channel == nil then
      return nil
    end
    local phaser = GetProgPhaser(channel)
    if phaser == nil or phaser[1] == nil then
      return nil
    end
    return phaser[1].absolute
  end)
  if ok then
    return v
  end
  return nil
end

-- Child handles in order; lets a failing console call through.
local function children(obj)
  return obj:Children() or {}
end

-- Cue numbers are stored in thousandths (cue 5 reads 5000).
local function readCue(cue)
  local no = safeGet(cue, "No")
  if type(no) == "number" then
    no = no / 1000
  end
  local record = {
    no = no,
    name = safeGet(cue, "Name"),
    trigType = safeGet(cue, "TrigType"),
    trigTime = safeGet(cue, "TrigTime"),
    fade = safeGet(cue, "CueFade"),
    delay = safeGet(cue, "CueDelay"),
  }
  local part = children(cue)[1]
  if part ~= nil then
    record.command = safeGet(part, "Command")
  end
  return record
end

local function findPresetPool(arg)
  local pools = children(DataPool().PresetPools)
  for _, pool in ipairs(pools) do
    local no = safeGet(pool, "No")
    if no ~= nil and tostring(no) == arg then
      return pool
    end
  end
  local position = tonumber(arg)
  if position ~= nil then
    return pools[position]
  end
  return nil
end

-- Walks the selection, calling visit with each selected subfixture index.
local function eachSelected(visit)
  local index = SelectionFirst()
  while index ~= nil do
    visit(index)
    index = SelectionNext(index)
  end
end

local function fail(message)
  error(message, 0)
end

---------------------------------------------------------------------------------------------
-- Queries: each takes the argument texts and returns a value to encode, or raises an error.

-- The object at address; a query for one that does not exist fails, naming the address.
local function mustResolve(address)
  local obj = resolve(address)
  if obj == nil then
    fail("object not found: " .. address)
  end
  return obj
end

local handlers = {}

handlers.ping = function()
  return { pong = true, plugin = "Tessaly", phase = 2, fingerprint = FINGERPRINT }
end

handlers.get_object = function(args)
  if #args < 1 then
    fail("get_object requires an address argument")
  end
  local obj = mustResolve(args[1])
  local kids = children(obj)
  local list = {}
  for i, kid in ipairs(kids) do
    list[i] = { index = i, name = safeGet(kid, "Name"), class = safeClass(kid) }
  end
  return {
    addr = safeAddr(obj),
    class = safeClass(obj),
    name = safeGet(obj, "Name"),
    childCount = #kids,
    children = list,
  }
end

handlers.get_props = function(args)
  if #args < 1 then
    fail("get_props requires an address argument")
  end
  local obj = mustResolve(args[1])
  local props = {}
  for i = 2, #args do
    props[args[i]] = safeGet(obj, args[i])
  end
  return { addr = safeAddr(obj), props = props }
end

handlers.get_props_batch = function(args)
  if #args < 2 then
    fail("get_props_batch requires comma-separated props and at least one address")
  end
  local names = {}
  for piece in string.gmatch(args[1], "[^,]+") do
    local name = string.match(piece, "^%s*(.-)%s*$")
    if name ~= "" then
      names[#names + 1] = name
    end
  end
  local results = {}
  for i = 2, #args do
    local address = args[i]
    local obj = resolve(address)
    if obj == nil then
      results[#results + 1] = { addr = address, ok = false, error = "not found" }
    else
      local props = {}
      for _, name in ipairs(names) do
        props[name] = safeGet(obj, name)
      end
      results[#results + 1] = { addr = address, resolved = safeAddr(obj), ok = true, props = props }
    end
  end
  return { count = #results, results = results }
end

handlers.inspect_macro = function(args)
  if #args < 1 then
    fail("inspect_macro requires a macro number")
  end
  local macro = resolve("Macro " .. args[1])
  if macro == nil then
    fail("Macro " .. args[1] .. " not found")
  end
  local lines = {}
  for i, line in ipairs(children(macro)) do
    lines[i] = { line = i, command = safeGet(line, "Command"), wait = safeGet(line, "Wait") }
  end
  return {
    macro = tonumber(args[1]),
    name = safeGet(macro, "Name"),
    lineCount = #lines,
    lines = lines,
  }
end

handlers.list_macros = function()
  local macros = {}
  for i, macro in ipairs(children(DataPool().Macros)) do
    macros[i] = { no = safeGet(macro, "No"), name = safeGet(macro, "Name"),
                  lineCount = #children(macro) }
  end
  return { count = #macros, macros = macros }
end

handlers.list_sequences = function()
  local sequences = {}
  for i, seq in ipairs(children(DataPool().Sequences)) do
    sequences[i] = { no = safeGet(seq, "No"), name = safeGet(seq, "Name"),
                     cueCount = #children(seq) }
  end
  return { count = #sequences, sequences = sequences }
end

handlers.inspect_cue = function(args)
  if #args < 2 then
    fail("inspect_cue requires sequence and cue numbers")
  end
  local address = "Sequence " .. args[1] .. " Cue " .. args[2]
  local cue = resolve(address)
  if cue == nil then
    fail(address .. " not found")
  end
  return readCue(cue)
end

handlers.inspect_cues = function(args)
  if #args < 2 then
    fail("inspect_cues requires a sequence number and at least one cue number")
  end
  local cues = {}
  for i = 2, #args do
    local cue = resolve("Sequence " .. args[1] .. " Cue " .. args[i])
    if cue == nil then
      cues[#cues + 1] = { no = tonumber(args[i]), error = "not found" }
    else
      cues[#cues + 1] = readCue(cue)
    end
  end
  return { sequence = tonumber(args[1]), count = #cues, cues = cues }
end

handlers.list_cues = function(args)
  if #args < 1 then
    fail("list_cues requires a sequence number")
  end
  local seq = resolve("Sequence " .. args[1])
  if seq == nil then
    fail("Sequence " .. args[1] .. " not found")
  end
  local kids = children(seq)
  local cues = {}
  for i, cue in ipairs(kids) do
    cues[i] = readCue(cue)
  end
  return { sequence = tonumber(args[1]), count = #kids, cues = cues }
end

handlers.get_selection = function()
  local fixtures = {}
  eachSelected(function(index)
    local fixture = GetSubfixture(index)
    if fixture ~= nil then
      fixtures[#fixtures + 1] = {
        index = index,
        name = safeGet(fixture, "Name"),
        fid = safeGet(fixture, "FID"),
      }
    end
  end)
  return { count = #fixtures, fixtures = fixtures }
end

handlers.list_presets = function(args)
  local arg = args[1]
  if arg == nil or arg == "" then
    local pools = {}
    for i, pool in ipairs(children(DataPool().PresetPools)) do
      pools[i] = { no = safeGet(pool, "No"), name = safeGet(pool, "Name") }
    end
    return { poolCount = #pools, pools = pools }
  end
  local pool = findPresetPool(arg)
  if pool == nil then
    fail("preset pool " .. arg .. " not found")
  end
  local presets = {}
  for i, preset in ipairs(children(pool)) do
    presets[i] = { no = safeGet(preset, "No"), name = safeGet(preset, "Name") }
  end
  return {
    pool = tonumber(arg),
    poolName = safeGet(pool, "Name"),
    count = #presets,
    presets = presets,
  }
end

-- Every stage's fixture list begins with the stage's "Universal" fixture, which is no patched
-- fixture; it is known by its name or its fixture type's name.
local function isUniversal(fixture)
  local fixtureType = safeField(fixture, "fixturetype")
  return safeField(fixture, "name") == "Universal"
    or (fixtureType ~= nil and safeField(fixtureType, "name") == "Universal")
end

handlers.get_patch = function(args)
  local limit = tonumber(args[1]) or 1000
  local total = 0
  local fixtures = {}
  local stages = Patch().Stages
  local s = 1
  while stages ~= nil and stages[s] ~= nil do
    local list = stages[s].fixtures
    local f = 1
    if list ~= nil and list[1] ~= nil and isUniversal(list[1]) then
      f = 2
    end
    while list ~= nil and list[f] ~= nil do
      local fixture = list[f]
      total = total + 1
      if #fixtures < limit then
        local fixtureType = safeField(fixture, "fixturetype")
        fixtures[#fixtures + 1] = {
          fid = safeField(fixture, "fid"),
          cid = safeField(fixture, "cid"),
          name = safeField(fixture, "name"),
          type = fixtureType ~= nil and safeField(fixtureType, "name") or nil,
          mode = safeField(fixture, "mode"),
          patch = safeField(fixture, "patch"),
        }
      end
      f = f + 1
    end
    s = s + 1
  end
  return { total = total, returned = #fixtures, limit = limit, fixtures = fixtures }
end

handlers.get_programmer = function(args)
  local attrs = DEFAULT_ATTRS
  if #args > 0 then
    attrs = args
  end
  local fixtures = {}
  eachSelected(function(index)
    local record = { index = index, values = {} }
    local fixture = GetSubfixture(index)
    if fixture ~= nil then
      record.name = safeGet(fixture, "Name")
      record.fid = safeGet(fixture, "FID")
    end
    for _, attr in ipairs(attrs) do
      record.values[attr] = progValue(index, attr)
    end
    fixtures[#fixtures + 1] = record
  end)
  return { count = #fixtures, attributes = attrs, fixtures = fixtures }
end

handlers.export_object = function(args)
  if #args < 2 then
    fail("export_object requires address and filename")
  end
  local obj = mustResolve(args[1])
  local dir = BASE .. "/exports"
  local ok, result = pcall(function()
    return obj:Export(dir, args[2])
  end)
  return {
    exported = (ok and result) and true or false,
    dir = dir,
    filename = args[2],
    addr = safeAddr(obj),
  }
end

---------------------------------------------------------------------------------------------
-- Entry

local function say(printer, text)
  pcall(printer, text)
end

-- Splits on line feeds only; "" gives one empty line and a trailing line feed an empty last line.
local function splitLines(text)
  local lines = {}
  local start = 1
  while true do
    local at = string.find(text, "\n", start, true)
    if at == nil then
      lines[#lines + 1] = string.sub(text, start)
      return lines
    end
    lines[#lines + 1] = string.sub(text, start, at - 1)
    start = at + 1
  end
end

local function errorBody(id, message)
  return '{"id":' .. encodeString(id) .. ',"ok":false,"error":' .. encodeString(message) .. "}"
end

local function Main()
  local requestPath = BASE .. "/request.txt"
  local responsePath = BASE .. "/response.json"

  local input = io.open(requestPath, "rb")
  if input == nil then
    say(Printf, "Tessaly: no request file at " .. requestPath)
    return
  end
  local text = input:read("a") or ""
  input:close()

  local lines = splitLines(text)
  local id = lines[1] or ""
  local query = lines[2] or ""
  local args = {}
  for i = 3, #lines do
    args[#args + 1] = lines[i]
  end

  local body
  local handler = rawget(handlers, query)
  if handler == nil then
    body = errorBody(id, "unknown query: " .. query)
  else
    local ok, result = pcall(function()
      return encode(handler(args))
    end)
    if ok then
      body = '{"id":' .. encodeString(id) .. ',"ok":true,"data":' .. result .. "}"
    else
      local message = string.gsub(tostring(result), '^%[string ".-"%]:%d+:%s*', "")
      body = errorBody(id, message)
    end
  end

  local output = io.open(responsePath, "wb")
  if output == nil then
    say(ErrPrintf, "Tessaly: FAILED to write response at " .. responsePath)
    return
  end
  local written = output:write(body)
  local closed = output:close()
  if not written or not closed then
    say(ErrPrintf, "Tessaly: FAILED to write response at " .. responsePath)
    return
  end
  say(Printf, "Tessaly: handled '" .. query .. "' id=" .. id)
end

return Main
