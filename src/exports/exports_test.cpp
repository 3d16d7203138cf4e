/*
 * Checks how export files are written, listed, sliced and read back, along with the literal
 * prefilter and line feed counter that pattern searches use. Most readers return a result, which
 * small helpers flatten to text plus an error flag so that success and failure compare the same
 * way. Tests that touch the disk share a fixture giving each one its own shared directory, and
 * they write their input there before reading. The larger tests don't hard-code results: they
 * compare with a slower, simpler computation of the same answer, such as matching line by line or
 * encoding the full JSON first.
 */
#include "exports/exports.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#ifdef _WIN32
#include <sys/utime.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/testing.h"
#include "core/testing_links.h"
#include "exports/grepfilter.h"

namespace tessaly::exports {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// A text result as the user sees it: the text, or the error's message flagged.
struct Shown {
  std::string text;
  // Kept apart from the text because an expected message alone would not show whether it came back
  // as an error or as a normal listing.
  bool isError = false;
};

// The value and the error are each read only on the branch where the result holds them.
Shown shown(const core::Result<std::string>& r) {
  return r ? Shown{*r, false} : Shown{r.error().Message(), true};
}

Shown sliceShown(std::string_view name, std::string_view content, std::string_view rows,
                 std::string_view pattern, int64_t budget) {
  return shown(sliceExport(name, content, rows, pattern, budget));
}

Shown readShown(const std::string& filename, const std::string& rows, const std::string& pattern,
                int64_t budget) {
  return shown(readExport(filename, rows, pattern, budget));
}

Shown readXMLShown(const std::string& filename, const std::string& path, int64_t budget) {
  return shown(readXMLFile(filename, path, budget));
}

// Points the shared directory at a fresh folder; exports live in its "exports" folder.
class ExportsTest : public ::testing::Test {
 protected:
  // The exports folder is looked up on every call, so changing the variable here is enough to
  // redirect the code under test; the last argument 1 replaces the value left by an earlier test.
  // Nothing is created below the temporary folder yet, so a test starts with no exports folder
  // until it calls put or MkdirAll.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    shared_ = tmp_ / "shared";
    setenv("MA3_SHARED_DIR", shared_.c_str(), 1);
  }

  std::string dir() const { return shared_ + "/exports"; }
  // A failed ASSERT returns from this helper only: the test is marked failed but runs on after the
  // call.
  void put(const std::string& name, const std::string& content) {
    ASSERT_TRUE(writeExport(name, content).has_value());
  }

  core::testing::TempDir tmp_;
  // Plain path text set by SetUp; dir() is derived from it, so both stay below the temporary
  // folder.
  std::string shared_;
};

// Replacement works on bytes and on whole runs: the two UTF-8 bytes of é become one "_", so "Séq
// 1/2" gives "S_q_1_2". Dots are kept, which turns "../../etc" into ".._.._etc", a name without a
// slash. "!!! " shrinks to a single "_", which is then stripped at the end, leaving the fallback
// "object".
TEST(Slug, KeepsSafeCharactersOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Sequence 1", "Sequence_1"}, {"!!! ", "object"},     {"", "object"},
      {"__a b__", "a_b"},           {"Séq 1/2", "S_q_1_2"}, {"a..b-c_d", "a..b-c_d"},
      {"../../etc", ".._.._etc"},   {"a\\b", "a_b"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug(c.in), c.want) << c.in;
}

