local BASE = "@MA3_SHARED_DIR@"
local VERSION = "1"

-- Test plugin for ma3sim: evaluates the Lua text in BASE/request.txt and writes
-- "v<VERSION> ok: <result>" or "v<VERSION> error: <message>" to BASE/response.txt.

local function main()
  local path = BASE .. "/request.txt"
  local f = io.open(path, "r")
  if not f then
    Printf("Probe: no request file at " .. path)
    return
  end
  local code = f:read("a")
  f:close()
  local out
  local chunk, err = load(code, "=request")
  if not chunk then
    out = "error: " .. err
  else
    local ok, res = pcall(chunk)
    out = (ok and "ok: " or "error: ") .. tostring(res)
  end
  local w = io.open(BASE .. "/response.txt", "w")
  w:write("v" .. VERSION .. " " .. out)
  w:close()
  Printf("Probe: answered")
end

return main
