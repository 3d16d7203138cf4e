/*
 * Checks zip unpacking end to end: a test builds a real archive with libarchive's writer, runs
 * Unzip on it, then compares the resulting tree, modes and error text with exact expectations. The
 * archive builder does not check names or link texts, so the same helper produces both ordinary
 * releases and ones that must be refused. Each test works in its own temporary sandbox, where the
 * extraction folder is left absent because Unzip insists on creating it. Two smaller tests cover
 * loading the archive library by name and telling apart the extra files that Mac archivers add.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "appdir/appdir.h"
#include "appdir/appdir_internal.h"
#include "appdir/archive_lib.h"
#include "core/testing.h"

namespace tessaly::appdir {
namespace {
namespace fs = std::filesystem;
using core::testing::TempDir;
using core::testing::TreeBytes;

// One entry of a zip that a test builds: a file (with content), a folder, a link (with its
// text) or a hard link (to `text`).
struct ZipEntry {
  enum Kind { kFile, kDir, kLink, kHardLink } kind;
  std::string name;
  std::string data;  // file content or link text
  // Stored as given, including setuid, setgid and sticky bits, so a test can see what Unzip masks
  // off.
  mode_t perm = 0644;
};
ZipEntry File(std::string name, std::string data, mode_t perm = 0644) {
  return {ZipEntry::kFile, std::move(name), std::move(data), perm};
}
ZipEntry Dir(std::string name, mode_t perm = 0755) {
  return {ZipEntry::kDir, std::move(name), "", perm};
}
ZipEntry Link(std::string name, std::string text) {
  return {ZipEntry::kLink, std::move(name), std::move(text), 0777};
}

// Writes the entries, in order and unchecked, as a zip at path with libarchive's writer.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  // A failed ASSERT returns from this helper only, which is also why it must return void. The
  // calling test goes on unless it asks HasFatalFailure.
  ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const ZipEntry& z : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, z.name.c_str());
    switch (z.kind) {
      case ZipEntry::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size belongs to the header, so it is set before archive_write_header and must match
        // the bytes written after it.
        archive_entry_set_size(e, static_cast<la_int64_t>(z.data.size()));
        break;
      case ZipEntry::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ZipEntry::kLink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, z.data.c_str());
        break;
      case ZipEntry::kHardLink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, z.data.c_str());
        break;
    }
    archive_entry_set_perm(e, z.perm);
    // libarchive's codes fall with severity: ARCHIVE_OK is 0, ARCHIVE_WARN is below it, and
    // ARCHIVE_FAILED and ARCHIVE_FATAL are lower still. This accepts a warning and stops on real
    // failures.
    ASSERT_GE(archive_write_header(a, e), ARCHIVE_WARN)
        << z.name << ": " << archive_error_string(a);
    if (z.kind == ZipEntry::kFile && !z.data.empty()) {
      ASSERT_EQ(archive_write_data(a, z.data.data(), z.data.size()),
                static_cast<la_ssize_t>(z.data.size()));
    }
    archive_entry_free(e);
  }
  // Closing writes the central directory, without which the file is not a complete zip, so its
  // result is checked before the writer is freed.
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

mode_t ModeOf(const fs::path& p) {
  // Zeroed so that a path lstat cannot find yields mode 0, which matches none of the expected
  // modes. lstat reports a link itself, not its target.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Keeps the setuid, setgid and sticky bits besides the nine permission bits; with 0777 a
  // surviving setuid bit would go unnoticed.
  return st.st_mode & 07777;
}

// A sandbox: the archive and the extraction folder sit in `box`, so whatever an archive manages
// to write outside the extraction folder shows up in box's listing.
struct Sandbox {
  // The order of the members matters: box and zip are initialised from tmp, and dest from box. The
  // zip lies beside box, not in it, so it does not appear in Outside().
  TempDir tmp;
  std::string box = tmp / "box";
  std::string zip = tmp / "release.zip";
  std::string dest = box + "/dest";
  // Creates box but not dest, since Unzip fails when the extraction folder already exists.
  Sandbox() { fs::create_directories(box); }

  // Everything under box that is outside dest.
  std::vector<std::string> Outside() const {
    std::vector<std::string> out;
    for (const auto& [rel, _] : TreeBytes(box)) {
      // The slash in "dest/" keeps siblings visible: a stray "dest2/x" is reported, while "dest/x"
      // is not.
      if (rel != "dest" && !rel.starts_with("dest/")) out.push_back(rel);
    }
    return out;
  }
};

// An execute bit for anyone makes a file 0755, otherwise it becomes 0644: 0610 has no owner
// execute bit but lands as 0755, while 03644 loses its special bits and lands as 0644. Folders
// become 0755, even one stored as 07777.
TEST(Unzip, WellFormedReleaseIsUnpackedWithMaskedModesAndWithoutAppleDouble) {
  Sandbox s;
  WriteZip(s.zip, {
                      Dir("tessaly/"),
                      File("tessaly/tessaly", "ELF", 0755),
                      File("tessaly/tessaly-install.json", "{\"asset\":\"linux-x86_64\"}"),
                      File("tessaly/lib/data.txt", "data"),  // parent folder implied
                      Link("tessaly/lib/self", "../tessaly"),
                      Link("tessaly/here", "."),
                      File("__MACOSX/tessaly/._tessaly", "fork"),
                      File("tessaly/._tessaly", "fork"),
                      File("tessaly/suid", "x", 04755),
                      File("tessaly/sgid-sticky", "x", 03644),
                      File("tessaly/world", "x", 0777),
                      File("tessaly/group-exec", "x", 0610),
                      File("tessaly/private", "x", 0600),
                      Dir("tessaly/wide/", 07777),
                  });
  ASSERT_TRUE(Unzip(s.zip, s.dest)) << "unzip failed";
  // The whole tree is compared, so the absence of the __MACOSX and "._" names here is what proves
  // they were skipped.
  const std::map<std::string, std::string> want = {
      {"tessaly", "<dir>"},
      {"tessaly/tessaly", "ELF"},
      {"tessaly/tessaly-install.json", "{\"asset\":\"linux-x86_64\"}"},
      {"tessaly/lib", "<dir>"},
      {"tessaly/lib/data.txt", "data"},
      {"tessaly/lib/self", "-> ../tessaly"},
      {"tessaly/here", "-> ."},
      {"tessaly/suid", "x"},
      {"tessaly/sgid-sticky", "x"},
      {"tessaly/world", "x"},
      {"tessaly/group-exec", "x"},
      {"tessaly/private", "x"},
      {"tessaly/wide", "<dir>"},
  };
  // TreeBytes does not descend into links to folders, so "here" does not loop.
  EXPECT_EQ(TreeBytes(s.dest), want);
  // The extraction folder itself stays private to its owner, unlike the 0755 folders inside it.
  EXPECT_EQ(ModeOf(s.dest), 0700u);
  const std::map<std::string, mode_t> modes = {
      {"tessaly", 0755},
      {"tessaly/lib", 0755},
      {"tessaly/wide", 0755},
      {"tessaly/tessaly", 0755},
      {"tessaly/suid", 0755},
      {"tessaly/world", 0755},
      {"tessaly/group-exec", 0755},
      {"tessaly/tessaly-install.json", 0644},
      {"tessaly/sgid-sticky", 0644},
      {"tessaly/private", 0644},
  };
  for (const auto& [rel, mode] : modes) {
    EXPECT_EQ(ModeOf(fs::path(s.dest) / rel), mode) << rel;
  }
  EXPECT_THAT(s.Outside(), ::testing::IsEmpty());
}

struct HostileCase {
  std::string label;
  // Order counts: several cases hold the same entries in a different order and expect a different
  // one to be refused.
  std::vector<ZipEntry> entries;
  std::string error;  // the whole error message
};

// Names are judged after normalising but quoted as stored: "./a//b" collides with "a/b", and
// "a/.." is the destination itself. Link text counts from the link's own folder: for "a/b/up", two
// ".." reach the destination and the third leaves it.
TEST(Unzip, HostileArchivesAreRefusedAndNothingLandsOutside) {
  // This path lies outside the sandbox, so Outside() cannot see it and it is checked separately
  // below. The process id keeps concurrent runs apart.
  const std::string outsideAbs =
      fs::temp_directory_path().string() + "/tessaly-unzip-escape-" + std::to_string(::getpid());
  // In the chain cases "l1/.." looks like "." when read as text, but l1 points to the destination,
  // so following it on disk leads to the parent. The expected messages also fix the order of
  // checks: with a later "l2/x" the refusal names that file, and l2 itself is named only when no
  // such entry follows it. With the file first, l2 is already a folder and the link collides with
  // it.
  const std::vector<HostileCase> cases = {
      {"climbing name", {File("../evil", "x")}, "unsafe path in zip: ../evil"},
      {"climbing after a folder", {File("a/../../evil", "x")}, "unsafe path in zip: a/../../evil"},
      {"absolute name", {File(outsideAbs, "x")}, "unsafe path in zip: " + outsideAbs},
      {"the destination itself", {Dir("./")}, "unsafe path in zip: ./"},
      {"the destination through a folder", {File("a/..", "x")}, "unsafe path in zip: a/.."},
      {"link with absolute text", {Link("root", "/")}, "unsafe path in zip: root"},
      {"link climbing out", {Link("up", "../box-sibling")}, "unsafe path in zip: up"},
      {"deep link climbing out", {Link("a/b/up", "../../..")}, "unsafe path in zip: a/b/up"},
      {"link chain, then a file behind it",
       {Link("l1", "."), Link("l2", "l1/.."), File("l2/x", "x")},
       "unsafe path in zip: l2/x"},
      {"link chain alone",
       {Link("l1", "."), Link("l2", "l1/.."), Link("l3", "l2/l2/l2")},
       "unsafe path in zip: l2"},
      {"link chain, links after the file",
       {File("l2/x", "x"), Link("l1", "."), Link("l2", "l1/..")},
       "unsafe path in zip: l2"},
      {"file behind a link inside",
       {Link("d", "sub"), Dir("sub/"), File("d/x", "x")},
       "unsafe path in zip: d/x"},
      {"link under a link", {Link("d", "sub"), Link("d/e", ".")}, "unsafe path in zip: d/e"},
      {"link over an earlier folder",
       {File("d/x", "x"), Link("d", "sub")},
       "unsafe path in zip: d"},
      {"duplicate file", {File("a", "1"), File("a", "2")}, "unsafe path in zip: a"},
      {"duplicate under another spelling",
       {File("a/b", "1"), File("./a//b", "2")},
       "unsafe path in zip: ./a//b"},
      {"file over an implied folder", {File("a/b", "1"), File("a", "2")}, "unsafe path in zip: a"},
      {"file where a folder is needed",
       {File("a", "1"), File("a/b", "2")},
       "unsafe path in zip: a/b"},
      {"duplicate folder", {Dir("a/"), Dir("a/")}, "unsafe path in zip: a/"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox s;
    WriteZip(s.zip, c.entries);
    // Stops when building the zip failed; otherwise Unzip could refuse a broken archive and the
    // case would be blamed on the wrong cause.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto r = Unzip(s.zip, s.dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_THAT(s.Outside(), ::testing::IsEmpty());
    // symlink_status does not follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outsideAbs)));
    // Whatever was unpacked before the refusal holds no link leading out and no name twice.
    for (const auto& [rel, what] : TreeBytes(s.dest)) {
      if (what.starts_with("-> ")) {
        // weakly_canonical follows links yet tolerates missing parts, where canonical would fail
        // on a link whose target was never unpacked.
        const fs::path resolved = fs::weakly_canonical(fs::path(s.dest) / rel);
        // The destination is made canonical as well, because the temporary folder's own path may
        // run through links.
        EXPECT_TRUE(resolved.string().starts_with(fs::canonical(s.dest).string())) << rel;
      }
    }
  }
}

TEST(Unzip, ArchivesBeyondTheLimitsAreRefused) {
  Sandbox s;
  // Three entries of 21 bytes in all stay far below the 1000-byte limit, so only the limit of 2
  // entries can trip.
  WriteZip(s.zip, {File("a", "0123456789"), File("b", "0123456789"), File("c", "x")});
  auto entries = internal::UnzipWithLimits(s.zip, s.dest, {.maxBytes = 1000, .maxEntries = 2});
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().Message(), "zip holds more than 2 entries");

  Sandbox t;
  WriteZip(t.zip, {File("a", "0123456789"), File("b", "0123456789")});
  // The byte limit covers the archive as a whole: each file's 10 bytes fit in 15, but together
  // they make 20.
  auto bytes = internal::UnzipWithLimits(t.zip, t.dest, {.maxBytes = 15, .maxEntries = 10});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().Message(), "zip expands beyond 15 bytes");
  // The first file was complete before the second crossed the limit, and the refusal leaves it in
  // place.
  EXPECT_EQ(TreeBytes(t.dest).at("a"), "0123456789");
}

TEST(Unzip, DestinationMustBeNewAndArchiveReadable) {
  Sandbox s;
  WriteZip(s.zip, {File("a", "new")});
  fs::create_directories(s.dest);
  // The same name as the archive's entry but other content, so an overwrite would show up as
  // "new".
  core::testing::WriteText(s.dest + "/a", "old");
  auto exists = Unzip(s.zip, s.dest);
  ASSERT_FALSE(exists);
  EXPECT_THAT(exists.error().Message(),
              ::testing::StartsWith("create extraction folder " + s.dest + ": "));
  EXPECT_EQ(core::testing::ReadText(s.dest + "/a"), "old");

  Sandbox t;
  core::testing::WriteText(t.zip, "this is not a zip archive");
  auto notZip = Unzip(t.zip, t.dest);
  ASSERT_FALSE(notZip);
  EXPECT_THAT(notZip.error().Message(), ::testing::HasSubstr(t.zip));
  EXPECT_FALSE(fs::exists(t.dest)) << "a refused archive must not leave a folder";
}

// Rewrites the file type in the Unix mode of every central directory record of the zip at path
// (libarchive's writer refuses to store FIFOs and devices, but a hostile archive can claim them).
void SetCentralFileType(const std::string& path, mode_t type) {
  std::string bytes = core::testing::ReadText(path);
  int patched = 0;
  // Finds records by their signature instead of parsing the zip. That suffices here because the
  // archive holds a single empty file, so no content can contain the same bytes.
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    // The mode in the upper half of the external attributes has its Unix meaning only when the
    // record claims a Unix origin.
    bytes[at + 5] = 3;  // made by: Unix
    const std::uint32_t mode = static_cast<std::uint32_t>(type | 0644);
    // The external attributes are four little-endian bytes from offset 38, with the mode in the
    // upper two. A FIFO gives 010644, which is 0x11A4, so 0xA4 goes here and 0x11 into the next
    // byte. No length changes, so the zip's offsets stay valid.
    bytes[at + 40] = static_cast<char>(mode & 0xff);
    bytes[at + 41] = static_cast<char>((mode >> 8) & 0xff);
    ++patched;
  }
  // Without a patched record the test would unpack an ordinary file and pass without testing
  // anything.
  ASSERT_GT(patched, 0);
  core::testing::WriteText(path, bytes);
}

// libarchive's zip reader reports a claimed FIFO or device as a regular file, and a hard link
// (which zip cannot express; the writer stores an empty file) never as a link: what lands on disk
// is a plain file with a masked mode. The refusals of those types in Unzip are defence only.
TEST(Unzip, SpecialFilesAndHardLinksLandAsPlainFiles) {
  for (const mode_t type : {S_IFIFO, S_IFCHR, S_IFBLK, S_IFSOCK}) {
    SCOPED_TRACE(type);
    Sandbox s;
    WriteZip(s.zip, {File("special", "")});
    SetCentralFileType(s.zip, type);
    auto r = Unzip(s.zip, s.dest);
    // Either outcome is accepted: a refusal with exactly this message, or a plain file as checked
    // below.
    if (!r) {
      EXPECT_EQ(r.error().Message(), "unsupported entry in zip: special (device, FIFO or socket)");
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((s.dest + "/special").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  Sandbox h;
  WriteZip(h.zip, {File("a", "1"), {ZipEntry::kHardLink, "b", "a", 0644}});
  ASSERT_TRUE(Unzip(h.zip, h.dest));
  // "b" is empty instead of holding "1", which shows that it was not linked to "a".
  EXPECT_EQ(TreeBytes(h.dest), (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
}

// libarchive is loaded at first use; what cannot be loaded is an error that names the library.
TEST(ArchiveLoader, NamesTheLibraryAndTheCause) {
  auto absent = internal::LoadArchive("libtessaly-absent.so.13");
  ASSERT_FALSE(absent);
  EXPECT_THAT(
      absent.error().Message(),
      ::testing::HasSubstr("unpacking the update needs libarchive (libtessaly-absent.so.13): "));
  auto other = internal::LoadArchive("libm.so.6");  // loads, but is not libarchive
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().Message(), ::testing::HasSubstr("archive_read_new"));
}

// A name counts when it starts with "__MACOSX/" or when its last part starts with "._". So
// "a/._b/c" does not count, nor does "__MACOSX" without the slash or below another folder.
TEST(IsAppleDouble, NamesMacArchiversAdd) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"__MACOSX/x", true},    {"__MACOSX/a/._b", true}, {"._x", true},
      {"a/b/._c", true},       {"a/._b/c", false},       {"a/x._c", false},
      {"x/__MACOSX/y", false}, {"__MACOSX", false},      {"tessaly/tessaly", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(IsAppleDouble(name), want) << name;
}

}  // namespace
}  // namespace tessaly::appdir
