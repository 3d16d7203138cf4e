// The smoke driver: the main of the fuzz targets in an instrumented g++ tree, where there is no
// libFuzzer. It runs a target's LLVMFuzzerTestOneInput over every seed, then over inputs mutated
// from the seeds for a given time. It has no coverage feedback: mutants are made blindly from the
// seeds and never kept, so it finds what lies a few mutations from a seed; real fuzzing is
// `./run fuzz` (libFuzzer, clang).
//
//   fuzz_<target> [-option=value ...] <file or folder>...
//
// A folder is a seed folder: every file in it is a seed, and a missing or empty one is an error.
// Files alone, without -seconds or -runs, are run once each (replaying a reproducer, as libFuzzer
// does). Options:
//   -seconds=N      mutate for N seconds after the seeds (default 0)
//   -runs=N         stop after N mutated inputs (default: no limit; with -seed, a run repeats)
//   -seed=N         the mutation PRNG's seed (default: from the clock); the summary prints it
//   -dict=FILE      tokens to insert or write over (libFuzzer's dictionary format)
//   -max_len=N      the largest mutated input (default: the largest seed, at least 4096)
//   -timeout=N      an input running longer than N seconds is a failure (default 30; 0: none)
//   -detect_leaks=0 no leak check after each input (it runs when the input's allocations and
//                   frees do not balance, as libFuzzer's does)
//   -crashes=DIR    where failing inputs are written (default: the current folder)
//
// A failure (a sanitizer's report, a leak, an abort such as fuzz::Check's, a fatal signal, a
// time-out) names the failing seed, or writes the mutated input to DIR/<target>-<hash of the
// input> and prints that path and the PRNG seed; either way it prints the command that replays
// it, and ends the process with a non-zero status. At the end one line is printed:
//   fuzz <target> executions=<n> seeds=<n> seconds=<s> seed=<n>
//
// It keeps to the C library and a few light standard headers: it is compiled in every
// instrumented tree, and <filesystem>, <random> or <chrono> would cost more than the rest of it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
__attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// The sanitizers' interface, weak so that the driver also links without them.
__attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
__attribute__((weak)) int __lsan_do_recoverable_leak_check();
}

