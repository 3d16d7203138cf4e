#include "cmdlog/cmdlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/process.h"
#include "core/testing.h"
#include "core/text.h"
#ifdef _WIN32
#include "core/win32.h"
#endif

namespace tessaly::cmdlog {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Field;

// 2025-01-31T12:33:22.5123Z
const system_clock::time_point kInstant(sys_days{2025y / 1 / 31} + 12h + 33min + 22s + 512300us);

#ifndef _WIN32  // Windows has no permission bits
mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
#endif

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

long long sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string slurp(const std::string& path) {
  auto r = core::ReadFile(path);
  return r ? *r : std::string();
}

void spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

Entry make(std::string cmd, bool ok = true, std::string err = "", std::string kind = KindWrite) {
  Entry e;
  e.Time = kInstant;
  e.Kind = std::move(kind);
  e.Command = std::move(cmd);
  e.Success = ok;
  e.Error = std::move(err);
  return e;
}

std::vector<std::string> commands(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.Command);
  return out;
}

// A temporary shared directory, umask 022 and a fixed zone (UTC+01:30) for the test's duration.
class CmdlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    old_umask_ = ::umask(022);
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
#ifdef _WIN32
    setenv("TZ", "UTC-1:30", 1);  // the C runtime's form: a three-letter name, no brackets
#else
    setenv("TZ", "<+0130>-1:30", 1);
#endif
    tzset();
  }
  void TearDown() override {
    ::umask(old_umask_);
    if (old_tz_) {
      setenv("TZ", old_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string dir() const { return tmp_ / "shared"; }
  std::string log() const { return Path(dir()); }

  // The test's log in d, made on first use and kept for the test (trim holds live in it).
  Log& at(const std::string& d) {
    std::unique_ptr<Log>& l = logs_[d];
    if (!l) l = std::make_unique<Log>(d);
    return *l;
  }

  std::map<std::string, std::unique_ptr<Log>> logs_;
  core::testing::TempDir tmp_;
  mode_t old_umask_ = 0;
  std::optional<std::string> old_tz_;
};

TEST_F(CmdlogTest, EncodeEntryLines) {
  const std::pair<Entry, std::string> cases[] = {
      {make("Go+ Exec 201"),
       R"({"time":"2025-01-31T14:03:22.5123+01:30","kind":"write","command":"Go+ Exec 201","success":true})"},
      {make("list_cues", false, "read-back timed out after 5000ms", KindQuery),
       R"({"time":"2025-01-31T14:03:22.5123+01:30","kind":"query","command":"list_cues","success":false,"error":"read-back timed out after 5000ms"})"},
      {make("Label Seq 1 \"A<B>&C\"", false, "x > y"),
       R"({"time":"2025-01-31T14:03:22.5123+01:30","kind":"write","command":"Label Seq 1 \"A\u003cB\u003e\u0026C\"","success":false,"error":"x \u003e y"})"},
      {make("a\tb\nc\xe2\x80\xa8\xff\\"),
       R"({"time":"2025-01-31T14:03:22.5123+01:30","kind":"write","command":"a\tb\nc\u2028\ufffd\\","success":true})"},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(EncodeEntry(e), want);
}

TEST_F(CmdlogTest, FirstAppendCreatesFolderFileAndLine) {
  const std::string nested = tmp_ / "a/b/shared";
  const Entry set = make("Store Cue 1", true);
  ASSERT_TRUE(at(nested).Append(set));
#ifndef _WIN32  // Windows has no permission bits
  EXPECT_EQ(modeOf(tmp_ / "a"), 0755u);
  EXPECT_EQ(modeOf(nested), 0755u);
  EXPECT_EQ(modeOf(Path(nested)), 0644u);
#endif
  EXPECT_EQ(Path(nested), nested + "/commands.jsonl");
  EXPECT_EQ(slurp(Path(nested)), EncodeEntry(set) + "\n");

  // Unset time: the current time is filled in.
  Entry unset = make("list_cues", false, "boom", KindQuery);
  unset.Time = {};
  const auto before = system_clock::now();
  ASSERT_TRUE(at(nested).Append(unset));
  const auto after = system_clock::now();

  ReadResult r = ReadAll(Path(nested));
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].Time, kInstant);
  EXPECT_GE(r.entries[1].Time, before);
  EXPECT_LE(r.entries[1].Time, after);
  EXPECT_EQ(r.entries[1].Kind, "query");
  EXPECT_EQ(r.entries[1].Command, "list_cues");
  EXPECT_FALSE(r.entries[1].Success);
  EXPECT_EQ(r.entries[1].Error, "boom");
}

