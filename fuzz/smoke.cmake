# The fuzz smoke run inside ctest (see fuzz/run.sh): fuzz_build builds the fuzz tree
# TESSALY_FUZZ_BUILD (clang 16, its own flags), fuzz_smoke runs each target over its committed
# seeds and a few seconds of fuzzing, and fails on any crash or broken invariant.
set(TESSALY_FUZZ_BUILD "" CACHE PATH "Build folder of the fuzz targets whose smoke run ctest runs")
if(NOT TESSALY_FUZZ_BUILD)
  return()
endif()
set(fuzz_log ${PROJECT_BINARY_DIR}/logs/build-fuzz.log)
add_test(NAME fuzz_build COMMAND bash -c "
  mkdir -p '${PROJECT_BINARY_DIR}/logs'
  bash '${PROJECT_SOURCE_DIR}/fuzz/run.sh' build '${TESSALY_FUZZ_BUILD}' >'${fuzz_log}' 2>&1 && exit 0
  echo 'building the fuzz tree failed; the end of ${fuzz_log}:' >&2
  tail -n 40 '${fuzz_log}' >&2
  exit 1")
set_tests_properties(fuzz_build PROPERTIES LABELS fuzz TIMEOUT 1800 COST 80000
  FIXTURES_SETUP fuzz_tree)
add_test(NAME fuzz_smoke COMMAND bash ${PROJECT_SOURCE_DIR}/fuzz/run.sh smoke ${TESSALY_FUZZ_BUILD})
set_tests_properties(fuzz_smoke PROPERTIES LABELS fuzz TIMEOUT 600 FIXTURES_REQUIRED fuzz_tree)