// The first content is longer than the second, so writing over the old bytes in place without
// truncating would leave a visible tail.
TEST_F(ExportsTest, WriteExportCreatesFolderAndReplacesWhole) {
  put("patch.csv", "old content that is longer");
  put("patch.csv", "new");
  EXPECT_EQ(*core::ReadFile(dir() + "/patch.csv"), "new");
#ifndef _WIN32  // Windows has no permission bits
  struct stat st;
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir() + "/patch.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

// The rename acts on the name in the folder, so the link itself is replaced and its target keeps
// its content.
TEST_F(ExportsTest, WriteExportReplacesALinkInsteadOfWritingThroughIt) {
  const std::string outside = tmp_ / "outside.txt";
  ASSERT_TRUE(core::WriteFileAtomic(outside, "keep").has_value());
  ASSERT_TRUE(core::MkdirAll(dir()).has_value());
  // Creating links can be refused by the system, in which case there is nothing to test here.
  if (!core::testing::MakeLink(outside, dir() + "/show.md"))
    GTEST_SKIP() << core::testing::kNoLinks;
  put("show.md", "# Show Overview\n");
  EXPECT_EQ(*core::ReadFile(outside), "keep");
#ifdef _WIN32
  EXPECT_EQ(
      ::GetFileAttributesW(fs::path(dir() + "/show.md").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
      0u);
#else
  EXPECT_FALSE(fs::is_symlink(dir() + "/show.md"));
#endif
}

// The name is judged by its text before the file system is asked: "sub/a.md" gets the message
// about names although no folder "sub" exists. The last name is built with an explicit length of 7
// because a plain literal would end at the NUL; a C call given that name would see just "a.md",
// which does exist.
TEST_F(ExportsTest, PathsAndMissingFilesAreRefused) {
  const std::string outside = tmp_ / "secret.md";
  ASSERT_TRUE(core::WriteFileAtomic(outside, "secret").has_value());
  put("a.md", "a");
  for (const std::string& name :
       std::vector<std::string>{"../secret.md", "sub/a.md", "..\\secret.md", "/etc/passwd", "..",
                                ".", std::string("a.md\0/x", 7)}) {
    Shown r = readShown(name, "", "", 50000);
    EXPECT_TRUE(r.isError) << name;
    EXPECT_EQ(r.text, "filename must be a file in the exports folder, not a path.") << name;
  }
  // The folder exists by now, so this is the missing file itself, reported with its full path.
  Shown missing = readShown("nope.md", "", "", 50000);
  EXPECT_TRUE(missing.isError);
  EXPECT_EQ(missing.text, "open " + dir() + "/nope.md: no such file or directory");

  ASSERT_TRUE(core::MkdirAll(dir() + "/old").has_value());
  // On POSIX a folder can be opened for reading, so the refusal comes from the check of the file
  // type after opening, not from the open.
  Shown folder = readShown("old", "", "", 50000);
  EXPECT_TRUE(folder.isError);
  EXPECT_EQ(folder.text, "read " + dir() + "/old: is a directory");

#ifndef _WIN32  // Windows has no FIFOs
  // A FIFO is refused at once instead of blocking the call.
  ASSERT_EQ(::mkfifo((dir() + "/pipe").c_str(), 0644), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here: without the
  // non-blocking open this call would hang instead of failing.
  Shown fifo = readShown("pipe", "", "", 50000);
  EXPECT_TRUE(fifo.isError);
  EXPECT_EQ(fifo.text, "read " + dir() + "/pipe: not a regular file");
#endif
}

TEST_F(ExportsTest, ListingOfTheFolder) {
  // Nothing has been written yet, so the folder does not exist: that counts as an empty listing,
  // not as an error.
  core::Result<std::vector<ExportFile>> none = listExports();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty()) << "a missing folder lists nothing";
  ASSERT_TRUE(core::MkdirAll(dir() + "/sub").has_value());
  none = listExports();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty()) << "sub-folders do not count";

  put("patch.md", "abc");
  put("B.csv", "1,2\n");
#ifdef _WIN32
  // No FIFOs on Windows; links in the listing: LinksInTheExportsFolderAreNeverFollowed (server).
  struct _utimbuf times = {1752518731, 1752518731};
  for (const char* f : {"patch.md", "B.csv"}) {
    ASSERT_EQ(::_utime((dir() + "/" + f).c_str(), &times), 0);
  }
#else
  fs::create_symlink(dir() + "/patch.md", dir() + "/link.md");
  ASSERT_EQ(::mkfifo((dir() + "/pipe").c_str(), 0644), 0);
  // The 5 nanoseconds must vanish, because the listing keeps whole seconds; the comparison with a
  // time built from seconds alone depends on it.
  const struct timespec times[2] = {{1752518731, 5}, {1752518731, 5}};
  for (const char* f : {"patch.md", "B.csv"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir() + "/" + f).c_str(), times, 0), 0);
  }
#endif
  core::Result<std::vector<ExportFile>> r = listExports();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The second that both files were stamped with above, in the type the listing returns.
  const auto when = std::chrono::system_clock::from_time_t(1752518731);
  ASSERT_EQ(r->size(), 2u) << "links and special files are left out";
  // Names are ordered by byte value, so the capital B comes before the lower-case p although
  // patch.md was written first.
  EXPECT_EQ((*r)[0].name, "B.csv");
  EXPECT_EQ((*r)[0].size, 4);
  EXPECT_EQ((*r)[0].modified, when);
  EXPECT_EQ((*r)[1].name, "patch.md");
  EXPECT_EQ((*r)[1].size, 3);
  EXPECT_EQ((*r)[1].modified, when);

#ifndef _WIN32  // a folder's permission bits: Windows has access lists instead
  ::chmod(dir().c_str(), 0);
  // Root can read the folder whatever its mode, so the refusal can only be provoked for other
  // users. The mode is put back afterwards so that the folder is usable again.
  if (::access(dir().c_str(), R_OK) != 0) {  // not when running as root
    core::Result<std::vector<ExportFile>> denied = listExports();
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().Message(), "open " + dir() + ": permission denied");
  }
  ::chmod(dir().c_str(), 0755);
#endif
}

// An open end takes the file's limit: "200-" of 300 lines is 200 to 300, and "-" is the whole
// file. Bounds outside the file are pulled in rather than refused: "0-2" starts at 1 and "11-60"
// of 40 lines ends at 40. The long upper bound still fits in int64_t and is cut to 3 in the same
// way.
TEST(ParseRowRange, Ranges) {
  using R = std::pair<int64_t, int64_t>;
  struct Case {
    std::string rows;
    int64_t lines;
    R want;
  } cases[] = {
      {"42", 100, {42, 42}},   {"200-", 300, {200, 300}}, {"-30", 100, {1, 30}},
      {"11-60", 40, {11, 40}}, {"0-2", 3, {1, 2}},        {" 5 - 7 ", 9, {5, 7}},
      {"-", 4, {1, 4}},        {"+2", 3, {2, 2}},         {"1-99999999999999999", 3, {1, 3}},
  };
  for (const Case& c : cases) {
    core::Result<R> r = parseRowRange(c.rows, c.lines);
    ASSERT_TRUE(r.has_value()) << c.rows << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.rows;
  }
}

