#!/usr/bin/env bash
# The one table of `./run bench`: reads the output of every benchmark of the run on standard input,
# takes its lines
#   BENCH <name> ours=<v> anchor=<v> ratio=<v> target=<op><v>
# (the last one of a name wins) and prints one row per figure: figure, ours, anchor, ratio, target,
# met or short. Then it prints one BENCH line per figure, the table's rows in order.
#
# A target whose value ends in "x" bounds the ratio (ours / anchor); any other bounds ours itself,
# in the figure's unit (for figures whose target is a budget, not a multiple of an anchor). op is
# <=, <, >= or >. The figures expected of a full run are listed below in the table's order: one
# that no benchmark printed, or printed without a number where its target needs one, shows as
# "not measured" (and its BENCH line has ours=-), never as met. A BENCH line of a name not listed
# is added after them, with its name as its description.
set -euo pipefail
export LC_ALL=C

# name|description|target when not measured
catalogue='mcp_start_ms|MCP server: start to initialize answer, ms (anchor: reference server on the TypeScript SDK)|<=0.25x
mcp_idle_rss_mb|MCP server: idle resident memory after initialize, MB (anchor: reference server)|<=10
mcp_pipelined_calls_per_s|MCP server: 10,000 pipelined tools/call, calls/s (anchor: ceiling server)|>=0.8x
mcp_pipelined_vs_reference|  the same, calls/s (anchor: reference server)|>=10x
bridge_round_trip_ms|bridge round trip, instant peer, notifier on, ms (median)|<=1
bridge_vs_polling|  the same, ms (anchor: polling alone at 10 ms)|<=0.1x
bridge_vs_bare|  the same, ms (anchor: bare UDP + file + inotify + read)|<=2x
read_tool_p99_ms|a read tool through the simulator, p99 of 1,000 calls, ms (anchor: bridge round trip alone, p99)|<=3x
setup_snapshot_ms|setup snapshot (ComputeStatus), ms (median)|<=1
export_grep_one_ms|ma3_read_export grep of 100 MB, one line matches, ms (anchor: GNU grep -i -n)|<=2x
export_grep_quarter_ms|  the same, a quarter of the lines match, ms (anchor: GNU grep -i -n)|<=2x
xml_inventory_speed|XML inventory of a large export, MB/s (anchor: expat alone)|>=0.9x
xml_inventory_peak_memory|XML inventory peak memory growth, MB (anchor: file size)|<=0.25x
format_data_10k|formatData of 10,000 rows, ms (anchor: compact JSON of the same data)|<=1.0x
app_start|application: start to tray icon shown, ms (anchor: minimal Qt tray program)|<=1.3x
app_idle_rss|application: resident memory after idle, MB (anchor: minimal Qt tray program)|<=1.3x
app_idle_rss_checked|  the same after an update check answered, MB (anchor: minimal Qt tray program)|<=1.3x
app_idle_cpu|application: CPU over idle, % of one core (anchor: minimal Qt tray program)|<=0.5'

awk -v catalogue="$catalogue" '
  function isnum(s) { return s ~ /^-?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$/ }
  BEGIN {
    n = split(catalogue, lines, "\n")
    for (i = 1; i <= n; i++) {
      split(lines[i], f, "|")
      order[++count] = f[1]; desc[f[1]] = f[2]; target[f[1]] = f[3]; listed[f[1]] = 1
    }
  }
  $1 == "BENCH" && NF >= 2 {
    name = $2
    if (!(name in listed) && !(name in seen)) { order[++count] = name; desc[name] = name }
    seen[name] = 1
    ours[name] = "-"; anchor[name] = "-"; ratio[name] = "-"
    for (i = 3; i <= NF; i++) {
      k = substr($i, 1, index($i, "=") - 1); v = substr($i, index($i, "=") + 1)
      if (k == "ours") ours[name] = v
      else if (k == "anchor") anchor[name] = v
      else if (k == "ratio") ratio[name] = v
      else if (k == "target") target[name] = v
    }
  }
  function verdict(name,   t, op, bound, onRatio, x) {
    t = target[name]
    match(t, /^(<=|>=|<|>)/)
    if (RLENGTH <= 0) return "not measured"
    op = substr(t, 1, RLENGTH); bound = substr(t, RLENGTH + 1)
    onRatio = bound ~ /x$/
    if (onRatio) bound = substr(bound, 1, length(bound) - 1)
    x = onRatio ? ratio[name] : ours[name]
    if (!isnum(x) || !isnum(bound)) return "not measured"
    x += 0; bound += 0
    if (op == "<=") return x <= bound ? "met" : "short"
    if (op == "<") return x < bound ? "met" : "short"
    if (op == ">=") return x >= bound ? "met" : "short"
    return x > bound ? "met" : "short"
  }
  function cell(r, c, v) { cells[r, c] = v; if (length(v) > w[c]) w[c] = length(v) }
  function row(r,   c, s) {
    s = "|"; for (c = 1; c <= 6; c++) s = s sprintf(" %-" w[c] "s |", cells[r, c]); print s
  }
  END {
    cell(0, 1, "figure"); cell(0, 2, "ours"); cell(0, 3, "anchor"); cell(0, 4, "ratio")
    cell(0, 5, "target"); cell(0, 6, "met?")
    for (r = 1; r <= count; r++) {
      name = order[r]
      if (!(name in seen)) { ours[name] = "-"; anchor[name] = "-"; ratio[name] = "-" }
      v = verdict(name)
      if (v == "not measured") ours[name] = (name in seen && ours[name] != "-") ? ours[name] : "-"
      cell(r, 1, desc[name]); cell(r, 2, v == "not measured" && ours[name] == "-" ? "not measured" : ours[name])
      cell(r, 3, anchor[name]); cell(r, 4, ratio[name] == "-" ? "-" : ratio[name] "x")
      cell(r, 5, target[name]); cell(r, 6, v)
    }
    print "Benchmark table (all parts of this run)"
    row(0); s = "|"; for (c = 1; c <= 6; c++) { d = ""; for (i = 0; i < w[c] + 2; i++) d = d "-"; s = s d "|" }
    print s
    for (r = 1; r <= count; r++) row(r)
    print ""
    for (r = 1; r <= count; r++) {
      name = order[r]
      print "BENCH " name " ours=" ours[name] " anchor=" anchor[name] " ratio=" ratio[name] " target=" target[name]
    }
  }'
