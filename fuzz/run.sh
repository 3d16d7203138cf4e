#!/usr/bin/env bash
# Builds and runs the fuzz targets of fuzz/.
#
#   fuzz/run.sh build <tree>            configure (clang 16) and build the libFuzzer targets in <tree>
#   fuzz/run.sh run <tree> <seconds>    each libFuzzer target for <seconds> over
#                                       <tree>/corpus/<target> (kept between runs) and the seeds of
#                                       fuzz/corpus/<target>
#   fuzz/run.sh smoke <tree> [seconds]  in an instrumented g++ tree (TESSALY_SANITIZE, e.g.
#                                       build-test, whose ctest runs this as fuzz_smoke): each
#                                       target, built with the smoke driver, over its seeds, then
#                                       over inputs mutated from them for [seconds] (default 2),
#                                       without coverage feedback
#
# Each target's output goes to <tree>/logs/<target>.log (smoke: <tree>/logs/fuzz-<target>.log);
# one summary line per target is printed. A crash, leak, time-out or broken invariant fails the
# run and prints the reproducer's path: `<tree>/fuzz/fuzz_<target> <reproducer>` runs it again.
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

# smoke_one <target> <seconds>: runs one target built with the smoke driver; prints its summary
# line. Fails as the target does, and when it ran no mutated input.
smoke_one() {
  local t=$1 seconds=$2
  local log=$tree/logs/fuzz-$t.log exe=$tree/fuzz/fuzz_$t
  if [[ ! -x $exe ]]; then
    echo "fuzz: $exe is missing: build the target fuzz_targets of $tree" >&2
    return 1
  fi
  mkdir -p "$tree/logs"
  local args=(-seconds="$seconds" -timeout=30 -crashes="$tree/fuzz/crashes")
  [[ -f $here/dict/$t.dict ]] && args+=(-dict="$here/dict/$t.dict")
  local status=0
  (cd "$tree" && "$exe" "${args[@]}" "$here/corpus/$t") >"$log" 2>&1 || status=$?
  local summary executions seeds
  summary=$(grep -E "^fuzz $t " "$log" | tail -n 1 || true)
  executions=$(sed -n 's/.* executions=\([0-9]*\) .*/\1/p' <<<"$summary")
  seeds=$(sed -n 's/.* seeds=\([0-9]*\) .*/\1/p' <<<"$summary")
  if ((status == 0)) && [[ -n $executions && -n $seeds ]] && ((executions > seeds)); then
    echo "$summary"
    return 0
  fi
  if ((status == 0)); then
    echo "fuzz: $t ran no mutated input (summary: ${summary:-none}); the end of $log:" >&2
  else
    echo "fuzz: $t failed (exit $status); the end of $log:" >&2
  fi
  tail -n 40 "$log" >&2
  return 1
}

case $mode in
  build) build ;;
  run)
    seconds=${3:-60}
    failed=0
    for t in "${targets[@]}"; do
      fuzz_one "$t" "$seconds" "$tree/corpus/$t" || failed=1
    done
    exit $failed
    ;;
  smoke)
    if grep -q '^TESSALY_FUZZ:BOOL=ON' "$tree/CMakeCache.txt" 2>/dev/null; then
      echo "fuzz: $tree is a libFuzzer tree; the smoke run is for an instrumented g++ tree" >&2
      exit 2
    fi
    seconds=${3:-2}
    echo "fuzz: smoke run, each target over its seeds and ${seconds} s of mutated inputs" \
      "(no coverage feedback; ./run fuzz fuzzes with it)"
    failed=0
    for t in "${targets[@]}"; do
      smoke_one "$t" "$seconds" || failed=1
    done
    exit $failed
    ;;
  *)
    echo "usage: fuzz/run.sh build|run|smoke <tree> [seconds]" >&2
    exit 2
    ;;
esac