// Two kinds of failure are told apart. Text that parses but leaves no line, such as "9-4" or
// "2--1" (from 2 to -1), selects nothing; text that does not parse, including a number too large
// for int64_t, is not a range. The message quotes the text with the outer spaces removed.
TEST(ParseRowRange, Errors) {
  struct Case {
    std::string rows;
    int64_t lines;
    std::string message;
  } cases[] = {
      {"5", 3, R"(rows: "5" selects nothing (the file has 3 lines))"},
      {" 9-4 ", 20, R"(rows: "9-4" selects nothing (the file has 20 lines))"},
      {"2--1", 20, R"(rows: "2--1" selects nothing (the file has 20 lines))"},
      {"a-b", 3, R"(rows: "a-b" is not a line range like "11-60")"},
      {"1-2-3", 3, R"(rows: "1-2-3" is not a line range like "11-60")"},
      {"1.5", 3, R"(rows: "1.5" is not a line range like "11-60")"},
      {"99999999999999999999", 3,
       R"(rows: "99999999999999999999" is not a line range like "11-60")"},
  };
  for (const Case& c : cases) {
    core::Result<std::pair<int64_t, int64_t>> r = parseRowRange(c.rows, c.lines);
    ASSERT_FALSE(r.has_value()) << c.rows;
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

// Line feeds at the end of the file do not count as lines but do count as bytes: 6 + 6 + 6 for the
// three lines and 2 more make 20. The carriage return belongs to its line and is listed as it is.
TEST(SliceExport, WholeFileAndRanges) {
  const std::string content = "alpha\nBeta\r\ngamma\n\n\n";
  Shown all = sliceShown("f.md", content, "", "", 50000);
  EXPECT_FALSE(all.isError);
  EXPECT_EQ(all.text,
            "f.md — 3 lines, 20 bytes\nLines 1–3 of 3\n\n"
            "     1  alpha\n     2  Beta\r\n     3  gamma\n");
  EXPECT_EQ(sliceShown("f.md", content, "2-", "", 50000).text,
            "f.md — 3 lines, 20 bytes\nLines 2–3 of 3\n\n     2  Beta\r\n     3  gamma\n");
  Shown outside = sliceShown("f.md", content, "5", "", 50000);
  EXPECT_TRUE(outside.isError);
  EXPECT_EQ(outside.text, R"(rows: "5" selects nothing (the file has 3 lines))");

  EXPECT_THAT(sliceShown("one", "x", "", "", 50000).text, StartsWith("one — 1 line, 1 bytes\n"));
  EXPECT_THAT(sliceShown("two", "x\ny\n", "", "", 50000).text,
              StartsWith("two — 2 lines, 4 bytes\n"));
  // Empty content still counts as one empty line, so a listing without a range has something to
  // select.
  EXPECT_EQ(sliceShown("empty", "", "", "", 50000).text,
            "empty — 1 line, 0 bytes\nLines 1–1 of 1\n\n     1  \n");
  const std::string big = "first" + std::string(1234566, '\n') + "last";
  EXPECT_THAT(sliceShown("big", big, "1234567", "", 50000).text, EndsWith("\n1234567  last\n"));
}

TEST(SliceExport, GrepIgnoresCase) {
  const std::string content =
      "FID,Name,Type\n101,Spot 1,MAC Aura\n102,Wash,Sharpy\n103,Spot 2,mac aura\n";
  EXPECT_EQ(sliceShown("patch.csv", content, "", "mac aura", 50000).text,
            "patch.csv — 4 lines, 70 bytes\nLines 1–4 matching \"mac aura\": 2\n\n"
            "     2  101,Spot 1,MAC Aura\n     4  103,Spot 2,mac aura\n");
  EXPECT_EQ(sliceShown("patch.csv", content, "3-4", "^10\\d,spot", 50000).text,
            "patch.csv — 4 lines, 70 bytes\nLines 3–4 matching \"^10\\\\d,spot\": 1\n\n"
            "     4  103,Spot 2,mac aura\n");
  // Finding nothing is a normal answer with a count of 0, not an error.
  EXPECT_EQ(
      sliceShown("patch.csv", content, "", "dimmer", 50000).text,
      "patch.csv — 4 lines, 70 bytes\nLines 1–4 matching \"dimmer\": 0\n\n(no matching lines)");
  Shown bad = sliceShown("patch.csv", content, "", "(spot", 50000);
  EXPECT_TRUE(bad.isError);
  EXPECT_THAT(bad.text, StartsWith("grep: missing )"));
}

// The budget counts the bytes of the listed lines, number column included, and not the header.
// Each line here takes 6 + 2 + 1 + 1 = 10 bytes. With a budget of 1 the first line is written
// because nothing has been spent yet, and the second is not.
TEST(SliceExport, ByteBudget) {
  const std::string content = "a\nb\nc\n";
  const std::string note =
      "\n…stopped at maxBytes (1). Narrow with rows or grep, or raise maxBytes.";
  EXPECT_EQ(sliceShown("f", content, "", "", 1).text,
            "f — 3 lines, 6 bytes\nLines 1–3 of 3\n\n     1  a\n" + note);
  // The only selected line has been written, so nothing was held back and there is no note even
  // though the budget is exceeded.
  EXPECT_EQ(sliceShown("f", content, "2", "", 1).text,
            "f — 3 lines, 6 bytes\nLines 2–2 of 3\n\n     2  b\n");
  // The budget is checked before each line: a listing may pass it by one line.
  EXPECT_EQ(
      sliceShown("f", content, "", "", 11).text,
      "f — 3 lines, 6 bytes\nLines 1–3 of 3\n\n     1  a\n     2  b\n" +
          std::string("\n…stopped at maxBytes (11). Narrow with rows or grep, or raise maxBytes."));
  // With a pattern the count covers every match of the range, also past the budget.
  EXPECT_EQ(sliceShown("f", "x1\ny\nx2\nx3\n", "", "X", 1).text,
            "f — 4 lines, 11 bytes\nLines 1–4 matching \"X\": 3\n\n     1  x1\n" + note);
  // The last match written with no further match: no note.
  EXPECT_EQ(sliceShown("f", "x1\ny\n", "", "X", 1).text,
            "f — 2 lines, 5 bytes\nLines 1–2 matching \"X\": 1\n\n     1  x1\n");
}

// The line numbers listed by a slice, in order.
std::vector<int64_t> listed(const std::string& text) {
  std::vector<int64_t> out;
  std::string_view rest(text);
  // The first blank line ends the header, so numbers in the file name, the counts or the quoted
  // pattern are not taken for listed lines.
  rest.remove_prefix(std::min(rest.size(), rest.find("\n\n") + 2));
  int64_t n = 0;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    // A listed line has a six-column number followed by two spaces; anything else, such as the
    // note on the budget, is passed over. Line numbers above 999999 would shift the columns and be
    // missed, so this helper suits shorter texts only.
    if (line.size() >= 8 && line.substr(6, 2) == "  " &&
        RE2::FullMatch(line.substr(0, 6), " *(\\d+)", &n)) {
      out.push_back(n);
    }
  }
  return out;
}

// The numbers of the lines of content (line feeds at its end dropped) that "(?i)" + pattern
// matches, each line matched on its own.
std::vector<int64_t> matchingLines(std::string_view content, const std::string& pattern) {
  RE2 re("(?i)" + pattern);
  EXPECT_TRUE(re.ok()) << pattern;
  // For content made of line feeds alone, find_last_not_of gives npos and adding 1 wraps to 0: the
  // body is empty and counts as one empty line, as in the slice.
  std::string_view body = content.substr(0, content.find_last_not_of('\n') + 1);
  std::vector<int64_t> want;
  int64_t n = 0;
  for (size_t pos = 0;;) {
    const size_t nl = body.find('\n', pos);
    ++n;
    // On the last line nl is npos, which as a length means the rest of the body.
    if (RE2::PartialMatch(body.substr(pos, nl == std::string_view::npos ? nl : nl - pos), re)) {
      want.push_back(n);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return want;
}

TEST(SliceExport, ListsExactlyTheLinesThatMatchOnTheirOwn) {
  // Lines for the multi-line search and for the literal first pass: the KELVIN SIGN and LONG S
  // that (?i) folds with k and s, CRLF, metacharacters, a last line without a line feed.
  const std::string content =
      "Cue 1 Go\n\nFollow cue 2\n  \ncue\ncue cue\nx\r\nfoo bar\nbarfoo\n\nend cue\n\n\n"
      "4812,4712,Spot 4711,Ayrton\r\n4813,4713,\u017Fpot 4711,x\nSPOT 4711\n"
      "\u212Aelvin spot\nKELVIN\nwa\u017Fh 12\r\na.b+c\naxb+c\nab+c\nabbbc-x{2}y\n"
      "\xFF\xFE"
      "broken spot 4711,\xC3\nfader 1 at 40\nFader at 4\nfade\nlast spot 4711,";
  // The patterns try what could go wrong when many lines are searched at once: anchors must hold
  // at each line, "\s" and "[^c]" must not take a line feed from between lines, and "cue\ncue"
  // must list nothing although two such lines follow each other.
  for (std::string pattern :
       {"cue", "^cue", "cue$", "^$", "^\\s*$", "\\bbar\\b", "\\Bbar", "o b", "x\\r$", "\\n",
        "cue\\ncue", "\\s", "a*", "^", "$", ".", "^.{3}$", "(?-i)Cue", "\\Acue", "cue\\z", "go|end",
        "[^c]ue",
        // Literals, alone or inside a pattern.
        "spot 4711,", "SPOT 4711", "pot 4711,$", "kelvin", "\u212Aelvin", "\u017Fpot", "wash 12",
        "a\\.b\\+c", "a.b+c", "ab+c", "abb*c", "abb?c", "ab{2}c", "x\\{2\\}y", "(?i)FADER",
        "(?-i)fader", "fader (1|2) at", "fade[r ]", "4711,(spot)?", "spot\\s+4711", "\\d+ at 40",
        "broken spot", "\\x{FF}", "f.der"}) {
    const std::vector<int64_t> want = matchingLines(content, pattern);
    Shown r = sliceShown("f", content, "", pattern, 50000);
    ASSERT_FALSE(r.isError) << pattern;
    EXPECT_EQ(listed(r.text), want) << pattern << "\n" << r.text;
    // The count in the header has to agree with the number of lines listed.
    EXPECT_THAT(r.text, HasSubstr(": " + std::to_string(want.size()) + "\n\n")) << pattern;
    // The same within ranges.
    for (auto [first, last] : {std::pair<int64_t, int64_t>{3, 9}, {15, 27}}) {
      // Derived from the matches in the whole file, so listed numbers must stay those of the file
      // and not restart at the range.
      std::vector<int64_t> inRange;
      for (int64_t n : want) {
        if (n >= first && n <= last) inRange.push_back(n);
      }
      const std::string rows = std::to_string(first) + "-" + std::to_string(last);
      EXPECT_EQ(listed(sliceShown("f", content, rows, pattern, 50000).text), inRange)
          << pattern << " " << rows;
    }
  }
}

TEST_F(ExportsTest, ReadingInPiecesGivesTheSameSliceAsTheWholeText) {
  std::string content;
  for (int i = 1; i <= 40000; ++i) {
    content += "line " + std::to_string(i) + (i % 7 == 0 ? " Spot" : " Wash") + "\n";
    if (i == 20000) content.append(2500000, 'y').append(" long spot\n");  // longer than a piece
    if (i % 1000 == 0) content += "\n";
  }
  content += "\n\n\n";
  put("big.csv", content);
  struct Case {
    std::string rows, grep;
    int64_t budget;
  } cases[] = {{"", "", 50000},      {"", "spot", 50000},   {"19990-20010", "", 5000000},
               {"", "^line 4", 200}, {"39990-", "", 50000}, {"20001", "spot$", 50000},
               {"", "nothing", 10},  {"99999", "", 10},     {"", "(", 10}};
  // Budgets, ranges, counts and errors all have to come out the same, so the slice of the text in
  // memory serves as the expected value for the file read in pieces.
  for (const Case& c : cases) {
    Shown whole = sliceShown("big.csv", content, c.rows, c.grep, c.budget);
    Shown pieces = readShown("big.csv", c.rows, c.grep, c.budget);
    EXPECT_EQ(pieces.isError, whole.isError) << c.rows << " " << c.grep;
    EXPECT_EQ(pieces.text, whole.text) << c.rows << " " << c.grep;
  }
  // 40000 numbered lines, the one long line and 39 blank lines make 40040. The 40th blank line
  // stands at the end together with the three added line feeds, and those are all dropped.
  EXPECT_THAT(readShown("big.csv", "99999", "", 10).text,
              StartsWith(R"(rows: "99999" selects nothing (the file has 40040 lines))"));
}

TEST_F(ExportsTest, MatchesAtTheEdgesOfThePiecesReadAreListed) {
  // The file is read 1 MiB at a time and cut after its last whole line: one match ends the
  // first piece, the next starts the second, one straddles the second edge, and the last line
  // has no line feed.
  constexpr size_t kPiece = 1 << 20;
  std::string content;
  // Grows content to exactly end bytes, finishing with a line feed. The loop stops with at most 40
  // bytes to go, and a filler line is far shorter than that, so there is always room left for the
  // dashes and the line feed; end must lie well beyond the current size.
  auto fillTo = [&](size_t end) {
    for (int i = 0; content.size() + 40 < end; ++i) content += "filler " + std::to_string(i) + "\n";
    content += std::string(end - content.size() - 1, '-') + "\n";
  };
  const std::string endOfFirst = "4812,Spot 4711,end\r\n";
  // Leaves just enough room for endOfFirst, so its line feed is the last byte of the first piece.
  fillTo(kPiece - endOfFirst.size());
  content += endOfFirst;
  content += "SPOT 4711, starts the second\n";
  fillTo(2 * kPiece - 100);
  // Starting 100 bytes before the edge, the 95 dots leave 5: "spot " falls in the second piece and
  // "4711," in the third, so neither holds the whole match.
  content += std::string(95, '.') + "spot 4711, straddles\n";
  content += "filler\n\nspot 4711,";
  put("edges.csv", content);
  for (std::string pattern :
       {"spot 4711,", "pot 4711,", "4711,$", "^spot 4711", "spot 4711|nope"}) {
    const std::vector<int64_t> want = matchingLines(content, pattern);
    // Guards the input itself. Four lines hold the text; only the last ends with "4711,", and two
    // begin with "spot 4711", the one opening the second piece and the last.
    ASSERT_EQ(want.size(), pattern == "4711,$" ? 1u : pattern == "^spot 4711" ? 2u : 4u) << pattern;
    Shown r = readShown("edges.csv", "", pattern, 50000);
    EXPECT_EQ(listed(r.text), want) << pattern << "\n" << r.text;
    EXPECT_EQ(r.text, sliceShown("edges.csv", content, "", pattern, 50000).text) << pattern;
  }
}

TEST(LineFilter, LiteralsThatEveryMatchHolds) {
  struct Case {
    std::string pattern;
    std::string literal;  // empty: no filter
    // True when finding the literal is enough to prove a match. That needs a pattern that is
    // nothing but the literal: "SPOT 4711," loses its s, so finding "pot 4711," still leaves the
    // pattern to be checked.
    bool decides = false;
  } cases[] = {
      {"robin 600", "robin 600", true},
      {"MAC Aura, 12", "mac aura, 12", true},
      {"a\\.b\\+c\\(", "a.b+c(", true},
      {"SPOT 4711,", "pot 4711,"},  // s also matches LONG S
      {"Kelvin", "elvin"},          // k also matches the KELVIN SIGN
      {"abcd*efgh", "efgh"},        // d may be absent
      {"abcd?efgh", "efgh"},
      {"abcd{0,2}efgh", "efgh"},
      {"abcd+efghi", "efghi"},  // d may repeat
      {"abcd+?", "abcd"},
      {"[xyz]fader[0-9]", "fader"},
      {"[]fader]gen", "gen"},
      {"[[:alpha:]]+ dimmer", " dimmer"},
      {"(fader|dimmer) at 40", " at 40"},
      {"(?i)fader", "fader"},
      {"\\d+ fixtures$", " fixture"},
      {"^wa.h\\w+12$", ""},  // "wa", "h" and "12" are shorter than the minimum
      {"fader|dimmer", ""},
      {"wäsch 12", "ch 12"},  // ä and s break the run
      {"fader\\x41", ""},
      {"\\p{Lu}fader", ""},
      {"\\Qa.b\\E fader", ""},
      {"fader{", ""},
      {"ab", ""},
      {"", ""},
  };
  // Literals come back in lower case, and where several runs qualify the longest is used:
  // "abcd+efghi" offers "abcd" and "efghi" and gives the latter.
  for (const Case& c : cases) {
    std::optional<LineFilter> f = LineFilter::For(c.pattern);
    if (c.literal.empty()) {
      // The message reads the filter only when the check fails, which is exactly when there is
      // one.
      EXPECT_FALSE(f.has_value()) << c.pattern << " gave " << f->Literal();
      continue;
    }
    ASSERT_TRUE(f.has_value()) << c.pattern;
    EXPECT_EQ(f->Literal(), c.literal) << c.pattern;
    EXPECT_EQ(f->Decides(), c.decides) << c.pattern;
  }
}

// Patterns and lines drawn at random from pieces that exercise case folding, quantifiers,
// classes, groups and escapes: every line the pattern matches holds the filter's literal, a
// deciding filter finds only matching lines, and Find agrees with a plain search.
TEST(LineFilter, NeverMissesALineThePatternMatches) {
  // Plain letters, digits and punctuation appear more than once to raise their share of the draw;
  // otherwise few patterns would contain a run long enough to give a literal.
  const std::vector<std::string> patternPieces = {
      "a",   "B",   "c",     "d",    "e",      "a",       "b",      "C",     "D", "E",
      "1",   "2",   ",",     " ",    "-",      "k",       "K",      "s",     "S", "1",
      "2",   ",",   " ",     "-",    "\\.",    "\\+",     "\\,",    ".",     "*", "+",
      "?",   "{2}", "{0,1}", "[ab]", "[^a]",   "(ab|cd)", "(?:e1)", "(?-i)", "^", "$",
      "\\d", "\\w", "\\b",   "\\s",  "\u212A", "\u017F",  "ä",      "|"};
  const std::vector<std::string> linePieces = {
      "a", "A", "b", "B", "c", "C",  "d",  "e",      "E",      "k", "K", "s",  "S",    "1",     "2",
      ",", " ", "-", ".", "+", "ab", "cd", "\u212A", "\u017F", "ä", "Ä", "\r", "\xFF", "aBcDe1"};
  // The seed is fixed and the engine's sequence is laid down by the C++ standard, so a failure can
  // be repeated. Changing the order or number of draws changes every case after it.
  std::mt19937 rng(20240611);
  auto draw = [&](const std::vector<std::string>& from, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += from[rng() % from.size()];
    return out;
  };
  int filtered = 0, decided = 0, matched = 0;
  for (int round = 0; round < 5000; ++round) {
    const std::string pattern = draw(patternPieces, 3 + rng() % 8);
    RE2::Options opts;
    // Many random patterns do not compile, and RE2 would log each of them; they are skipped below.
    opts.set_log_errors(false);
    RE2 re("(?i)" + pattern, opts);
    if (!re.ok()) continue;
    std::optional<LineFilter> f = LineFilter::For(pattern);
    if (!f) continue;
    ++filtered;
    decided += f->Decides();
    const std::string& lit = f->Literal();
    for (int k = 0; k < 40; ++k) {
      // Lines long enough for the sixteen-byte scan, many holding a cased copy of the literal.
      std::string line = draw(linePieces, rng() % 30);
      if (rng() % 2 == 0) {
        std::string copy;
        for (char ch : lit) {
          // k and s also as the KELVIN SIGN and LONG S, which (?i) takes for them.
          if (ch == 'k' && rng() % 3 == 0) {
            copy += "\u212A";
          } else if (ch == 's' && rng() % 3 == 0) {
            copy += "\u017F";
          } else {
            copy += rng() % 2 == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch)))
                                   : ch;
          }
        }
        // The position is a byte offset and may fall inside a multi-byte character, so lines that
        // are not valid UTF-8 are tried as well. Adding 1 to the size allows insertion at the very
        // end.
        line.insert(rng() % (line.size() + 1), copy);
      }
      const bool match = RE2::PartialMatch(line, re);
      matched += match;
      const size_t at = f->Find(line, 0);
      // This is the property that matters for correctness: a line rejected by the filter is not
      // shown to the pattern again, so a miss here would be a line lost from the listing.
      if (match) {
        EXPECT_NE(at, std::string::npos) << pattern << " / " << line;
      }
      // The reverse holds only for a deciding filter; for the others a hit merely makes the line a
      // candidate.
      if (f->Decides() && at != std::string::npos) {
        EXPECT_TRUE(match) << pattern << " / " << line;
      }
      // Find from any position: the first occurrence there, ASCII case ignored.
      const size_t from = rng() % (line.size() + 2);
      size_t plain = std::string::npos;
      for (size_t i = from; i + lit.size() <= line.size() && plain == std::string::npos; ++i) {
        bool same = true;
        for (size_t j = 0; j < lit.size() && same; ++j) {
          // Only the line is lowered, since the literal is in lower case already.
          same = std::tolower(static_cast<unsigned char>(line[i + j])) == lit[j];
        }
        if (same) plain = i;
      }
      EXPECT_EQ(f->Find(line, from), plain) << pattern << " / " << line << " from " << from;
    }
  }
  // The draw must reach every kind of outcome, or it proves little.
  EXPECT_GT(filtered, 500);
  EXPECT_GT(decided, 50);
  EXPECT_GT(matched, 1500);
}

