#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/sys.h"
#include "core/testing.h"

namespace tessaly::core {
namespace {

#ifndef _WIN32
using testing::FifoWatchdog;
#endif
using testing::ReadText;
using testing::TreeBytes;
using testing::WriteText;

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The exact permission bits on POSIX; on Windows, which has no such bits (modes are not applied
// there), only that the entry is writable by us.
void expectMode(const std::string& path, mode_t want) {
#ifdef _WIN32
  (void)want;
  EXPECT_NE(modeOf(path) & 0200, 0u) << path;
#else
  EXPECT_EQ(modeOf(path), want) << path;
#endif
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }
  testing::TempDir dir_;
  mode_t old_umask_ = 0;
};

TEST_F(FilesTest, MkdirAll) {
  const std::string deep = dir_ / "a/b//c/";
  ASSERT_TRUE(MkdirAll(deep));
  expectMode(dir_ / "a", 0755);
  expectMode(dir_ / "a/b/c", 0755);
  EXPECT_TRUE(MkdirAll(deep)) << "an existing folder is fine";

  std::ofstream(dir_ / "file") << "x";
  auto s = MkdirAll(dir_ / "file");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "mkdir " + (dir_ / "file") + ": not a directory");
  s = MkdirAll(dir_ / "file/sub");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "mkdir " + (dir_ / "file") + ": not a directory");
}

TEST_F(FilesTest, WriteFileAtomicAndReadFile) {
  const std::string path = dir_ / "settings.json";
  ASSERT_TRUE(WriteFileAtomic(path, "first"));
  ASSERT_TRUE(WriteFileAtomic(path, std::string("second\0x", 8)));
  auto got = ReadFile(path);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string("second\0x", 8));
  expectMode(path, 0644);
  EXPECT_FALSE(exists(path + ".tmp"));

  // A stale temporary file with another mode does not leak its mode into the result.
  std::ofstream(path + ".tmp") << "stale";
  ::chmod((path + ".tmp").c_str(), 0600);
  ASSERT_TRUE(WriteFileAtomic(path, "third"));
  expectMode(path, 0644);
  EXPECT_EQ(*ReadFile(path), "third");
}

// With a temporary-name prefix every call writes a file of its own (concurrent writers of one
// path never share one), the mode is exact whatever the umask, and nothing is left behind.
TEST_F(FilesTest, WriteFileAtomicWithUniqueTemporaryFiles) {
  const std::string path = dir_ / "report.md";
  const mode_t old = ::umask(077);
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      const std::string text(4096, static_cast<char>('a' + i));
      EXPECT_TRUE(WriteFileAtomic(path, text, {.mode = 0644, .tempPrefix = ".tessaly-"}));
    });
  }
  for (std::thread& t : writers) t.join();
  ::umask(old);
  const std::string got = *ReadFile(path);
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_EQ(got, std::string(4096, got[0])) << "one writer's bytes, whole";
  expectMode(path, 0644);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"report.md"});

  // A failed rename removes the temporary file and names the prefix it was made from.
  ASSERT_TRUE(MkdirAll(dir_ / "taken/inner"));
  auto s = WriteFileAtomic(dir_ / "taken", "x", {.mode = 0644, .tempPrefix = "taken.tmp-"});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("rename " + (dir_ / "taken.tmp-")))
      << s.error().Message();
  auto missing = WriteFileAtomic(dir_ / "no/such/x", "x", {.mode = 0644, .tempPrefix = "x.tmp-"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("open " + (dir_ / "no/such/x.tmp-*: ")))
      << missing.error().Message();
  names.clear();
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"report.md", "taken"}));
}

TEST_F(FilesTest, Failures) {
  auto missing = ReadFile(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Message(), "open " + (dir_ / "nope") + ": no such file or directory");

  auto s = WriteFileAtomic(dir_ / "no/such/dir.json", "x");
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsNotExist(s.error()));

  // Renaming over a folder fails: the folder stays and no temporary file remains.
  ASSERT_TRUE(MkdirAll(dir_ / "taken/inner"));
  s = WriteFileAtomic(dir_ / "taken", "x");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("rename " + (dir_ / "taken.tmp") + " "))
      << s.error().Message();
  EXPECT_TRUE(exists(dir_ / "taken/inner"));
  EXPECT_FALSE(exists(dir_ / "taken.tmp"));
}