// A log that follows its folder: each write goes where the locator points at that moment, and a
// locator that cannot name one fails the write without writing anything anywhere.
TEST_F(CmdlogTest, LocatedLogWritesWhereTheLocatorPointsNow) {
  const std::string first = tmp_ / "state", second = tmp_ / "shared";
  std::optional<std::string> where = first;
  Log log([&]() -> core::Result<std::string> {
    if (!where) return core::Fail("no folder for the command log");
    return *where;
  });
  const Entry a = make("Go+ Exec 201"), b = make("Store Cue 1"), c = make("Clear");
  ASSERT_TRUE(log.Append(a));
  where = second;
  ASSERT_TRUE(log.Append(b));
  where.reset();
  core::Status failed = log.Append(c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no folder for the command log");
  EXPECT_EQ(slurp(Path(first)), EncodeEntry(a) + "\n");
  EXPECT_EQ(slurp(Path(second)), EncodeEntry(b) + "\n");
}

TEST_F(CmdlogTest, EscapedTextReadsBackUnchanged) {
  const std::vector<Entry> in = {make("Label Group 1 \"<Front & Back>\""),
                                 make("x\"y\\z\t\r\n\x01\xe2\x80\xa9 \xc3\xa9", false, "a&b")};
  for (const auto& e : in) ASSERT_TRUE(at(dir()).Append(e));
  const std::string raw = slurp(log());
  EXPECT_THAT(raw, ::testing::HasSubstr(R"(\u003cFront \u0026 Back\u003e)"));
  EXPECT_EQ(raw.find('<'), std::string::npos);
  ReadResult r = ReadAll(log());
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.entries[i].Time, in[i].Time);
    EXPECT_EQ(r.entries[i].Kind, in[i].Kind);
    EXPECT_EQ(r.entries[i].Command, in[i].Command);
    EXPECT_EQ(r.entries[i].Success, in[i].Success);
    EXPECT_EQ(r.entries[i].Error, in[i].Error);
  }
}

// The command of entry number i: "#<i> " and pad bytes.
std::string numbered(int i, size_t pad) {
  return "#" + std::to_string(i) + " " + std::string(pad, 'x');
}