// The filter compares letters other than k and s in ASCII only: that is sound only while no
// other character outside ASCII folds with them (or with a digit or punctuation).
TEST(LineFilter, OnlyKAndSFoldWithCharactersBeyondASCII) {
  std::string members;
  for (int c = 0x20; c < 0x7F; ++c) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so one comparison covers both
    // cases.
    const int lower = c | 0x20;
    if (std::isalpha(c) && (lower == 'k' || lower == 's')) continue;
    char esc[16];
    // Hex escapes keep "]", "^", "-" and the backslash from having a meaning inside the class.
    std::snprintf(esc, sizeof esc, "\\x{%02X}", c);
    members += esc;
  }
  RE2 ascii("(?i)[" + members + "]");
  RE2 ks("(?i)[ks]");
  ASSERT_TRUE(ascii.ok() && ks.ok()) << ascii.error();
  // Holds every code point from 0x80 up, encoded as UTF-8, so that one search covers them all
  // instead of more than a million separate matches.
  std::string beyond;
  for (uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char buf[4];
    int n = 0;
    // Each branch writes the lead byte and all but the last continuation byte, which the line
    // after the branches adds for every length. LONG S, 0x17F, gives 0xC0 | 5 = 0xC5 and then 0x80
    // | 0x3F = 0xBF.
    if (cp < 0x800) {
      buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
      buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
      buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    beyond.append(buf, static_cast<size_t>(n));
  }
  re2::StringPiece found;
  // The added group captures the offending character, so a failure can name it.
  EXPECT_FALSE(RE2::PartialMatch(beyond, "(" + ascii.pattern() + ")", &found))
      << "folds with " << std::string(found);
  // Within ASCII, each of them folds with its other case only.
  for (int c = 0x20; c < 0x7F; ++c) {
    for (int d = 0; d < 0x80; ++d) {
      // The isalpha test is needed because other pairs, such as "@" and "`", also differ only in
      // bit 0x20 without being two cases of one letter.
      const bool same = d == c || (std::isalpha(c) && (d | 0x20) == (c | 0x20));
      EXPECT_EQ(RE2::FullMatch(std::string(1, static_cast<char>(d)),
                               "(?i)" + RE2::QuoteMeta(std::string(1, static_cast<char>(c)))),
                same)
          << c << " " << d;
    }
  }
  // And k and s do fold beyond ASCII, which is why they never join a literal.
  EXPECT_TRUE(RE2::PartialMatch("\u212A", ks));
  EXPECT_TRUE(RE2::PartialMatch("\u017F", ks));
}