namespace {

using Bytes = std::vector<uint8_t>;

struct Options {
  double seconds = 0;
  uint64_t runs = 0;  // 0: no limit
  bool seedGiven = false;
  uint64_t seed = 0;
  std::string dict;
  size_t maxLen = 0;  // 0: from the seeds
  unsigned timeout = 30;
  bool detectLeaks = true;
  std::string crashes = ".";
  std::vector<std::string> paths;
};

// What a failure report needs, set before each input (read from signal handlers).
struct Current {
  const uint8_t* data = nullptr;
  size_t size = 0;
  const char* origin = "";  // the seed's path, or "" for a mutated input
  uint64_t execution = 0;
};
Current g_current;
std::string g_target;
std::string g_self;
std::string g_crashes;
uint64_t g_seed = 0;
std::atomic<bool> g_reported{false};
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_mallocs{0}, g_frees{0};

void writeAll(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Says which input failed and how to replay it, once per process: a seed by its path, a mutated
// input after writing it to the crashes folder. Called from signal handlers and the sanitizers'
// death callback, so it sticks to system calls and formatting into fixed buffers.
void reportFailure(const char* what) {
  if (g_reported.exchange(true)) return;
  static char text[12288];
  const unsigned long long execution = g_current.execution, seed = g_seed;
  if (execution == 0) {  // before the first input or after the last, e.g. at exit
    std::snprintf(text, sizeof text, "fuzz: %s failed (%s) outside any input (PRNG seed %llu)\n",
                  g_target.c_str(), what, seed);
    writeAll(STDERR_FILENO, text);
    return;
  }
  if (*g_current.origin != '\0') {
    std::snprintf(text, sizeof text,
                  "fuzz: %s failed (%s) on execution %llu, the file %s\nfuzz: replay: %s %s\n",
                  g_target.c_str(), what, execution, g_current.origin, g_self.c_str(),
                  g_current.origin);
    writeAll(STDERR_FILENO, text);
    return;
  }
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the input
  for (size_t i = 0; i < g_current.size; ++i) hash = (hash ^ g_current.data[i]) * 1099511628211ull;
  static char path[4096];
  std::snprintf(path, sizeof path, "%s/%s-%016llx", g_crashes.c_str(), g_target.c_str(),
                static_cast<unsigned long long>(hash));
  bool saved = false;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    size_t off = 0;
    while (off < g_current.size) {
      ssize_t n = ::write(fd, g_current.data + off, g_current.size - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    saved = ::close(fd) == 0 && off == g_current.size;
  }
  std::snprintf(text, sizeof text,
                "fuzz: %s failed (%s) on execution %llu, a mutated input (PRNG seed %llu)\n"
                "fuzz: %s %s (%zu bytes)\nfuzz: replay: %s %s\n",
                g_target.c_str(), what, execution, seed,
                saved ? "the input is saved in" : "could NOT save the input to", path,
                g_current.size, g_self.c_str(), path);
  writeAll(STDERR_FILENO, text);
}

void onSanitizerDeath() { reportFailure("a sanitizer's report above"); }

void onSignal(int sig) {
  if (sig == SIGALRM) {
    reportFailure("time-out");
    ::_exit(70);
  }
  reportFailure(sig == SIGABRT ? "abort, e.g. a broken invariant above" : strsignal(sig));
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void countMalloc(const volatile void*, size_t) {
  if (g_counting.load(std::memory_order_relaxed)) g_mallocs.fetch_add(1, std::memory_order_relaxed);
}
void countFree(const volatile void* p) {
  if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
    g_frees.fetch_add(1, std::memory_order_relaxed);
  }
}

// Death callbacks go to every sanitizer runtime loaded: with g++, UndefinedBehaviorSanitizer's
// runtime is a library of its own beside AddressSanitizer's, with its own callback.
void installFailureHandlers() {
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(onSanitizerDeath);
  if (void* ubsan = ::dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY)) {
    auto set =
        reinterpret_cast<void (*)(void (*)())>(::dlsym(ubsan, "__sanitizer_set_death_callback"));
    if (set != nullptr) set(onSanitizerDeath);
  }
  // Signals a sanitizer handles already (it reports, then calls the death callback) keep its
  // handler.
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "%s: %s\n"
               "usage: %s [-seconds=N] [-runs=N] [-seed=N] [-dict=FILE] [-max_len=N] "
               "[-timeout=N] [-detect_leaks=0|1] [-crashes=DIR] <file or seed folder>...\n"
               "Runs every file once, then (with -seconds or -runs) inputs mutated from them, "
               "without coverage feedback.\n",
               g_self.c_str(), problem.c_str(), g_self.c_str());
  std::exit(2);
}

uint64_t number(std::string_view name, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || value[0] == '-') {
    usage("-" + std::string(name) + " needs a whole number, not \"" + value + "\"");
  }
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') {
      o.paths.push_back(arg);
      continue;
    }
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) usage("unknown option " + arg);
    const std::string name = arg.substr(1, eq - 1), value = arg.substr(eq + 1);
    if (name == "seconds") {
      char* end = nullptr;
      o.seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(o.seconds >= 0)) {
        usage("-seconds needs a number of seconds, not \"" + value + "\"");
      }
    } else if (name == "runs") {
      o.runs = number(name, value);
    } else if (name == "seed") {
      o.seed = number(name, value);
      o.seedGiven = true;
    } else if (name == "dict") {
      o.dict = value;
    } else if (name == "max_len") {
      o.maxLen = number(name, value);
    } else if (name == "timeout") {
      o.timeout = static_cast<unsigned>(number(name, value));
    } else if (name == "detect_leaks") {
      o.detectLeaks = number(name, value) != 0;
    } else if (name == "crashes") {
      o.crashes = value;
    } else {
      usage("unknown option " + arg);
    }
  }
  if (o.paths.empty()) usage("no input file or seed folder given");
  return o;
}

struct Seed {
  std::string path;
  Bytes bytes;
};

// The file's bytes; false (errno set) when it cannot be read.
bool readFile(const std::string& path, Bytes* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  uint8_t buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out->insert(out->end(), buf, buf + n);
  const int err = errno;
  ::close(fd);
  errno = err;
  return n == 0;
}