TEST_F(CmdlogTest, TrimKeepsLastEntriesOnlyPastThresholdAndCount) {
  struct Case {
    const char* name;
    int prefilled;  // entries written straight into the file first
    int appends;    // then appended one by one
    size_t pad;
    int wantFirst;  // number of the oldest entry left
    bool wantAboveThreshold;
  };
  const Case cases[] = {
      {"600 small entries under 200 KiB stay", 0, 600, 50, 0, false},
      {"past 200 KiB with more than 500 entries: last 500", 495, 15, 400, 10, true},
      {"past 200 KiB with 500 entries or fewer: unchanged", 240, 10, 800, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::testing::TempDir d;
    const std::string path = Path(d.path());
    std::string pre;
    for (int i = 0; i < c.prefilled; ++i) pre += EncodeEntry(make(numbered(i, c.pad))) + "\n";
    spit(path, pre);
    for (int i = c.prefilled; i < c.prefilled + c.appends; ++i) {
      ASSERT_TRUE(at(d.path()).Append(make(numbered(i, c.pad))));
    }
    ReadResult r = ReadAll(path);
    ASSERT_FALSE(r.err);
    ASSERT_EQ(r.entries.size(), static_cast<size_t>(c.prefilled + c.appends - c.wantFirst));
    for (size_t i = 0; i < r.entries.size(); ++i) {
      ASSERT_EQ(r.entries[i].Command, numbered(c.wantFirst + static_cast<int>(i), c.pad));
    }
    EXPECT_EQ(sizeOf(path) > TrimThreshold, c.wantAboveThreshold);
    EXPECT_FALSE(exists(path + ".tmp"));
#ifndef _WIN32  // Windows has no permission bits
    EXPECT_EQ(modeOf(path), 0644u);
#endif
    // Nothing but the entries' own lines, oldest first.
    std::string want;
    for (const auto& e : r.entries) want += EncodeEntry(e) + "\n";
    EXPECT_EQ(slurp(path), want);
  }
}

TEST_F(CmdlogTest, ReadAllSkipsWhatDoesNotDecode) {
  const std::string lines[] = {
      EncodeEntry(make("one")),
      "",
      "plain text in the middle",
      EncodeEntry(make("two", false, "e")) + "\r",
      "null",
      "[]",
      R"({"time":"2025-01-31T14:03:22Z","kind":"write","command":"bad","success":"yes"})",
      R"({"kind":5,"command":"bad"})",
      R"({"time":"yesterday","command":"bad"})",
      R"({"command":"partial keys","extra":{"x":[1]},"error":null,"time":null})",
      " \t" + EncodeEntry(make("blanks before")),
      "\xEF\xBB\xBF" + EncodeEntry(make("byte-order mark")),
      "x" + EncodeEntry(make("text before")),
      " \xEF\xBB\xBF" + EncodeEntry(make("mark after a blank")),
      EncodeEntry(make("three")),
      R"({"time":"2025-01-31T14:03:22Z","kind":"wr)",  // torn last line
  };
  std::string data;
  for (const auto& l : lines) data += l + "\n";
  data.pop_back();
  std::filesystem::create_directories(dir());
  spit(log(), data);

  ReadResult r = ReadAll(log());
  ASSERT_FALSE(r.err);
  EXPECT_THAT(commands(r.entries), ElementsAre("one", "two", "partial keys", "blanks before",
                                               "byte-order mark", "three"));
  EXPECT_EQ(r.entries[1].Error, "e");
  EXPECT_EQ(r.entries[2].Time, system_clock::time_point{});
  EXPECT_EQ(r.entries[2].Kind, "");
  EXPECT_FALSE(r.entries[2].Success);

  // A last line without a line feed still counts.
  spit(log(), EncodeEntry(make("a")) + "\n" + EncodeEntry(make("b")));
  EXPECT_THAT(commands(ReadAll(log()).entries), ElementsAre("a", "b"));
}

TEST_F(CmdlogTest, ReadAllKeepsEachEntrysRecordedZoneOffset) {
  struct Case {
    const char* time;
    long long offset;
  } cases[] = {
      {"2025-01-31T14:03:22Z", 0},
      {"2025-01-31T14:03:22.5+05:30", 19800},
      {"2025-01-31T14:03:22-08:00", -28800},
      {"2025-07-01T23:59:59.123456789+14:00", 50400},
  };
  std::string data;
  for (const Case& c : cases) {
    data += std::string(R"({"time":")") + c.time + R"(","kind":"write","command":"x"})" + "\n";
  }
  std::filesystem::create_directories(dir());
  spit(log(), data);
  ReadResult r = ReadAll(log());
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(r.entries[i].UTCOffset.count(), cases[i].offset) << cases[i].time;
  }
}

TEST_F(CmdlogTest, ReadAllMissingFileAndReadErrors) {
  ReadResult r = ReadAll(tmp_ / "absent/commands.jsonl");
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.entries.empty());

  std::filesystem::create_directories(tmp_ / "adir");
  r = ReadAll(tmp_ / "adir");
  ASSERT_TRUE(r.err);
#ifdef _WIN32  // a folder cannot be opened as a file there
  EXPECT_EQ(r.err->Message(), "open " + (tmp_ / "adir") + ": permission denied");
#else
  EXPECT_EQ(r.err->Message(), "read " + (tmp_ / "adir") + ": is a directory");