TEST(CountLineFeeds, CountsEveryLineFeed) {
  std::mt19937 rng(7);
  // The lengths sit around the limits of a count made sixteen bytes at a time in byte-wide lanes:
  // 15 to 17 for a single step, and 4079 to 4081 because a lane can hold 255 and 255 × 16 = 4080.
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 255u, 4079u, 4080u, 4081u, 9000u, 70000u}) {
    // Percentage of bytes turned into line feeds: 0 leaves none, 100 replaces every byte.
    for (int density : {0, 1, 8, 100}) {
      std::string text(len, 'x');
      for (char& ch : text) {
        if (density > 0 && static_cast<int>(rng() % 100) < density) ch = '\n';
      }
      // Dropping a few bytes at the front moves the start of the data, so the count is also tried
      // from other alignments and with other tail lengths.
      for (size_t skip : {0u, 1u, 7u}) {
        if (skip > text.size()) continue;
        std::string_view v = std::string_view(text).substr(skip);
        EXPECT_EQ(countLineFeeds(v), static_cast<size_t>(std::count(v.begin(), v.end(), '\n')))
            << len << " " << density << " " << skip;
      }
    }
  }
  EXPECT_EQ(countLineFeeds(std::string(100000, '\n')), 100000u);  // every byte, past 255 a lane
}

