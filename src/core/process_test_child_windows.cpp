// The program that process_windows_test.cpp runs: prints each argument as "[arg]" on standard
// output, "err" on standard error, and how many bytes standard input held as "stdin=<n>", then
// exits with the status given by --exit <n>. With --flood <n> it instead writes n lines of 40
// characters and a line feed to each stream.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  // Bytes as written, as the runner collects them: no carriage returns added.
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  if (argc == 3 && std::strcmp(argv[1], "--flood") == 0) {
    const int n = std::atoi(argv[2]);
    for (int i = 0; i < n; ++i) {
      std::fputs("0123456789012345678901234567890123456789\n", stdout);
      std::fputs("abcdefghijabcdefghijabcdefghijabcdefghij\n", stderr);
    }
    return 0;
  }
  int status = 0;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
      status = std::atoi(argv[++i]);
      continue;
    }
    out += "[" + std::string(argv[i]) + "]";
  }
  size_t in = 0;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, stdin)) in += n;
  std::printf("%s stdin=%zu", out.c_str(), in);
  std::fputs("err", stderr);
  return status;
}