#endif
}

// Encodes an entry whose line (without LF) is exactly len bytes.
std::string lineOfLength(size_t len) {
  const size_t base = EncodeEntry(make("")).size();
  std::string line = EncodeEntry(make(std::string(len - base, 'y')));
  EXPECT_EQ(line.size(), len);
  return line;
}

TEST_F(CmdlogTest, OverlongLineStopsReadAll) {
  std::filesystem::create_directories(dir());
  const std::string before = EncodeEntry(make("before")) + "\n";
  const std::string after = EncodeEntry(make("after")) + "\n";

  // The longest line that fits (with its LF) in 1 MiB is read.
  spit(log(), before + lineOfLength(MaxLineBytes - 1) + "\n" + after);
  ReadResult r = ReadAll(log());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.entries.size(), 3u);

  for (size_t len : {MaxLineBytes, 3 * MaxLineBytes}) {
    for (const char* end : {"\n", ""}) {
      spit(log(), before + lineOfLength(len) + end + (*end ? after : ""));
      r = ReadAll(log());
      ASSERT_TRUE(r.err) << len;
      EXPECT_EQ(r.err->Message(), "read " + log() + ": line too long");
      EXPECT_THAT(commands(r.entries), ElementsAre("before"));
    }
  }
}

// An over-long line must not wedge the log: the trim drops it like any undecodable line, so
// appends keep succeeding and the file shrinks back.
TEST_F(CmdlogTest, TrimDropsOverlongLine) {
  std::filesystem::create_directories(dir());
  std::string data;
  for (int i = 0; i < 300; ++i) data += EncodeEntry(make("old" + std::to_string(i))) + "\n";
  data += lineOfLength(2 * MaxLineBytes) + "\n";
  for (int i = 0; i < 300; ++i) data += EncodeEntry(make("new" + std::to_string(i))) + "\n";
  spit(log(), data);
  ASSERT_TRUE(ReadAll(log()).err);

  ASSERT_TRUE(at(dir()).Append(make("last")));
  ReadResult r = ReadAll(log());
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.entries.size(), KeepEntries);
  EXPECT_EQ(r.entries.front().Command, "old101");
  EXPECT_EQ(r.entries.back().Command, "last");
}

TEST_F(CmdlogTest, Failures) {
  // The folder cannot be created: nothing written.
  spit(tmp_ / "file", "x");
  auto s = at(tmp_ / "file/shared").Append(make("x"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "mkdir " + (tmp_ / "file") + ": not a directory");
  EXPECT_EQ(slurp(tmp_ / "file"), "x");

  // The log cannot be opened.
  std::filesystem::create_directories(log());
  s = at(dir()).Append(make("x"));
  ASSERT_FALSE(s);
#ifdef _WIN32  // a folder cannot be opened as a file there
  EXPECT_EQ(s.error().Message(), "open " + log() + ": permission denied");
#else
  EXPECT_EQ(s.error().Message(), "open " + log() + ": is a directory");
#endif
  std::filesystem::remove(log());

  // The temporary file cannot be created: the append succeeds (the entry is in the log, the log
  // is otherwise unchanged) and the failure is reported once in the server's log. The trim is
  // not tried again, so not read again, until the log has grown by 64 KiB: with the obstacle gone
  // the next append still leaves the file as it is, and once the log has grown it trims.
  std::string data;
  for (int i = 0; i < 501; ++i) data += EncodeEntry(make("#" + std::string(420, 'z'))) + "\n";
  ASSERT_GT(data.size(), static_cast<size_t>(TrimThreshold));
  spit(log(), data);
  std::filesystem::create_directories(log() + ".tmp/blocker");
  ::testing::internal::CaptureStderr();
  s = at(dir()).Append(make("kept"));
  std::filesystem::remove_all(log() + ".tmp");
  auto held = at(dir()).Append(make("held"));
  const std::string serverLog = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_TRUE(held) << held.error().Message();
#ifdef _WIN32  // a folder cannot be opened as a file there
  const std::string cause = "permission denied";
#else
  const std::string cause = "is a directory";
#endif
  EXPECT_EQ(serverLog,
            "[Tessaly] command log trim failed (entries are still appended; the trim is tried "
            "again after 64 KiB more): open " +
                log() + ".tmp: " + cause + "\n");
  data += EncodeEntry(make("kept")) + "\n" + EncodeEntry(make("held")) + "\n";
  EXPECT_EQ(slurp(log()), data);

  const std::string big = std::string(1000, 'g');
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(at(dir()).Append(make(big)));
  ReadResult r = ReadAll(log());
  ASSERT_EQ(r.entries.size(), KeepEntries);
  EXPECT_EQ(r.entries[KeepEntries - 72].Command, "kept");
  EXPECT_EQ(r.entries[KeepEntries - 71].Command, "held");
  EXPECT_EQ(r.entries[KeepEntries - 1].Command, big);
}

#ifndef _WIN32  // Windows has no file size limit of a process to make a write fail part-way
// Lowers the file size limit of this process (soft limit only) with SIGXFSZ ignored, so that a
// write past it fails with EFBIG as on a full disk; restores both on destruction.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old_;
    lim.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit old_ {};
  sighandler_t oldHandler_ = SIG_DFL;
  bool ok_ = false;
};