// Holds two "Cue" elements and one "cue" to separate lookups that heed case from those that ignore
// it, attributes in differing order and number, and entities that must be decoded when parsed and
// escaped again in JSON.
constexpr char kSequenceXML[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GMA3File DataVersion="2.2.5.2">
  <Sequence Name="Main &amp; &lt;B&gt;" No="1">
    <Cue No="1" Name="Open"><Part Info=""/></Cue>
    <Cue No="2" Fade="3" Name="Wash">Note</Cue>
    <cue No="3" Command="Go+ Seq 2"/>
  </Sequence>
</GMA3File>
)";

// An empty name has its own message, and a file that was read but holds no element is reported as
// a parse failure under its bare name, while a failure to open gives the full path.
TEST_F(ExportsTest, ReadExportXMLErrors) {
  put("show.md", "# Show Overview\n");
  struct Case {
    std::string name, message;
  } cases[] = {
      {"", "filename is required"},
      {"../x.xml", "filename must be a file in the exports folder, not a path"},
      {"show.md", "parsing show.md: no XML elements found"},
      {"none.xml", "open " + dir() + "/none.xml: no such file or directory"},
  };
  for (const Case& c : cases) {
    core::Result<xmltree::Tree> t = readExportXML(c.name);
    ASSERT_FALSE(t.has_value()) << c.name;
    EXPECT_EQ(t.error().Message(), c.message);
  }
}

