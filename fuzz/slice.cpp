// Export slicing: parseRowRange with sliceExport over arbitrary text, and readExport over the same
// bytes written to a file in the exports folder (now and then over a megabyte, so that the file
// is read in several pieces).
//
// Invariants: a range lies inside the file; the listing is exactly what a plain line-by-line
// reference with the same pattern gives (numbers, texts, match count, budget); reading the file
// in pieces gives what slicing its whole text gives.
#include <re2/re2.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "data_provider.h"
#include "exports/exports.h"
#include "fuzz_support.h"

using namespace tessaly;
using namespace tessaly::exports;

namespace {

struct Reference {
  std::string listing;
  int64_t matches = 0;
  bool stopped = false;
};

std::vector<std::string_view> splitLines(std::string_view content) {
  while (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  std::vector<std::string_view> out;  // an empty text is one empty line
  size_t pos = 0;
  for (;;) {
    size_t nl = content.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.push_back(content.substr(pos));
      return out;
    }
    out.push_back(content.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

Reference slice(const std::vector<std::string_view>& lines, int64_t first, int64_t last,
                const RE2* re, int64_t budget) {
  Reference r;
  for (int64_t n = first; n <= last; ++n) {
    std::string_view text = lines[static_cast<size_t>(n - 1)];
    if (re != nullptr && !RE2::PartialMatch(text, *re)) continue;
    ++r.matches;
    if (r.stopped) continue;
    if (static_cast<int64_t>(r.listing.size()) >= budget) {
      r.stopped = true;
      continue;
    }
    std::string number = std::to_string(n);
    r.listing += std::string(number.size() < 6 ? 6 - number.size() : 0, ' ') + number + "  ";
    r.listing.append(text);
    r.listing += '\n';
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool env = [] {
    setenv("MA3_SHARED_DIR", (fuzz::TempDir() / "shared").c_str(), 1);
    return true;
  }();
  (void)env;
  fuzz::DataProvider in(data, size);
  const uint8_t flags = in.ConsumeIntegral<uint8_t>();
  const int64_t budget = in.ConsumeIntegralInRange<int64_t>(-1, 1 << 14);
  const std::string rows = in.ConsumeRandomLengthString(24);
  const std::string pattern = in.ConsumeRandomLengthString(24);
  std::string content = in.ConsumeRemainingBytesAsString();
  if ((flags & 0x0f) == 0 && !content.empty()) {
    const std::string unit = content;
    while (content.size() < (1u << 20) + 4096) content += unit;
  }

  const std::vector<std::string_view> lines = splitLines(content);
  const int64_t n = static_cast<int64_t>(lines.size());
  core::Result<std::pair<int64_t, int64_t>> range = parseRowRange(rows, n);
  if (range) {
    fuzz::Check(1 <= range->first && range->first <= range->second && range->second <= n,
                "a range lies inside the file");
  }

  core::Result<std::string> whole = sliceExport("f.txt", content, rows, pattern, budget);

  RE2::Options opts;
  opts.set_log_errors(false);
  std::unique_ptr<RE2> re;
  if (!pattern.empty()) re = std::make_unique<RE2>("(?i)" + pattern, opts);
  if (re && !re->ok()) fuzz::Check(!whole.has_value(), "a pattern RE2 refuses fails");
  // The reference takes RE2 line by line: only over small texts, so that fuzzing stays fast.
  if (whole && !rows.empty() && content.size() <= 1 << 16) {
    fuzz::Check(range.has_value(), "a slice succeeds only over a range that selects lines");
    const Reference ref = slice(lines, range->first, range->second, re.get(), budget);
    const size_t gap = whole->find("\n\n");
    fuzz::Check(gap != std::string::npos, "the listing follows a header");
    const std::string_view after = std::string_view(*whole).substr(gap + 2);
    if (ref.matches == 0) {
      fuzz::Check(after == "(no matching lines)", "no matching lines is said");
    } else {
      fuzz::Check(after.starts_with(ref.listing), "the listing is the reference's");
      fuzz::Check(ref.stopped == (after.size() > ref.listing.size()),
                  "the listing stops at the budget exactly when the reference does");
    }
    if (re) {
      const std::string count = ": " + std::to_string(ref.matches) + "\n\n";
      fuzz::Check(std::string_view(*whole).substr(0, gap + 2).ends_with(count),
                  "the header counts every matching line of the range");
    }
  }

  static const std::string dir = exportsDir();
  static const bool made = [] {
    std::filesystem::create_directories(dir);
    return true;
  }();
  (void)made;
  {
    std::ofstream f(dir + "/f.txt", std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  core::Result<std::string> read = readExport("f.txt", rows, pattern, budget);
  fuzz::Check(read.has_value() == whole.has_value(), "reading the file succeeds as slicing does");
  if (read) {
    fuzz::Check(*read == *whole, "reading the file in pieces gives the slice of its text");
  } else {
    fuzz::Check(read.error().Message() == whole.error().Message(), "and fails the same way");
  }
  return 0;
}