// A write that does not fit leaves nothing of itself in the file, and a file that ends inside a
// line (torn by an earlier crash) gets the next entry on a new line: the torn line is skipped by
// readers and no good entry is lost. The folder holds only the log and its lock afterwards.
TEST_F(CmdlogTest, AFullDiskLeavesNoPartialLineAndATornLineTakesNoEntryWithIt) {
  const std::string good = EncodeEntry(make("one")) + "\n" + EncodeEntry(make("two")) + "\n";
  const std::string torn = good + EncodeEntry(make("torn")).substr(0, 40);
  const std::string line = EncodeEntry(make("new")) + "\n";
  struct Case {
    const char* name;
    std::string before;
    long room;   // bytes the limit allows past the file's size; -1: no limit
    bool batch;  // Queue three entries and Flush instead of one Append
    bool wantOk;
    std::string wantAdded;  // bytes added to the file by the call
  };
  const Case cases[] = {
      {"the line does not fit", good, 20, false, false, ""},
      {"the batch does not fit", good, static_cast<long>(2 * line.size()), true, false, ""},
      {"exactly room for the line", good, static_cast<long>(line.size()), false, true, line},
      {"torn last line", torn, -1, false, true, "\n" + line},
      {"torn last line, no room for the entry", torn, 5, false, false, ""},
      {"torn last line, a batch", torn, -1, true, true, "\n" + line + line + line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    spit(log(), c.before);
    core::Status st;
    {
      FileSizeLimit limit(c.room < 0 ? RLIM_INFINITY : c.before.size() + c.room);
      ASSERT_TRUE(limit.ok());
      if (c.batch) {
        for (int i = 0; i < 3; ++i) at(dir()).Queue(make("new"));
        st = at(dir()).Flush();
      } else {
        st = at(dir()).Append(make("new"));
      }
    }
    EXPECT_EQ(static_cast<bool>(st), c.wantOk);
    if (!st) {
      EXPECT_EQ(st.error().Message(), "write " + log() + ": file too large");
    }
    EXPECT_EQ(slurp(log()), c.before + c.wantAdded);

    // The next entry, with room again, is whole and on a line of its own.
    ASSERT_TRUE(at(dir()).Append(make("after")));
    const std::string lf = c.wantAdded.empty() && c.before == torn ? "\n" : "";
    EXPECT_EQ(slurp(log()), c.before + c.wantAdded + lf + EncodeEntry(make("after")) + "\n");
    ReadResult r = ReadAll(log());
    ASSERT_FALSE(r.err);
    std::vector<std::string> want = {"one", "two"};
    for (size_t n = std::count(c.wantAdded.begin(), c.wantAdded.end(), '{'); n > 0; --n) {
      want.push_back("new");
    }
    want.push_back("after");
    EXPECT_EQ(commands(r.entries), want);

    std::set<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(dir())) {
      names.insert(f.path().filename());
    }
    EXPECT_EQ(names, (std::set<std::string>{"commands.jsonl", "commands.jsonl.lock"}));
  }
}
#endif  // !_WIN32

