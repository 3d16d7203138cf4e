# Compiler flags of the fuzz tree (TESSALY_FUZZ=ON, configured by `./run fuzz` with clang): every
# library the targets link is instrumented for libFuzzer's coverage feedback and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer; the targets themselves link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TESSALY_FUZZ needs clang (libFuzzer): configure with CXX=clang++-16 CC=clang-16")
endif()
set(TESSALY_TESTS OFF CACHE BOOL "" FORCE)
set(TESSALY_APP OFF CACHE BOOL "" FORCE)
set(TESSALY_PCH OFF CACHE BOOL "" FORCE)
set(CMAKE_BUILD_TYPE RelWithDebInfo)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1")
# libstdc++ 12's <expected> is only declared when __cpp_concepts says C++20 concepts in full,
# which clang before 17 reports one revision lower although it compiles the header.
add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
                    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
