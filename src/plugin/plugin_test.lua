-- Runs the console plugin against the fake host and checks the response file of each query.
-- Usage: lua5.x plugin_test.lua <Tessaly.lua> <work dir>
-- The work dir becomes the plugin's BASE; request.txt and response.json are written there.

local pluginPath, workDir = arg[1], arg[2]
if pluginPath == nil or workDir == nil then
  io.stderr:write("usage: plugin_test.lua <Tessaly.lua> <work dir>\n")
  os.exit(2)
end
local here = string.match(arg[0], "^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path
local host = require("fake_host")

assert(os.execute("mkdir -p '" .. workDir .. "'"))

local function readFile(path)
  local f = io.open(path, "rb")
  if f == nil then
    return nil
  end
  local text = f:read("a")
  f:close()
  return text
end

local function writeFile(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

local shipped = assert(readFile(pluginPath), "cannot read " .. pluginPath)

-- The plugin as installation writes it: the BASE and FINGERPRINT lines replaced whole.
local function installed(base, fingerprint)
  local out, replaced = {}, 0
  local start = 1
  while start <= #shipped do
    local stop = string.find(shipped, "\n", start, true) or #shipped + 1
    local line = string.sub(shipped, start, stop - 1)
    if string.match(line, '^local BASE = ".*"$') then
      line, replaced = 'local BASE = "' .. base .. '"', replaced + 1
    elseif string.match(line, '^local FINGERPRINT = ".*"$') then
      line, replaced = 'local FINGERPRINT = "' .. fingerprint .. '"', replaced + 1
    end
    out[#out + 1] = line
    start = stop + 1
  end
  assert(replaced == 2, "placeholder lines not found in the plugin")
  return table.concat(out, "\n") .. "\n"
end

---------------------------------------------------------------------------------------------
-- A strict decoder for the response: no blanks between tokens, only JSON escapes, no raw
-- control characters in strings, nothing after the value.

local json = { null = setmetatable({}, { __tostring = function() return "null" end }) }
local OBJECT = { __name = "object" }
local ARRAY = { __name = "array" }

function json.decode(text)
  local pos = 1
  local function fail(what)
    error(string.format("bad JSON at byte %d (%s): %s", pos, what, text), 0)
  end
  local value

  local function str()
    pos = pos + 1
    local out = {}
    while true do
      local c = string.sub(text, pos, pos)
      if c == "" then
        fail("unterminated string")
      elseif c == '"' then
        pos = pos + 1
        return table.concat(out)
      elseif c == "\\" then
        local e = string.sub(text, pos + 1, pos + 1)
        local simple = { ['"'] = '"', ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f", n = "\n",
                         r = "\r", t = "\t" }
        if simple[e] then
          out[#out + 1] = simple[e]
          pos = pos + 2
        elseif e == "u" then
          local hex = string.match(text, "^%x%x%x%x", pos + 2)
          if hex == nil then
            fail("bad \\u escape")
          end
          local code = tonumber(hex, 16)
          if code >= 0xD800 and code <= 0xDFFF then
            fail("surrogate escape")
          end
          out[#out + 1] = utf8.char(code)
          pos = pos + 6
        else
          fail("bad escape")
        end
      elseif string.byte(c) < 0x20 then
        fail("raw control character in string")
      else
        out[#out + 1] = c
        pos = pos + 1
      end
    end
  end

  local function number()
    local s = pos
    if string.sub(text, pos, pos) == "-" then
      pos = pos + 1
    end
    if string.sub(text, pos, pos) == "0" then
      pos = pos + 1
    else
      local digits = string.match(text, "^[1-9]%d*", pos)
      if digits == nil then
        fail("bad number")
      end
      pos = pos + #digits
    end
    local frac = string.match(text, "^%.%d+", pos)
    if frac then
      pos = pos + #frac
    end
    local exp = string.match(text, "^[eE][+-]?%d+", pos)
    if exp then
      pos = pos + #exp
    end
    return tonumber(string.sub(text, s, pos - 1))
  end

  value = function()
    local c = string.sub(text, pos, pos)
    if c == "{" then
      local obj = setmetatable({}, OBJECT)
      pos = pos + 1
      if string.sub(text, pos, pos) == "}" then
        pos = pos + 1
        return obj
      end
      while true do
        if string.sub(text, pos, pos) ~= '"' then
          fail("expected key")
        end
        local k = str()
        if obj[k] ~= nil then
          fail("duplicate key " .. k)
        end
        if string.sub(text, pos, pos) ~= ":" then
          fail("expected colon")
        end
        pos = pos + 1
        obj[k] = value()
        local d = string.sub(text, pos, pos)
        pos = pos + 1
        if d == "}" then
          return obj
        elseif d ~= "," then
          fail("expected , or }")
        end
      end
    elseif c == "[" then
      local arr = setmetatable({}, ARRAY)
      pos = pos + 1
      if string.sub(text, pos, pos) == "]" then
        pos = pos + 1
        return arr
      end
      while true do
        arr[#arr + 1] = value()
        local d = string.sub(text, pos, pos)
        pos = pos + 1
        if d == "]" then
          return arr
        elseif d ~= "," then
          fail("expected , or ]")
        end
      end
    elseif c == '"' then
      return str()
    elseif string.sub(text, pos, pos + 3) == "true" then
      pos = pos + 4
      return true
    elseif string.sub(text, pos, pos + 4) == "false" then
      pos = pos + 5
      return false
    elseif string.sub(text, pos, pos + 3) == "null" then
      pos = pos + 4
      return json.null
    elseif string.match(c, "[-%d]") then
      return number()
    end
    fail("unexpected character")
  end

  local v = value()
  if pos ~= #text + 1 then
    fail("trailing text")
  end
  return v
end

---------------------------------------------------------------------------------------------
-- Checks

local function show(v)
  if type(v) == "string" then
    return string.format("%q", v)
  elseif type(v) ~= "table" or v == json.null then
    return tostring(v)
  end
  local parts = {}
  local mt = getmetatable(v)
  if mt == ARRAY then
    for _, x in ipairs(v) do
      parts[#parts + 1] = show(x)
    end
    return "[" .. table.concat(parts, ",") .. "]"
  end
  local keys = {}
  for k in pairs(v) do
    keys[#keys + 1] = k
  end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  for _, k in ipairs(keys) do
    parts[#parts + 1] = tostring(k) .. "=" .. show(v[k])
  end
  return "{" .. table.concat(parts, ",") .. "}"
end

local function isSequence(t)
  local count = 0
  for k in pairs(t) do
    if type(k) ~= "number" then
      return false
    end
    count = count + 1
  end
  return count == #t
end

-- Deep equality of a decoded value with an expected Lua value. An expected table whose keys
-- are 1..n (or no keys) must be a JSON array; any other expected table a JSON object with
-- exactly those members. json.null stands for null.
local function same(got, want)
  if type(want) ~= "table" or want == json.null then
    return got == want
  end
  if type(got) ~= "table" or got == json.null then
    return false
  end
  if isSequence(want) then
    -- Lists made by the host (printed lines) are plain Lua sequences.
    local list = getmetatable(got) == ARRAY or (getmetatable(got) == nil and isSequence(got))
    if not list or #got ~= #want then
      return false
    end
    for i = 1, #want do
      if not same(got[i], want[i]) then
        return false
      end
    end
    return true
  end
  if getmetatable(got) ~= OBJECT then
    return false
  end
  for k, v in pairs(want) do
    if not same(got[k], v) then
      return false
    end
  end
  for k in pairs(got) do
    if want[k] == nil then
      return false
    end
  end
  return true
end

local function expectSame(got, want, what)
  if not same(got, want) then
    error(string.format("%s:\n  got  %s\n  want %s", what or "value", show(got), show(want)), 2)
  end
end

local function expectEq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what or "value", show(got), show(want)), 2)
  end
end

local function expectFind(text, needle, what)
  if text == nil or string.find(text, needle, 1, true) == nil then
    error(string.format("%s: %s not found in %s", what or "text", show(needle), show(text)), 2)
  end
end

---------------------------------------------------------------------------------------------
-- The test show

local object = host.object

local function demoShow()
  local s = { addresses = {}, raiseOn = {} }
  local function at(address, obj)
    s.addresses[address] = obj
    return obj
  end

  -- Macros. Macro 1's name holds a tab, a quote, a backslash, a line feed, a carriage return
  -- and the control characters 0x01 and 0x1f; DEL and UTF-8 pass unchanged.
  local m1lines = {
    object({ class = "MacroLine", props = { Command = "Go+ Sequence 1", Wait = 0.5 } }),
    object({ class = "MacroLine", props = { Command = 'Label Macro 1 "x"', Wait = "" } }),
  }
  local m1 = at("Macro 1", object({
    class = "Macro", addr = "Macro 1", children = m1lines,
    props = { No = 1, Name = 'Intro\t"A"\\b\nc\rd\1e\31f\127g\226\128\148' },
  }))
  -- Get fails on Macro 2: its name comes from the lower-case field.
  local m2 = at("Macro 2", object({
    class = "Macro", addr = "Macro 2", raise = { Get = "Get is not available" },
    fields = { name = "Fallback", no = 2 },
  }))

  -- Sequences and cues. Cue numbers are stored in thousandths.
  local function cue(no, name, command, extra)
    local props = { No = no, Name = name, TrigType = "Go", TrigTime = 0, CueFade = 2.5,
                    CueDelay = 0 }
    for k, v in pairs(extra or {}) do
      props[k] = v
    end
    local parts = {}
    if command ~= nil then
      parts[1] = object({ class = "Part", props = { Command = command } })
    end
    return object({ class = "Cue", props = props, children = parts })
  end
  local c1 = at("Sequence 1 Cue 1", cue(1000, "Opening", "Macro 1"))
  local c25 = at("Sequence 1 Cue 2.5", cue(2500, "Half", nil, { TrigType = "Follow" }))
  local c5 = at("Sequence 1 Cue 5", cue(5000, "Finale", "", { CueFade = 1e20 }))
  local empty = object({ class = "Cue" })
  at("Sequence 1 Cue 9", empty)
  local seq1 = at("Sequence 1", object({
    class = "Sequence", addr = "Sequence 1", props = { No = 1, Name = "Main" },
    children = { c1, c25, c5, empty },
  }))
  -- A console call inside the handler fails: once with a position prefix, once without.
  local seq2 = at("Sequence 2", object({
    class = "Sequence", addr = "Sequence 2", props = { No = 2, Name = "Broken" },
    raise = { Children = '[string "cmd"]:12: Children: object is gone' },
  }))
  at("Sequence 3", object({
    class = "Sequence", addr = "Sequence 3", props = { No = 3, Name = "Parts" },
    children = {
      object({ class = "Cue", props = { No = 1000 }, raise = { Children = "no parts" } }),
    },
  }))
  s.raiseOn["Sequence 7"] = "invalid address"

  -- Preset pools: pool 4 sits at position 2; the third pool has no number.
  local dimmer = object({ class = "PresetPool", props = { No = 1, Name = "Dimmer" },
    children = { object({ class = "Preset", props = { No = 1, Name = "Full" } }) } })
  local color = object({ class = "PresetPool", props = { No = 4, Name = "Color" },
    children = {
      object({ class = "Preset", props = { No = 1, Name = "Red" } }),
      object({ class = "Preset", props = { No = 2, Name = "" } }),
    } })
  local unnumbered = object({ class = "PresetPool", props = { Name = "Loose" } })

  s.dataPool = object({
    class = "DataPool",
    fields = {
      Macros = object({ class = "Macros", children = { m1, m2 } }),
      Sequences = object({ class = "Sequences", children = { seq1, seq2 } }),
      PresetPools = object({ class = "PresetPools", children = { dimmer, color, unnumbered } }),
    },
  })

  local dimmerType = { name = "Generic Dimmer" }
  -- As on the console, each stage's list begins with its Universal fixture.
  local function universal()
    return { name = "Universal", fixturetype = { name = "Universal" } }
  end
  s.patch = {
    Stages = {
      { fixtures = {
        universal(),
        { fid = 101, cid = 1, name = "Spot 1", mode = "Mode 1", patch = "1.001",
          fixturetype = { name = "Robe Spot" } },
        { fid = 102, name = "Dim", mode = "", patch = "1.020", fixturetype = dimmerType },
      } },
      { fixtures = { universal() } },
      { fixtures = {
        universal(),
        { fid = 201, cid = 3, name = "Wash", mode = "Std", patch = "2.001" },
      } },
    },
  }

  -- Selection: 11 and 13 are fixtures, 12 has no subfixture.
  s.selection = { 11, 12, 13 }
  s.subfixtures = {
    [11] = object({ class = "Subfixture", props = { Name = "Spot 1", FID = 101 } }),
    [13] = object({ class = "Subfixture", props = { Name = "Wash", FID = 201 } }),
  }
  s.attributes = { Dimmer = 1, Pan = 2, Tilt = 3, ColorRGB_R = 4 }
  s.channels = { [11] = { [1] = 501, [2] = 502, [3] = 503 }, [12] = { [1] = 601 },
                 [13] = { [1] = 701 } }
  s.programmer = { [501] = 75, [502] = 12.5, [601] = 100 }

  -- Objects for get_object, get_props and export_object.
  local group = at("Group 1", object({
    class = "Group", addr = "Group 1",
    props = { Name = "Front", Note = "", Level = 0 / 0, Limit = math.huge, Count = 7,
              Ratio = 0.25, Handle = function() end },
    children = {
      object({ class = "Fixture", props = { Name = "Spot 1" } }),
      object({ class = "Fixture", raise = { GetClass = "no class", Get = "nope" } }),
    },
  }))
  at("Group 2", object({ class = "Group", addr = "Group 2", raise = { Export = "disk full" } }))
  at("Group 3", object({ class = "Group", addr = "Group 3",
    export = function() return false end }))
  at("Group 4", object({ class = "Group", addr = "Group 4", raise = { ToAddr = "gone" } }))
  return s, { group = group }
end

---------------------------------------------------------------------------------------------
-- Running the plugin

local requestPath = workDir .. "/request.txt"
local responsePath = workDir .. "/response.json"

local function request(id, query, ...)
  return table.concat({ id, query, ... }, "\n")
end

-- Writes the request (or removes it when nil), runs the plugin once as the console does and
-- returns the raw response (nil when none was written), the decoded response and the host.
local function run(requestText, opts)
  opts = opts or {}
  os.remove(requestPath)
  os.remove(responsePath)
  if requestText ~= nil then
    writeFile(requestPath, requestText)
  end
  local s = opts.show or demoShow()
  local env = host.environment(s)
  local text = installed(opts.base or workDir, opts.fingerprint or "1a2b3c4d")
  local chunk = assert(load(text, nil, "t", env))
  local main = chunk()
  assert(type(main) == "function", "the plugin must return its entry function")
  main()
  local raw = readFile(responsePath)
  local decoded = raw and json.decode(raw)
  return raw, decoded, env
end

local function data(query, ...)
  local raw, resp = run(request("r1", query, ...))
  if resp == nil then
    error("no response to " .. query, 2)
  end
  if resp.ok ~= true then
    error(query .. " failed: " .. tostring(resp.error) .. "\n  " .. raw, 2)
  end
  return resp.data, raw
end

local function failure(query, ...)
  local raw, resp = run(request("r2", query, ...))
  if resp == nil then
    error("no response to " .. query, 2)
  end
  expectSame(resp, { id = "r2", ok = false, error = resp.error }, "error form of " .. query)
  expectEq(string.sub(raw, 1, 23), '{"id":"r2","ok":false,"', "member order of " .. query)
  return resp.error, raw
end

---------------------------------------------------------------------------------------------
-- Tests

local tests = {}
local function test(name, fn)
  tests[#tests + 1] = { name = name, fn = fn }
end

test("ping answers with the fingerprint written at installation", function()
  local raw, resp, env = run(request("1700000000000-42", "ping"))
  expectSame(resp, { id = "1700000000000-42", ok = true,
    data = { pong = true, plugin = "Tessaly", phase = 2, fingerprint = "1a2b3c4d" } })
  local prefix = '{"id":"1700000000000-42","ok":true,"data":{'
  expectEq(string.sub(raw, 1, #prefix), prefix, "member order")
  expectFind(raw, '"phase":2', "phase is a whole number")
  expectEq(string.find(raw, "[ \n]"), nil, "blanks or line feeds in the response")
  expectSame(env.printed, { "Tessaly: handled 'ping' id=1700000000000-42" }, "feedback")
  expectSame(env.errors, {}, "error output")

  local _, shippedResp = run(request("2", "ping"), { fingerprint = "dev" })
  expectEq(shippedResp.data.fingerprint, "dev", "fingerprint of the plugin as shipped")
end)

test("the shipped text carries the placeholder lines and returns Main", function()
  expectEq(string.match(shipped, "^[^\n]*"), 'local BASE = "@MA3_SHARED_DIR@"', "first line")
  expectFind(shipped, '\nlocal FINGERPRINT = "dev"\n', "fingerprint line")
  expectFind(shipped, "\nreturn Main\n", "entry")
end)

test("malformed and unknown requests get the error form", function()
  local cases = {
    { request("a", "nope", "x"), '{"id":"a","ok":false,"error":"unknown query: nope"}' },
    { "", '{"id":"","ok":false,"error":"unknown query: "}' },
    { "only-id", '{"id":"only-id","ok":false,"error":"unknown query: "}' },
    { "c\r\nping\r\n", '{"id":"c\\r","ok":false,"error":"unknown query: ping\\r"}' },
    { 'q"\\\n\tx', '{"id":"q\\"\\\\","ok":false,"error":"unknown query: \\tx"}' },
    { request("d", "__index"), '{"id":"d","ok":false,"error":"unknown query: __index"}' },
  }
  for _, c in ipairs(cases) do
    local raw = run(c[1])
    expectEq(raw, c[2], "response to " .. show(c[1]))
  end
end)

test("missing request file: no response, a line on the console", function()
  local raw, _, env = run(nil)
  expectEq(raw, nil, "response")
  expectSame(env.printed, { "Tessaly: no request file at " .. requestPath }, "feedback")
end)

test("unwritable response file is reported on the console", function()
  os.remove(responsePath)
  assert(os.execute("mkdir -p '" .. workDir .. "/locked/response.json'"))
  writeFile(workDir .. "/locked/request.txt", request("w", "ping"))
  local env = host.environment(demoShow())
  local main = assert(load(installed(workDir .. "/locked", "x"), nil, "t", env))()
  main()
  expectSame(env.errors,
    { "Tessaly: FAILED to write response at " .. workDir .. "/locked/response.json" }, "errors")
  expectSame(env.printed, {}, "feedback")
  os.execute("rm -rf '" .. workDir .. "/locked'")
end)

test("missing arguments are refused with their messages", function()
  local cases = {
    { { "get_object" }, "get_object requires an address argument" },
    { { "get_props" }, "get_props requires an address argument" },
    { { "get_props_batch", "Name" },
      "get_props_batch requires comma-separated props and at least one address" },
    { { "inspect_macro" }, "inspect_macro requires a macro number" },
    { { "inspect_cue", "1" }, "inspect_cue requires sequence and cue numbers" },
    { { "inspect_cues", "1" },
      "inspect_cues requires a sequence number and at least one cue number" },
    { { "list_cues" }, "list_cues requires a sequence number" },
    { { "export_object", "Group 1" }, "export_object requires address and filename" },
  }
  for _, c in ipairs(cases) do
    expectEq(failure(table.unpack(c[1])), c[2], c[1][1])
  end
end)

test("objects that do not resolve", function()
  local cases = {
    { { "get_object", "Group 99" }, "object not found: Group 99" },
    { { "get_object", "" }, "object not found: " },
    { { "get_props", "Sequence 7", "Name" }, "object not found: Sequence 7" },
    { { "export_object", "Macro 9", "m.xml" }, "object not found: Macro 9" },
    { { "inspect_macro", "9" }, "Macro 9 not found" },
    { { "inspect_cue", "1", "3" }, "Sequence 1 Cue 3 not found" },
    { { "list_cues", "7" }, "Sequence 7 not found" },
    { { "list_presets", "9" }, "preset pool 9 not found" },
  }
  for _, c in ipairs(cases) do
    expectEq(failure(table.unpack(c[1])), c[2], table.concat(c[1], " "))
  end
end)

test("a failing console call inside a handler becomes the error form", function()
  expectEq(failure("list_cues", "2"), "Children: object is gone", "prefix removed")
  expectEq(failure("list_cues", "3"), "no parts", "plain message")
  expectEq(failure("get_props", "Sequence 7"), "object not found: Sequence 7", "ObjectList raises")
  -- A runtime error inside the plugin itself carries the chunk's position prefix.
  local s = demoShow()
  s.patch = { Stages = 5 }
  local _, resp = run(request("p", "get_patch"), { show = s })
  expectEq(resp.ok, false, "ok")
  expectEq(string.match(resp.error, "^attempt to index a number value"),
    "attempt to index a number value",
    "message without prefix: " .. resp.error)
end)

test("get_object lists class, name, address and children", function()
  local d = data("get_object", "Group 1")
  expectSame(d, {
    addr = "Group 1", class = "Group", name = "Front", childCount = 2,
    children = { { index = 1, name = "Spot 1", class = "Fixture" }, { index = 2 } },
  })
  expectSame(data("get_object", "Group 4"), { class = "Group", childCount = 0, children = {} },
    "ToAddr failing leaves addr out")
end)

test("get_props: values pass through, empty and unreadable ones are left out", function()
  local d, raw = data("get_props", "Group 1", "Name", "Note", "Level", "Limit", "Count", "Ratio",
    "Handle", "Missing")
  expectSame(d, { addr = "Group 1",
    props = { Name = "Front", Level = json.null, Limit = json.null, Count = 7, Ratio = 0.25,
              Handle = json.null } })
  expectFind(raw, '"Count":7', "whole number")
  expectFind(raw, '"Ratio":0.25', "fraction")
  expectSame(data("get_props", "Group 1", "Note"), { addr = "Group 1", props = {} },
    "no readable property gives an empty array")
  expectSame(data("get_props", "Macro 2", "Name", "No"),
    { addr = "Macro 2", props = { Name = "Fallback", No = 2 } }, "lower-case field fallback")
end)

test("get_props_batch: names split at commas, one result per address in order", function()
  local d = data("get_props_batch", " Name ,,Command, No,", "Macro 1", "Macro 99", "Macro 2")
  expectSame(d, { count = 3, results = {
    { addr = "Macro 1", resolved = "Macro 1", ok = true,
      props = { Name = 'Intro\t"A"\\b\nc\rd\1e\31f\127g\226\128\148', No = 1 } },
    { addr = "Macro 99", ok = false, error = "not found" },
    { addr = "Macro 2", resolved = "Macro 2", ok = true, props = { Name = "Fallback", No = 2 } },
  } })
end)

test("names with control characters are escaped as JSON", function()
  local d, raw = data("inspect_macro", "1")
  expectFind(raw, '"Intro\\t\\"A\\"\\\\b\\nc\\rd\\u0001e\\u001ff\127g\226\128\148"', "escaped name")
  expectSame(d, {
    macro = 1, name = 'Intro\t"A"\\b\nc\rd\1e\31f\127g\226\128\148', lineCount = 2,
    lines = { { line = 1, command = "Go+ Sequence 1", wait = 0.5 },
              { line = 2, command = 'Label Macro 1 "x"' } },
  })
  expectSame(data("inspect_macro", "2"),
    { macro = 2, name = "Fallback", lineCount = 0, lines = {} })
end)

test("macro number echo is absent when the argument is not a number", function()
  local s = demoShow()
  s.addresses["Macro x"] = s.addresses["Macro 2"]
  local _, resp = run(request("m", "inspect_macro", "x"), { show = s })
  expectSame(resp.data, { name = "Fallback", lineCount = 0, lines = {} })
end)

test("list_macros and list_sequences", function()
  expectSame(data("list_macros"), { count = 2, macros = {
    { no = 1, name = 'Intro\t"A"\\b\nc\rd\1e\31f\127g\226\128\148', lineCount = 2 },
    { no = 2, name = "Fallback", lineCount = 0 },
  } })
  local s = demoShow()
  s.dataPool = host.object({ class = "DataPool", fields = {
    Sequences = host.object({ class = "Sequences", children = {
      s.addresses["Sequence 1"], s.addresses["Sequence 3"] } }) } })
  local _, resp = run(request("s", "list_sequences"), { show = s })
  expectSame(resp.data, { count = 2, sequences = {
    { no = 1, name = "Main", cueCount = 4 }, { no = 3, name = "Parts", cueCount = 1 } } })
end)

test("cue numbers are read in thousandths", function()
  local d, raw = data("inspect_cue", "1", "5")
  expectSame(d, { no = 5, name = "Finale", trigType = "Go", trigTime = 0, fade = 1e20, delay = 0 })
  expectFind(raw, '"no":5.0', "cue number as Lua prints a float")
  expectFind(raw, '"fade":1e+20', "large number")
  local half = data("inspect_cue", "1", "2.5")
  expectSame(half, { no = 2.5, name = "Half", trigType = "Follow", trigTime = 0, fade = 2.5,
                     delay = 0 })
end)

test("an empty record is written as an empty array", function()
  local d, raw = data("inspect_cue", "1", "9")
  expectSame(d, {})
  expectEq(raw, '{"id":"r1","ok":true,"data":[]}', "response")
end)

test("inspect_cues: a record per asked cue, not found ones by number", function()
  local d = data("inspect_cues", "1", "1", "2.5", "3", "abc")
  expectSame(d, { sequence = 1, count = 4, cues = {
    { no = 1, name = "Opening", trigType = "Go", trigTime = 0, fade = 2.5, delay = 0,
      command = "Macro 1" },
    { no = 2.5, name = "Half", trigType = "Follow", trigTime = 0, fade = 2.5, delay = 0 },
    { no = 3, error = "not found" },
    { error = "not found" },
  } })
end)

test("list_cues: every child of the sequence", function()
  local d = data("list_cues", "1")
  expectEq(d.sequence, 1, "sequence")
  expectEq(d.count, 4, "count")
  local nos = {}
  for i, c in ipairs(d.cues) do
    nos[i] = c.no == nil and "-" or c.no
  end
  expectSame(nos, { 1, 2.5, 5, "-" }, "cue numbers")
  expectEq(d.cues[1].command, "Macro 1", "command from the first part")
end)

test("get_selection skips indices without a subfixture", function()
  expectSame(data("get_selection"), { count = 2, fixtures = {
    { index = 11, name = "Spot 1", fid = 101 }, { index = 13, name = "Wash", fid = 201 } } })
  local s = demoShow()
  s.selection = {}
  local _, resp = run(request("e", "get_selection"), { show = s })
  expectSame(resp.data, { count = 0, fixtures = {} })
end)

test("get_programmer: only active attributes, default set when none asked", function()
  local d = data("get_programmer")
  expectSame(d.attributes, { "Dimmer", "Pan", "Tilt", "ColorRGB_R", "ColorRGB_G", "ColorRGB_B" },
    "default attributes")
  expectSame(d.fixtures, {
    { index = 11, name = "Spot 1", fid = 101, values = { Dimmer = 75, Pan = 12.5 } },
    { index = 12, values = { Dimmer = 100 } },
    { index = 13, name = "Wash", fid = 201, values = {} },
  }, "fixtures")
  expectEq(d.count, 3, "count")
  local asked = data("get_programmer", "Pan", "Gobo")
  expectSame(asked.attributes, { "Pan", "Gobo" }, "asked attributes")
  expectSame(asked.fixtures[1].values, { Pan = 12.5 }, "asked values")

  local s = demoShow()
  s.omit = { "GetProgPhaser" }
  local _, resp = run(request("o", "get_programmer", "Dimmer"), { show = s })
  expectSame(resp.data.fixtures[1].values, {}, "console without GetProgPhaser")
end)

test("list_presets: pools, a pool by number or position", function()
  local pools = { poolCount = 3, pools = {
    { no = 1, name = "Dimmer" }, { no = 4, name = "Color" }, { name = "Loose" } } }
  expectSame(data("list_presets"), pools, "no argument")
  expectSame(data("list_presets", ""), pools, "empty argument")
  expectSame(data("list_presets", "4"), { pool = 4, poolName = "Color", count = 2,
    presets = { { no = 1, name = "Red" }, { no = 2 } } }, "by number")
  expectSame(data("list_presets", "3"), { pool = 3, poolName = "Loose", count = 0, presets = {} },
    "by position")
end)

test("get_patch: limit, total and fields", function()
  local spot = { fid = 101, cid = 1, name = "Spot 1", type = "Robe Spot", mode = "Mode 1",
                 patch = "1.001" }
  local dim = { fid = 102, name = "Dim", type = "Generic Dimmer", patch = "1.020" }
  local wash = { fid = 201, cid = 3, name = "Wash", mode = "Std", patch = "2.001" }
  local cases = {
    { {}, { total = 3, returned = 3, limit = 1000, fixtures = { spot, dim, wash } } },
    { { "abc" }, { total = 3, returned = 3, limit = 1000, fixtures = { spot, dim, wash } } },
    { { "0" }, { total = 3, returned = 0, limit = 0, fixtures = {} } },
    { { "2" }, { total = 3, returned = 2, limit = 2, fixtures = { spot, dim } } },
  }
  for _, c in ipairs(cases) do
    expectSame(data("get_patch", table.unpack(c[1])), c[2], "limit " .. show(c[1][1]))
  end
end)

test("get_patch skips only a stage's Universal fixture, known by name or by type", function()
  local s = demoShow()
  s.patch = { Stages = {
    { fixtures = { { name = "Universal" }, { fid = 1, name = "A" } } },
    { fixtures = { { name = "U", fixturetype = { name = "Universal" } }, { fid = 2, name = "B" } } },
    { fixtures = { { fid = 3, name = "C" }, { fid = 4, name = "Universal" } } },
  } }
  local _, resp = run(request("p", "get_patch"), { show = s })
  local fids = {}
  for i, f in ipairs(resp.data.fixtures) do
    fids[i] = f.fid
  end
  expectSame(fids, { 1, 2, 3, 4 }, "fids")
  expectEq(resp.data.total, 4, "total")
end)

test("export_object writes into BASE/exports and reports the outcome", function()
  assert(os.execute("mkdir -p '" .. workDir .. "/exports'"))
  os.remove(workDir .. "/exports/g1.xml")
  local dir = workDir .. "/exports"
  expectSame(data("export_object", "Group 1", "g1.xml"),
    { exported = true, dir = dir, filename = "g1.xml", addr = "Group 1" }, "success")
  expectFind(readFile(dir .. "/g1.xml"), "<Group/>", "exported file")
  expectSame(data("export_object", "Group 2", "g2.xml"),
    { exported = false, dir = dir, filename = "g2.xml", addr = "Group 2" }, "Export raises")
  expectSame(data("export_object", "Group 3", "g3.xml"),
    { exported = false, dir = dir, filename = "g3.xml", addr = "Group 3" }, "Export false")
end)

test("the request file is left unchanged and can be answered again", function()
  local text = request("again", "ping")
  run(text)
  expectEq(readFile(requestPath), text, "request file")
end)

---------------------------------------------------------------------------------------------

local failed = 0
for _, t in ipairs(tests) do
  local ok, err = pcall(t.fn)
  if ok then
    print("ok   " .. t.name)
  else
    failed = failed + 1
    print("FAIL " .. t.name .. "\n     " .. tostring(err))
  end
end
print(string.format("%s: %d tests, %d failed", _VERSION, #tests, failed))
os.exit(failed == 0 and 0 or 1)