// The trim decodes a log of ordinary size from its end and reads a very large one from the
// start: both keep the same entries. The fixture mixes into the tail what must be skipped (blank,
// CRLF, malformed, wrongly typed and over-long lines), and counts decodable
// entries exactly at the boundary, where there is nothing to drop.
TEST_F(CmdlogTest, TrimFromTheEndKeepsWhatAFullReadKeeps) {
  auto tail = [](int from, int count) {
    std::string t;
    for (int i = from; i < from + count; ++i) {
      t += EncodeEntry(make("e" + std::to_string(i) + std::string(300, 'p')));
      t += i % 7 == 0 ? "\r\n" : "\n";
      if (i % 50 == 0) t += "\n   \n{\"kind\":1}\nnot json\n{\"time\":\"2\n";
      if (i % 250 == 0) t += lineOfLength(MaxLineBytes) + "\n";
    }
    return t;
  };
  struct Case {
    const char* name;
    std::string head;  // what precedes the numbered entries
    int count;         // numbered entries e0..e(count-1)
    int wantFirst;     // the oldest numbered entry kept, or -1 when the file stays as it is
  };
  const std::string bigJunk = [] {
    std::string j;
    while (j.size() < (17u << 20)) j += "junk line that decodes to nothing\n";
    return j;
  }();
  const Case cases[] = {
      {"more than 500 entries, ordinary size", "", 700, 201},
      {"exactly 500 decodable entries: unchanged", "junk\n\n", 499, -1},
      {"more than 500 entries after 17 MiB of junk", bigJunk, 700, 201},
      {"500 entries after 17 MiB of junk: unchanged", bigJunk, 499, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::testing::TempDir d;
    const std::string path = Path(d.path());
    const std::string before = c.head + tail(0, c.count);
    spit(path, before);
    ASSERT_GT(before.size(), static_cast<size_t>(TrimThreshold));
    ASSERT_TRUE(at(d.path()).Append(make("last")));
    if (c.wantFirst < 0) {
      EXPECT_TRUE(slurp(path) == before + EncodeEntry(make("last")) + "\n");
      continue;
    }
    ReadResult r = ReadAll(path);
    ASSERT_FALSE(r.err);
    ASSERT_EQ(r.entries.size(), KeepEntries);
    EXPECT_EQ(r.entries.front().Command, "e" + std::to_string(c.wantFirst) + std::string(300, 'p'));
    EXPECT_EQ(r.entries[KeepEntries - 2].Command,
              "e" + std::to_string(c.count - 1) + std::string(300, 'p'));
    EXPECT_EQ(r.entries.back().Command, "last");
  }
}

// Queued entries stay out of the file until their log's Flush, then land in queue order, each log
// its own; a failed flush reports the error and does not queue its entries again. Record queues in
// a deferred log and writes at once in an immediate one.
TEST_F(CmdlogTest, QueueThenFlush) {
  const std::string other = tmp_ / "other";
  Log a(dir(), Log::Mode::kDeferred);
  Log b(other);
  ASSERT_TRUE(a.Record(make("a1")));
  b.Queue(make("b1"));
  a.Queue(make("a2"));
  EXPECT_FALSE(exists(log()));
  EXPECT_FALSE(exists(Path(other)));
  ASSERT_TRUE(a.Flush());
  EXPECT_EQ(commands(ReadAll(log()).entries), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_FALSE(exists(Path(other))) << "another log's queue is its own";
  ASSERT_TRUE(b.Flush());
  EXPECT_EQ(commands(ReadAll(Path(other)).entries), (std::vector<std::string>{"b1"}));
  ASSERT_TRUE(a.Flush());  // nothing queued
  EXPECT_EQ(ReadAll(log()).entries.size(), 2u);
  ASSERT_TRUE(b.Record(make("b2")));
  EXPECT_EQ(commands(ReadAll(Path(other)).entries), (std::vector<std::string>{"b1", "b2"}));

  spit(tmp_ / "file", "x");
  Log broken(tmp_ / "file/shared", Log::Mode::kDeferred);
  broken.Queue(make("lost"));
  a.Queue(make("a3"));
  auto s = broken.Flush();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "mkdir " + (tmp_ / "file") + ": not a directory");
  EXPECT_TRUE(broken.Flush()) << "the failed entries are not queued again";
  ASSERT_TRUE(a.Flush());
  EXPECT_EQ(commands(ReadAll(log()).entries), (std::vector<std::string>{"a1", "a2", "a3"}));
}

// What the writer processes of ConcurrentProcessesAndThreadsAcrossTrims share.
struct SharedCounters {
  std::atomic<uint64_t> seq;
  std::atomic<int> failures;
  std::atomic<int> writers;  // numbers the writer processes (Windows)
  char firstError[256];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
constexpr int kProcs = 2, kThreads = 4, kPerThread = 1500;

// One writer process's work: kThreads threads append kPerThread entries each to the log in d.
void appendAsWriter(const std::string& d, int p, SharedCounters* sh) {
  Log shared(d);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([=, &shared] {
      for (int i = 0; i < kPerThread; ++i) {
        const size_t len = 100 + static_cast<size_t>(i * 37 + t * 11 + p * 5) % 250;
        const uint64_t g = sh->seq.fetch_add(1);
        char head[96];
        std::snprintf(head, sizeof head, "p=%d t=%d i=%d g=%llu n=%zu ", p, t, i,
                      static_cast<unsigned long long>(g), len);
        Entry e;
        e.Kind = KindWrite;
        e.Command = head + std::string(len, static_cast<char>('a' + (g % 26)));
        e.Success = true;
        if (auto s = shared.Append(std::move(e)); !s) {
          if (sh->failures.fetch_add(1) == 0) {
            std::snprintf(sh->firstError, sizeof sh->firstError, "%s", s.error().Message().c_str());
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
}

#ifdef _WIN32
// Windows has no fork: the writer processes are this program again, started with
// TESSALY_CMDLOG_WRITER="<shared memory name>|<log folder>" to run this case alone.
constexpr const char* kWriterVar = "TESSALY_CMDLOG_WRITER";

TEST(CmdlogWriterProcess, AppendsAsOneOfTheConcurrentProcesses) {
  const char* spec = std::getenv(kWriterVar);
  if (spec == nullptr || *spec == '\0') {
    GTEST_SKIP() << "runs only as a writer process of ConcurrentProcessesAndThreadsAcrossTrims";
  }
  const std::string text = spec;
  const size_t bar = text.find('|');
  ASSERT_NE(bar, std::string::npos);
  const HANDLE mapping =
      ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, core::Widen(text.substr(0, bar)).c_str());
  ASSERT_NE(mapping, nullptr);
  auto* sh = static_cast<SharedCounters*>(
      ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedCounters)));
  ASSERT_NE(sh, nullptr);
  appendAsWriter(text.substr(bar + 1), sh->writers.fetch_add(1), sh);
  ::UnmapViewOfFile(sh);
  ::CloseHandle(mapping);
}
#endif

// Two processes with four threads each append thousands of entries of varying size, so that the
// log is trimmed many times while others append. Each command carries its writer, its number
// within the writer, a global sequence number taken just before the append, and a payload whose
// length it states. Afterwards:
//  - every line decodes and carries an intact payload (no torn or interleaved line);
//  - the file is a contiguous tail of everything appended: each writer's entries in it are
//    consecutive and end with that writer's last entry (a trim that dropped an entry appended
//    during it would leave a hole);
//  - every entry among the last ones appended is there: with W appends in flight at once, the
//    entries with sequence numbers from total - 500 + W - 1 on are within the last 500 written.
TEST_F(CmdlogTest, ConcurrentProcessesAndThreadsAcrossTrims) {
  constexpr int kWriters = kProcs * kThreads, kTotal = kWriters * kPerThread;
  const std::string d = dir();
#ifdef _WIN32
  // The writers are processes of this program (see CmdlogWriterProcess), sharing the counters
  // through named shared memory.
  const std::string name = "Local\\tessaly-cmdlog-test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              sizeof(SharedCounters), core::Widen(name).c_str());
  ASSERT_NE(mapping, nullptr);
  void* mem = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedCounters));
  ASSERT_NE(mem, nullptr);
  auto* sh = new (mem) SharedCounters{};
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  {
    core::testing::ScopedEnv writer(kWriterVar, name + "|" + d);
    std::vector<core::Result<core::ProcessResult>> runs(kProcs, core::Fail("not run"));
    std::vector<std::thread> starters;
    for (int p = 0; p < kProcs; ++p) {
      starters.emplace_back([&, p] {
        runs[p] = core::RunProcess(
            core::Narrow(self),
            {"--gtest_filter=CmdlogWriterProcess.AppendsAsOneOfTheConcurrentProcesses"});
      });
    }
    for (auto& th : starters) th.join();
    for (const auto& run : runs) {
      ASSERT_TRUE(run) << run.error().Message();
      ASSERT_EQ(run->exitStatus, 0) << run->out << run->err;
      ASSERT_THAT(run->out, ::testing::HasSubstr("[  PASSED  ] 1 test")) << run->out;
    }
  }
  ASSERT_EQ(sh->writers.load(), kProcs);
#else
  void* mem = ::mmap(nullptr, sizeof(SharedCounters), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* sh = new (mem) SharedCounters{};

  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      appendAsWriter(d, p, sh);
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
#endif
  EXPECT_EQ(sh->failures.load(), 0) << sh->firstError;
  ASSERT_EQ(sh->seq.load(), static_cast<uint64_t>(kTotal));

  const std::string raw = slurp(log());
  ASSERT_FALSE(raw.empty());
  ASSERT_EQ(raw.back(), '\n');
  const auto lines = static_cast<size_t>(std::count(raw.begin(), raw.end(), '\n'));
  ReadResult r = ReadAll(log());
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.entries.size(), lines) << "every line decodes";
  ASSERT_GE(r.entries.size(), KeepEntries);
  ASSERT_LT(r.entries.size(), static_cast<size_t>(kTotal)) << "the log was trimmed";
  EXPECT_TRUE(sizeOf(log()) <= TrimThreshold || r.entries.size() <= KeepEntries);
  EXPECT_FALSE(exists(log() + ".tmp"));

  std::map<std::pair<int, int>, std::vector<int>> byWriter;
  std::set<unsigned long long> seqs;
  for (const auto& e : r.entries) {
    int p, t, i, used = 0;
    unsigned long long g;
    size_t n;
    ASSERT_EQ(
        std::sscanf(e.Command.c_str(), "p=%d t=%d i=%d g=%llu n=%zu %n", &p, &t, &i, &g, &n, &used),
        5)
        << e.Command;
    ASSERT_EQ(e.Command.substr(static_cast<size_t>(used)),
              std::string(n, static_cast<char>('a' + (g % 26))))
        << e.Command;
    byWriter[{p, t}].push_back(i);
    seqs.insert(g);
  }
  for (const auto& [w, is] : byWriter) {
    for (size_t k = 1; k < is.size(); ++k) {
      ASSERT_EQ(is[k], is[k - 1] + 1) << "writer " << w.first << "/" << w.second;
    }
    EXPECT_EQ(is.back(), kPerThread - 1) << "writer " << w.first << "/" << w.second;
  }
  for (unsigned long long g = kTotal - KeepEntries + kWriters - 1; g < kTotal; ++g) {
    ASSERT_TRUE(seqs.count(g)) << "entry " << g << " lost";
  }
#ifdef _WIN32
  ::UnmapViewOfFile(mem);
  ::CloseHandle(mapping);
#else
  ::munmap(mem, sizeof(SharedCounters));
#endif
}

}  // namespace
}  // namespace tessaly::cmdlog