Bytes readOrExit(const std::string& path) {
  Bytes b;
  if (!readFile(path, &b)) {
    std::fprintf(stderr, "fuzz: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  return b;
}

// Every file named, and every file of every folder named (in name order). A missing path or a
// folder without files ends the process with a message.
std::vector<Seed> loadSeeds(const std::vector<std::string>& paths, bool* anyFolder) {
  std::vector<Seed> seeds;
  *anyFolder = false;
  for (const std::string& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      std::fprintf(stderr, "fuzz: no such file or seed folder: %s\n", p.c_str());
      std::exit(1);
    }
    if (!S_ISDIR(st.st_mode)) {
      seeds.push_back({p, readOrExit(p)});
      continue;
    }
    *anyFolder = true;
    DIR* dir = ::opendir(p.c_str());
    if (dir == nullptr) {
      std::fprintf(stderr, "fuzz: cannot list the seed folder %s: %s\n", p.c_str(),
                   std::strerror(errno));
      std::exit(1);
    }
    std::vector<std::string> files;
    while (const dirent* e = ::readdir(dir)) {
      const std::string f = p + "/" + e->d_name;
      if (::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(f);
    }
    ::closedir(dir);
    if (files.empty()) {
      std::fprintf(stderr, "fuzz: the seed folder %s holds no file\n", p.c_str());
      std::exit(1);
    }
    std::sort(files.begin(), files.end());
    for (std::string& f : files) seeds.push_back({f, readOrExit(f)});
  }
  return seeds;
}

// Makes the folder and its parents; false (errno set) when it cannot.
bool makeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

double now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// libFuzzer's dictionary format: one token a line, `"text"` or `name="text"`, with \\, \" and
// \xHH escapes; blank lines and lines starting with # are skipped.
std::vector<Bytes> loadDict(const std::string& path) {
  const Bytes file = readOrExit(path);
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  std::vector<Bytes> tokens;
  size_t next = 0;
  for (int n = 1; next < text.size(); ++n) {
    const size_t end = std::min(text.find('\n', next), text.size());
    const std::string line(text.substr(next, end - next));
    next = end + 1;
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t open = line.find('"'), close = line.rfind('"');
    if (open == std::string::npos || close <= open) {
      std::fprintf(stderr, "fuzz: %s:%d: a token is a quoted text\n", path.c_str(), n);
      std::exit(1);
    }
    Bytes token;
    for (size_t i = open + 1; i < close; ++i) {
      if (line[i] != '\\') {
        token.push_back(static_cast<uint8_t>(line[i]));
      } else if (i + 1 < close && (line[i + 1] == '\\' || line[i + 1] == '"')) {
        token.push_back(static_cast<uint8_t>(line[++i]));
      } else if (i + 3 < close && line[i + 1] == 'x' &&
                 std::isxdigit(static_cast<unsigned char>(line[i + 2])) &&
                 std::isxdigit(static_cast<unsigned char>(line[i + 3]))) {
        token.push_back(static_cast<uint8_t>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
        i += 3;
      } else {
        std::fprintf(stderr, "fuzz: %s:%d: unknown escape in a token\n", path.c_str(), n);
        std::exit(1);
      }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

// Makes inputs from the seeds: one to five stacked edits of a seed picked at random.
class Mutator {
 public:
  Mutator(uint64_t seed, const std::vector<Seed>& seeds, std::vector<Bytes> dict, size_t maxLen)
      : state_(seed), seeds_(seeds), dict_(std::move(dict)), maxLen_(maxLen) {}

  Bytes Next() {
    Bytes b = seeds_[below(seeds_.size())].bytes;
    for (size_t edits = 1 + below(5); edits > 0; --edits) edit(b);
    if (b.size() > maxLen_) b.resize(maxLen_);
    return b;
  }

 private:
  // splitmix64: small, and the same sequence for a seed on every platform.
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }

  uint8_t byte() {
    static constexpr uint8_t kInteresting[] = {0,    1,   0x7f, 0x80, 0xff, '\n', '\r', '\t',
                                               '\\', '"', '{',  '}',  '[',  ']',  ':',  ',',
                                               '0',  '9', '-',  ' ',  '<',  '>',  ';',  0xc3};
    return below(2) ? static_cast<uint8_t>(next()) : kInteresting[below(sizeof kInteresting)];
  }

  // A range [at, at + len) of b of at most max bytes (b not empty).
  std::pair<size_t, size_t> range(const Bytes& b, size_t max) {
    const size_t at = below(b.size());
    return {at, 1 + below(std::min(max, b.size() - at))};
  }

  void edit(Bytes& b) {
    switch (below(b.empty() ? 2 : 8)) {
      case 0: {  // insert a few bytes, or one byte repeated
        const size_t at = below(b.size() + 1), n = 1 + below(8);
        Bytes ins(n);
        const bool same = below(2);
        const uint8_t fill = byte();
        for (uint8_t& c : ins) c = same ? fill : byte();
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), ins.begin(), ins.end());
        break;
      }
      case 1: {  // splice: the front of this input, the back of another seed
        const Bytes& other = seeds_[below(seeds_.size())].bytes;
        const size_t cut = below(b.size() + 1), from = below(other.size() + 1);
        b.resize(cut);
        b.insert(b.end(), other.begin() + static_cast<ptrdiff_t>(from), other.end());
        break;
      }
      case 2:  // flip one bit
        b[below(b.size())] ^= static_cast<uint8_t>(1u << below(8));
        break;
      case 3:  // set a byte
        b[below(b.size())] = byte();
        break;
      case 4: {  // delete a range
        auto [at, len] = range(b, 32);
        b.erase(b.begin() + static_cast<ptrdiff_t>(at),
                b.begin() + static_cast<ptrdiff_t>(at + len));
        break;
      }
      case 5: {  // duplicate a range elsewhere
        auto [at, len] = range(b, 64);
        const Bytes copy(b.begin() + static_cast<ptrdiff_t>(at),
                         b.begin() + static_cast<ptrdiff_t>(at + len));
        b.insert(b.begin() + static_cast<ptrdiff_t>(below(b.size() + 1)), copy.begin(), copy.end());
        break;
      }
      default: {  // a dictionary token, inserted or written over (else a byte set)
        if (dict_.empty()) {
          b[below(b.size())] = byte();
          break;
        }
        const Bytes& token = dict_[below(dict_.size())];
        const size_t at = below(b.size() + 1);
        if (below(2) || at + token.size() > b.size()) {
          b.insert(b.begin() + static_cast<ptrdiff_t>(at), token.begin(), token.end());
        } else {
          std::copy(token.begin(), token.end(), b.begin() + static_cast<ptrdiff_t>(at));
        }
        break;
      }
    }
  }

  uint64_t state_;
  const std::vector<Seed>& seeds_;
  std::vector<Bytes> dict_;
  size_t maxLen_;
};

// Runs one input from a buffer of exactly its size, so that reading past it is caught.
void runOne(const Bytes& input, const char* origin, uint64_t execution, const Options& o) {
  uint8_t* buf = new uint8_t[input.size()];
  std::copy(input.begin(), input.end(), buf);
  g_current = {buf, input.size(), origin, execution};
  const bool leaks = o.detectLeaks && __lsan_do_recoverable_leak_check != nullptr;
  if (leaks) {
    g_mallocs = 0;
    g_frees = 0;
    g_counting = true;
  }
  if (o.timeout > 0) ::alarm(o.timeout);
  LLVMFuzzerTestOneInput(buf, input.size());
  if (o.timeout > 0) ::alarm(0);
  if (leaks) {
    g_counting = false;
    if (g_mallocs != g_frees && __lsan_do_recoverable_leak_check() != 0) {
      reportFailure("a leak, reported above");
      ::_exit(71);
    }
  }
  g_current = {};
  delete[] buf;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  g_target = g_self.substr(g_self.rfind('/') + 1);
  if (g_target.starts_with("fuzz_")) g_target.erase(0, 5);
  const Options o = parse(argc, argv);

  bool anyFolder = false;
  const std::vector<Seed> seeds = loadSeeds(o.paths, &anyFolder);
  if (!makeFolders(o.crashes)) {
    std::fprintf(stderr, "fuzz: cannot make the crashes folder %s: %s\n", o.crashes.c_str(),
                 std::strerror(errno));
    return 1;
  }
  g_crashes = o.crashes;
  if (o.seedGiven) {
    g_seed = o.seed;
  } else {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    g_seed = (static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec)) ^
             static_cast<uint64_t>(::getpid());
  }
  const std::vector<Bytes> dict = o.dict.empty() ? std::vector<Bytes>{} : loadDict(o.dict);
  size_t maxLen = o.maxLen;
  if (maxLen == 0) {
    maxLen = 4096;
    for (const Seed& s : seeds) maxLen = std::max(maxLen, s.bytes.size());
  }

  installFailureHandlers();
  if (o.detectLeaks && __sanitizer_install_malloc_and_free_hooks != nullptr) {
    __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree);
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  const double start = now();
  uint64_t executions = 0;
  for (const Seed& s : seeds) runOne(s.bytes, s.path.c_str(), ++executions, o);

  if (o.seconds > 0 || o.runs > 0) {
    Mutator m(g_seed, seeds, dict, maxLen);
    const double until = now() + o.seconds;
    for (uint64_t runs = 0; o.runs == 0 || runs < o.runs; ++runs) {
      if (o.seconds > 0 && runs > 0 && now() >= until) break;
      runOne(m.Next(), "", ++executions, o);
    }
  } else if (!anyFolder) {
    std::printf("fuzz: %s ran %zu input(s) without failure\n", g_target.c_str(), seeds.size());
    return 0;
  }
  std::printf(
      "fuzz %-12s executions=%llu seeds=%zu seconds=%.1f seed=%llu (no coverage feedback)\n",
      g_target.c_str(), static_cast<unsigned long long>(executions), seeds.size(), now() - start,
      static_cast<unsigned long long>(g_seed));
  return 0;
}
