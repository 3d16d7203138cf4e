# The fuzz smoke run inside ctest of an instrumented g++ tree (TESSALY_SANITIZE, with tests; this
# file is included where the tree's suites are added): the fuzz targets are built here with the
# smoke driver against this tree's libraries, and the test fuzz_smoke runs each over its committed
# seeds and a few seconds of mutated inputs (no coverage feedback; see fuzz/README.md). It fails on
# any crash, sanitizer report, leak or broken invariant, and on a seed folder missing or empty.
# Real fuzzing with coverage feedback is the clang fuzz tree's (`./run fuzz`, flags.cmake).
option(TESSALY_FUZZ_SMOKE "Build the fuzz targets with the smoke driver in an instrumented tree" ON)
if(TESSALY_SANITIZE AND TESSALY_FUZZ_SMOKE AND NOT TESSALY_FUZZ)
  add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_BINARY_DIR}/fuzz)
endif()
