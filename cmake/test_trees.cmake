# Instrumented trees, and the ctest fixtures that build further trees during the test run.
#
# `./run test` builds one tree, build-test: AddressSanitizer with LeakSanitizer and
# UndefinedBehaviorSanitizer (TESSALY_SANITIZE) at -O0 -g1, in which the unit, GUI, end-to-end
# and bundle suites all run against the instrumented programs. A tree that a suite needs besides
# it (the ThreadSanitizer tree of the concurrency tests; a clang tree of fuzz targets) is built by
# ctest itself as a fixture, beside the suites that leave the cores idle while they wait on
# servers:
#
#   tessaly_tree_fixture(<name> DIR <folder> TARGETS <target>... TEST_ARGS <ctest argument>...
#                        [CONFIGURE <cmake argument>...] [LABELS <label>...] [TIMEOUT <seconds>])
#
# adds two tests. `<name>_build` configures <folder> with the CONFIGURE arguments (plus this
# tree's generator, and its compiler launcher if it has one), then builds TARGETS; its output goes
# to logs/<name>.log in this tree, and the end of that log is shown when it fails. ctest starts it
# first (a large COST). `<name>_tests` then runs `ctest --test-dir <folder> TEST_ARGS`. Both carry
# the label <name> and the LABELS given. The ThreadSanitizer tree in CMakeLists.txt is one; a clang
# tree would pass its compilers, e.g. CONFIGURE -DCMAKE_CXX_COMPILER=clang++ ..., and its own
# TARGETS and TEST_ARGS (a label of its tests).
function(tessaly_tree_fixture name)
  cmake_parse_arguments(F "" "DIR;TIMEOUT" "TARGETS;TEST_ARGS;CONFIGURE;LABELS" ${ARGN})
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 1800)
  endif()
  set(configure -S "${PROJECT_SOURCE_DIR}" -B "${F_DIR}" -G "${CMAKE_GENERATOR}" ${F_CONFIGURE})
  foreach(lang CXX C)
    if(CMAKE_${lang}_COMPILER_LAUNCHER)
      list(APPEND configure "-DCMAKE_${lang}_COMPILER_LAUNCHER=${CMAKE_${lang}_COMPILER_LAUNCHER}")
    endif()
  endforeach()
  set(log ${PROJECT_BINARY_DIR}/logs/${name}.log)
  # bash -c <script> fixture <log> <folder> <target>... -- <cmake> <configure argument>...
  add_test(NAME ${name}_build COMMAND bash -c [=[
      log=$1 dir=$2 && shift 2 && mkdir -p "$(dirname "$log")" && : >"$log"
      targets=() && while [[ $1 != -- ]]; do targets+=("$1") && shift; done && shift
      if ! "$@" >>"$log" 2>&1 || ! "$1" --build "$dir" -j2 --target "${targets[@]}" >>"$log" 2>&1; then
        echo "building $dir failed; the end of $log:" >&2
        tail -n 40 "$log" >&2
        exit 1
      fi]=] fixture "${log}" "${F_DIR}" ${F_TARGETS} -- "${CMAKE_COMMAND}" ${configure})
  set_tests_properties(${name}_build PROPERTIES LABELS "${name};${F_LABELS}" TIMEOUT ${F_TIMEOUT}
    COST 100000 FIXTURES_SETUP ${name}_tree)
  add_test(NAME ${name}_tests
    COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${F_DIR} --output-on-failure ${F_TEST_ARGS})
  set_tests_properties(${name}_tests PROPERTIES LABELS "${name};${F_LABELS}" TIMEOUT ${F_TIMEOUT}
    COST 90000 FIXTURES_REQUIRED ${name}_tree)
endfunction()

# tessaly_sanitizer_defaults(<executable> [REPORTS]) compiles cmake/sanitizer_defaults.cpp into an
# executable of an instrumented tree, and does nothing in other trees. REPORTS marks a program
# that suites start (tessaly, ma3sim, ...): its reports go to sanitizer-reports/ in the tree.
if(TESSALY_SANITIZE OR TESSALY_TSAN)
  set(TESSALY_SANITIZER_REPORTS_DIR ${PROJECT_BINARY_DIR}/sanitizer-reports)
  foreach(kind stderr reports)
    add_library(tessaly_sanitizer_${kind} OBJECT ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
    target_compile_definitions(tessaly_sanitizer_${kind} PRIVATE
      TESSALY_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/lsan.supp"
      TESSALY_TSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
  endforeach()
  target_compile_definitions(tessaly_sanitizer_reports PRIVATE
    TESSALY_SANITIZER_REPORTS="${TESSALY_SANITIZER_REPORTS_DIR}")
endif()
function(tessaly_sanitizer_defaults target)
  if(NOT TARGET tessaly_sanitizer_stderr)
    return()
  endif()
  set(kind stderr)
  if("REPORTS" IN_LIST ARGN)
    set(kind reports)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:tessaly_sanitizer_${kind}>)
endfunction()

# In an instrumented tree, `sanitizer_reports_clear` empties sanitizer-reports/ before the suites
# that start programs, and `sanitizer_reports` fails after them when any report was written, and
# shows the reports. tessaly_checks_sanitizer_reports(<test>...) puts tests (of the calling
# folder) between the two.
if(TESSALY_TESTS AND TESSALY_SANITIZE)
  add_test(NAME sanitizer_reports_clear COMMAND bash -c
    "rm -rf '${TESSALY_SANITIZER_REPORTS_DIR}' && mkdir -p '${TESSALY_SANITIZER_REPORTS_DIR}'")
  # A file without a finding (a runtime's notice, such as a thread it could not stop while
  # checking for leaks) is shown but fails nothing.
  add_test(NAME sanitizer_reports COMMAND bash -c [=[
      shopt -s nullglob && files=("$1"/*) && findings=()
      for f in ${files[@]+"${files[@]}"}; do
        if grep -q -E 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$f"; then findings+=("$f")
        else echo "notice in $f:" && cat "$f"; fi
      done
      ((${#findings[@]} == 0)) && exit 0
      echo "the programs under test reported ${#findings[@]} sanitizer finding(s) in $1:" >&2
      for f in "${findings[@]}"; do echo "==== $f" >&2 && head -n 80 "$f" >&2; done
      exit 1]=] check "${TESSALY_SANITIZER_REPORTS_DIR}")
  set_tests_properties(sanitizer_reports_clear PROPERTIES LABELS sanitizer
    FIXTURES_SETUP sanitizer_reports)
  set_tests_properties(sanitizer_reports PROPERTIES LABELS sanitizer
    FIXTURES_CLEANUP sanitizer_reports)
endif()
function(tessaly_checks_sanitizer_reports)
  if(TESSALY_TESTS AND TESSALY_SANITIZE)
    set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED sanitizer_reports)
  endif()
endfunction()