TEST_F(ExportsTest, InventoryAndFlatten) {
  put("seq.xml", kSequenceXML);
  core::Result<xmltree::Tree> t = readExportXML("seq.xml");
  ASSERT_TRUE(t.has_value());
  // The inventory heeds case, so "cue" is a line of its own beside "Cue". A count is shown only
  // for repeated names, and names with equal counts are in byte order, which puts capitals first.
  EXPECT_EQ(xmlInventory("seq.xml", t->Root()),
            "seq.xml contains (root: GMA3File):\n- Cue ×2\n- GMA3File\n- Part\n- Sequence\n- cue\n"
            "\nTabulate a repeated element with ma3_report(kind=\"xml\", element=…), or drill into "
            "one with ma3_read_xml_file(path=…).");
  reports::XMLTableData d = flattenXML("seq.xml", "CUE", t->Root());
  EXPECT_EQ(d.Element, "CUE");
  EXPECT_EQ(d.File, "seq.xml");
  // Columns follow first appearance over all the records: No and Name from the first cue, Fade
  // from the second, Command from the third.
  EXPECT_THAT(d.Attributes, ::testing::ElementsAre("No", "Name", "Fade", "Command"));
  ASSERT_EQ(d.Records.size(), 3u);
  // An attribute that an element lacks is absent from its record rather than stored as empty text.
  EXPECT_EQ(d.Records[2],
            (std::map<std::string, std::string>{{"No", "3"}, {"Command", "Go+ Seq 2"}}));
  EXPECT_TRUE(flattenXML("seq.xml", "Fixture", t->Root()).Records.empty());
  EXPECT_EQ(flattenXML("seq.xml", "gma3file", t->Root()).Records.size(), 1u);
}

