#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of fuzz/.
#
#   fuzz/run.sh build <tree>            configure (clang 16) and build the targets in <tree>
#   fuzz/run.sh run <tree> <seconds>    each target for <seconds> over <tree>/corpus/<target>
#                                       (kept between runs) and the seeds of fuzz/corpus/<target>
#   fuzz/run.sh smoke <tree> [seconds]  each target over its seeds, then fuzzing for a few seconds
#                                       (default 3); new inputs are thrown away
#
# Each target's output goes to <tree>/logs/<target>.log; one summary line per target is printed
# (executions, corpus size, coverage). A crash, leak, time-out or broken invariant fails the run
# and prints the reproducer's path: `<tree>/fuzz/fuzz_<target> <reproducer>` runs it again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
mode=${1:?usage: fuzz/run.sh build|run|smoke <tree> [seconds]}
tree=$(mkdir -p "${2:?usage: fuzz/run.sh build|run|smoke <tree> [seconds]}" && cd "$2" && pwd)
# FUZZ_TARGETS (names separated by blanks) picks some of the targets.
targets=(${FUZZ_TARGETS:-mcp_message xml slice answer cmdlog classify manifest unzip})

build() {
  local cc=${TESSALY_FUZZ_CC:-clang-16} cxx=${TESSALY_FUZZ_CXX:-clang++-16}
  if ! command -v "$cxx" >/dev/null; then
    echo "fuzz: $cxx not found; scripts/install-deps fuzz installs it" >&2
    exit 1
  fi
  if [[ ! -f $tree/CMakeCache.txt ]]; then
    local generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    CC=$cc CXX=$cxx cmake ${generator[@]+"${generator[@]}"} -S "$root" -B "$tree" \
      -DTESSALY_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$tree" -j"${TESSALY_FUZZ_JOBS:-2}" --target fuzz_targets
}

# fuzz_one <target> <seconds> <corpus dir to grow>: runs one target; prints its summary line.
fuzz_one() {
  local t=$1 seconds=$2 grow=$3
  local log=$tree/logs/$t.log crashes=$tree/crashes
  mkdir -p "$tree/logs" "$crashes" "$grow"
  local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$crashes/$t-")
  [[ -f $here/dict/$t.dict ]] && args+=(-dict="$here/dict/$t.dict")
  local status=0
  (cd "$tree" && "$tree/fuzz/fuzz_$t" "${args[@]}" "$grow" "$here/corpus/$t") >"$log" 2>&1 ||
    status=$?
  local runs cov corpus
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  corpus=$(find "$grow" -type f | wc -l)
  printf 'fuzz %-12s executions=%s corpus=%s cov=%s seconds=%s\n' "$t" "${runs:-?}" "$corpus" \
    "${cov:-?}" "$seconds"
  if ((status != 0)); then
    echo "fuzz: $t failed (exit $status); the end of $log:" >&2
    grep -v -E '^ *#[0-9]' "$log" | tail -n 20 >&2
    local repro
    repro=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    [[ -n $repro ]] && echo "fuzz: reproducer: $repro (run: $tree/fuzz/fuzz_$t $repro)" >&2
    return 1
  fi
}

case $mode in
  build) build ;;
  run | smoke)
    seconds=${3:-}
    [[ -n $seconds ]] || { [[ $mode == run ]] && seconds=60 || seconds=3; }
    failed=0
    for t in "${targets[@]}"; do
      if [[ $mode == run ]]; then
        fuzz_one "$t" "$seconds" "$tree/corpus/$t" || failed=1
      else
        rm -rf "$tree/smoke-corpus/$t"
        fuzz_one "$t" "$seconds" "$tree/smoke-corpus/$t" || failed=1
      fi
    done
    exit $failed
    ;;
  *)
    echo "usage: fuzz/run.sh build|run|smoke <tree> [seconds]" >&2
    exit 2
    ;;
esac
