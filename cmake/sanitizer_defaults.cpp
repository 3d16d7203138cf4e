// The sanitizer settings compiled into every executable of an instrumented tree, so that they hold
// however the executable is started: by ctest, by a test harness that builds a clean environment
// for the program under test, or by another of our programs. The ASAN_OPTIONS, UBSAN_OPTIONS,
// LSAN_OPTIONS and TSAN_OPTIONS variables still override them one by one.
//
// Contract:
//  - Every finding ends the process with a non-zero status (UndefinedBehaviorSanitizer does not
//    recover, ThreadSanitizer halts on the first race) and leaks are checked at exit.
//  - TESSALY_SANITIZER_REPORTS (programs that the end-to-end, bundle and tray suites start): the
//    report goes to <that folder>/<sanitizer>.<pid> instead of standard error, where the test
//    that starts the program may never look; the tree's `sanitizer_reports` test fails on any file
//    there. Unit test executables report on standard error, which ctest shows.
//  - TESSALY_LSAN_SUPPRESSIONS / TESSALY_TSAN_SUPPRESSIONS: committed files that name third-party
//    leaks and races only.
// CMake defines the three macros (cmake/test_trees.cmake).

#ifdef TESSALY_SANITIZER_REPORTS
#define TESSALY_REPORT_TO(name) ":log_path=" TESSALY_SANITIZER_REPORTS "/" name
#else
#define TESSALY_REPORT_TO(name) ""
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:halt_on_error=1" TESSALY_REPORT_TO("asan");
}
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1" TESSALY_REPORT_TO("ubsan");
}
extern "C" const char* __lsan_default_options() {
  return "suppressions=" TESSALY_LSAN_SUPPRESSIONS;
}

#ifdef TESSALY_SANITIZER_REPORTS
#include <dlfcn.h>

// With g++, UndefinedBehaviorSanitizer's runtime is a library of its own beside AddressSanitizer's
// and, loaded that way, takes no report path from its options: it is given one here, before main.
__attribute__((constructor)) static void tessaly_ubsan_report_path() {
  if (void* ubsan = dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY)) {
    if (auto set =
            reinterpret_cast<void (*)(const char*)>(dlsym(ubsan, "__sanitizer_set_report_path"))) {
      set(TESSALY_SANITIZER_REPORTS "/ubsan");
    }
  }
}
#endif
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" TESSALY_TSAN_SUPPRESSIONS;
}
#endif