TEST(MapJSON, SameTextAsEncodingTheMapAndPrefixesWhenCut) {
  // The root has an attribute and child elements that share the name Cue, text beside children,
  // repeated and empty elements, and a non-ASCII value, so the direct writer meets the cases where
  // it could differ from encoding the map.
  core::Result<xmltree::Tree> t = xmltree::Parse(
      "<R b='2' Cue='attr' q='&lt;x&gt; &amp; \"q\"'>text<Cue No='1'/><Cue No='2'><Empty/></Cue>"
      "<Z z='é'/><a>inner</a><Empty/></R>");
  ASSERT_TRUE(t.has_value());
  const std::string full =
      core::EncodeJSON(xmltree::Map(t->Root()), {.indent = 2, .escapeHTML = true});
  EXPECT_THAT(full, HasSubstr("\\u003cx\\u003e \\u0026 \\\"q\\\""));
  EXPECT_EQ(mapJSON(t->Root(), full.size()), full);
  EXPECT_EQ(mapJSON(t->Root(), 10000), full);
  EXPECT_EQ(mapJSON(t->Root(), SIZE_MAX), full);
  // Below the full size the result must be longer than the limit. That is how a caller tells a cut
  // text from a whole one: a result of at most limit bytes is complete.
  for (size_t limit = 0; limit < full.size(); ++limit) {
    std::string cut = mapJSON(t->Root(), limit);
    ASSERT_GT(cut.size(), limit);
    ASSERT_EQ(full.compare(0, cut.size(), cut), 0) << limit;
  }
}

TEST_F(ExportsTest, ReadXMLFile) {
  put("seq.xml", kSequenceXML);
  Shown inv = readXMLShown("seq.xml", "", 100000);
  EXPECT_FALSE(inv.isError);
  EXPECT_THAT(inv.text, StartsWith("seq.xml contains (root: GMA3File):\n- Cue ×2\n"));

  // The path ignores case and takes the first of the repeated cues, while the heading repeats the
  // path as the caller typed it.
  Shown cue = readXMLShown("seq.xml", "gma3file.sequence.cue", 100000);
  EXPECT_FALSE(cue.isError);
  const std::string json =
      "{\n  \"Name\": \"Open\",\n  \"No\": \"1\",\n  \"Part\": {\n    \"Info\": \"\"\n  }\n}";
  EXPECT_EQ(cue.text, dir() + "/seq.xml → gma3file.sequence.cue:\n\n" + json);
  // The JSON is 65 bytes long, and a budget of exactly that size must not cut it; the next check,
  // with 64, must.
  EXPECT_EQ(readXMLShown("seq.xml", "gma3file.sequence.cue", json.size()).text, cue.text);

  const std::string note = " (truncated at " + std::to_string(json.size() - 1) +
                           " bytes — narrow the path, or raise maxBytes)";
  EXPECT_EQ(readXMLShown("seq.xml", "gma3file.sequence.cue", json.size() - 1).text,
            dir() + "/seq.xml → gma3file.sequence.cue" + note + ":\n\n" +
                json.substr(0, json.size() - 1) + "\n…[truncated]");
  const std::string zero = dir() +
                           "/seq.xml → GMA3File (truncated at 0 bytes — narrow the path, or raise "
                           "maxBytes):\n\n\n…[truncated]";
  EXPECT_EQ(readXMLShown("seq.xml", "GMA3File", 0).text, zero);
  // A negative budget is treated as 0, and the note says 0 rather than -5.
  EXPECT_EQ(readXMLShown("seq.xml", "GMA3File", -5).text, zero);

  Shown whole = readXMLShown("seq.xml", "GMA3File", 100000);
  EXPECT_THAT(whole.text, HasSubstr("\"DataVersion\": \"2.2.5.2\""));
  EXPECT_THAT(whole.text, HasSubstr("\"Name\": \"Main \\u0026 \\u003cB\\u003e\""));

  // A wrong step below the root lists the children that do exist, while a wrong first step names
  // the actual root instead.
  Shown bad = readXMLShown("seq.xml", "GMA3File.Fixtures", 100000);
  EXPECT_TRUE(bad.isError);
  EXPECT_EQ(bad.text, R"("GMA3File" has no child "Fixtures". Available: Sequence)");
  Shown root = readXMLShown("seq.xml", "Show", 100000);
  EXPECT_TRUE(root.isError);
  EXPECT_EQ(root.text, R"(path starts with "Show", but the document root is "GMA3File")");
  Shown none = readXMLShown("", "", 100000);
  EXPECT_TRUE(none.isError);
  EXPECT_EQ(none.text, "filename is required");
}

}  // namespace
}  // namespace tessaly::exports
