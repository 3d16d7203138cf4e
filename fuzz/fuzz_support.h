// What the fuzz targets share: a private temporary folder per process and a check that stops the
// run with a message when an invariant does not hold (the driver, libFuzzer or the smoke driver,
// then saves the input).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::fuzz {

// Fails the run with the message when cond is false.
inline void Check(bool cond, std::string_view what) {
  if (cond) return;
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// A folder of its own for this process under $TMPDIR (or /tmp), made on first use and removed at
// exit.
inline const std::filesystem::path& TempDir() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tessaly-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string removeAtExit = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace tessaly::fuzz