// What stands at a path decides whether it is read, written or refused: a FIFO is never waited
// on, a link never followed where the caller says so, and a refused write creates or changes
// nothing, not even the file a link leads to.
TEST_F(FilesTest, SpecialEntriesAreRefusedNotWaitedOnOrFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs on Windows, and its links need a privilege; the link refusal of "
                  "openNoFollow is covered by the exports and bridge tests there";
#else
  const std::string outside = dir_ / "outside.txt";
  const std::string link = "is a symbolic link; not ";
  const std::string notRegular = "not a regular file";
  struct Case {
    const char* name;
    void (*make)(const std::string& path, const std::string& outside);
    EntryKind kind;
    std::string read;          // ReadFile: the text, or "!" and the error's tail
    std::string readNoFollow;  // the same with followLinks false
    std::string write;         // WriteFileInPlace: "" for success, or the error's tail
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0644); },
       EntryKind::kFifo, "!" + notRegular, "!" + notRegular, notRegular},
      {"link to a file elsewhere",
       [](const std::string& p, const std::string& o) { std::filesystem::create_symlink(o, p); },
       EntryKind::kLink, "outside", "!" + link + "reading through it", link + "writing through it"},
      {"dangling link",
       [](const std::string& p, const std::string& o) {
         std::filesystem::create_symlink(o + ".missing", p);
       },
       EntryKind::kLink, "!no such file or directory", "!" + link + "reading through it",
       link + "writing through it"},
      {"folder", [](const std::string& p, const std::string&) { MkdirAll(p).value(); },
       EntryKind::kDirectory, "!is a directory", "!is a directory", "is a directory"},
      {"plain file", [](const std::string& p, const std::string&) { WriteText(p, "plain"); },
       EntryKind::kRegular, "plain", "plain", ""},
      {"nothing", [](const std::string&, const std::string&) {}, EntryKind::kMissing,
       "!no such file or directory", "!no such file or directory", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "entry");
    WriteText(outside, "outside");
    const std::string path = dir_ / "entry";
    c.make(path, outside);
    EXPECT_EQ(EntryKindAt(path).value(), c.kind);

    FifoWatchdog watch(path);
    auto check = [&](const Result<std::string>& got, const std::string& want) {
      if (want.starts_with("!")) {
        ASSERT_FALSE(got) << *got;
        EXPECT_TRUE(got.error().Message().ends_with(": " + want.substr(1)))
            << got.error().Message();
        EXPECT_TRUE(got.error().Message().find(path) != std::string::npos);
      } else {
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, want);
      }
    };
    check(ReadFile(path), c.read);
    check(ReadFile(path, {.followLinks = false}), c.readNoFollow);
    const auto before = TreeBytes(dir_.path());
    Status wrote = WriteFileInPlace(path, "new");
    if (c.write.empty()) {
      ASSERT_TRUE(wrote) << wrote.error().Message();
      EXPECT_EQ(ReadText(path), "new");
    } else {
      ASSERT_FALSE(wrote);
      EXPECT_TRUE(wrote.error().Message().ends_with(": " + c.write)) << wrote.error().Message();
      EXPECT_EQ(TreeBytes(dir_.path()), before) << "nothing written or created";
    }
    EXPECT_FALSE(watch.Released()) << "a call waited on the FIFO";
  }
  EXPECT_EQ(EntryKindAt(dir_ / "no/such/folder/entry").value(), EntryKind::kMissing);
#endif
}

// A bound on a read holds at the byte: a file of the bound's size is read whole, one byte more
// is refused with the bound in words; a caller's note replaces the generic refusal of what is
// not a plain file.
TEST_F(FilesTest, ReadFileKeepsToItsBoundAndNote) {
  const std::string path = dir_ / "answer.json";
  struct Case {
    int64_t size, bound;
    std::string error;  // empty: read whole
  };
  const Case cases[] = {
      {10, 10, ""},
      {11, 10, "larger than 10 bytes; not read"},
      {(int64_t{1} << 20) + 1, int64_t{1} << 20, "larger than 1 MiB; not read"},
      {0, 1, ""},
      {200000, 0, ""},  // no bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    WriteText(path, std::string(static_cast<size_t>(c.size), 'x'));
    auto got = ReadFile(path, {.maxBytes = c.bound});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->size(), static_cast<size_t>(c.size));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "read " + path + ": " + c.error);
    }
  }
#ifndef _WIN32
  const std::string note = "the answer must be a plain file";
  std::filesystem::remove(path);
  std::filesystem::create_symlink(dir_ / "elsewhere", path);
  auto link = ReadFile(path, {.followLinks = false, .refusalNote = note});
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().Message(), "read " + path + ": is a symbolic link; " + note);
  std::filesystem::remove(path);
  ASSERT_TRUE(MkdirAll(path));
  auto folder = ReadFile(path, {.refusalNote = note});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Message(), "read " + path + ": not a regular file; " + note);
#endif
}

// Descriptors from the system-level open write and read the bytes given, line feeds included:
// on Windows the C runtime's default is text mode, which would turn "\n" into "\r\n" on disk.
TEST_F(FilesTest, PlainOpenIsBinary) {
  const std::string path = dir_ / "request.txt";
  const std::string bytes = "id\nname\r\narg\n";
  {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(WriteAll(fd.get(), bytes, path));
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  std::string back(64, '\0');
  const auto n = ::read(fd.get(), back.data(), static_cast<unsigned>(back.size()));
  ASSERT_GE(n, 0);
  back.resize(static_cast<size_t>(n));
  EXPECT_EQ(back, bytes);
}

TEST(JoinPath, Forms) {
  EXPECT_EQ(JoinPath("/a/b", "c"), "/a/b/c");
  EXPECT_EQ(JoinPath("/a/b/", "c"), "/a/b/c");
  EXPECT_EQ(JoinPath("/", "c"), "/c");
  EXPECT_EQ(JoinPath("", "c"), "c");
}

}  // namespace
}  // namespace tessaly::core
