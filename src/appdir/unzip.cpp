// Extraction of a release archive with our own writer: libarchive only reads. Every file, folder
// and link is made relative to folder descriptors opened without following links, so nothing on
// disk can redirect a write; links are made last, after every name and link text was checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appdir/appdir.h"
#include "appdir/appdir_internal.h"
#include "appdir/archive_lib.h"
#include "core/files.h"

namespace tessaly::appdir::internal {
namespace fs = std::filesystem;
namespace {

using Components = std::vector<std::string>;

// Joins the first n elements, so Join({"a","b","c"}, 2) gives "a/b"; n must not exceed c.size().
// These joined names are the keys of the extractor's sets, so names must be compared in this form.
std::string Join(const Components& c, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += '/';
    out += c[i];
  }
  return out;
}
std::string Join(const Components& c) { return Join(c, c.size()); }

// The elements of a relative path with "." and empty elements dropped and ".." applied, starting
// from `base`. nullopt when ".." climbs above the start of base.
std::optional<Components> Resolve(Components base, std::string_view text,
                                  const std::set<std::string>* links = nullptr) {
  size_t pos = 0;
  // The <= lets the last element be handled: with no further slash, pos ends at text.size() + 1
  // and the loop stops. From base {"a","b"}, the text "../c" gives {"a","c"}; from base {"a"},
  // "../../x" gives nullopt.
  while (pos <= text.size()) {
    size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view part = text.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (base.empty()) return std::nullopt;
      base.pop_back();
      continue;
    }
    base.emplace_back(part);
    // A link passed through on the way (an element with more to follow) would make the
    // lexical reading differ from the one on disk.
    if (links != nullptr && pos < text.size() && links->contains(Join(base))) return std::nullopt;
  }
  return base;
}

core::Error Unsafe(std::string_view name) {
  return core::Error("unsafe path in zip: " + std::string(name));
}

// Lets unique_ptr free the reader through the loaded library's own function table, on each return
// path. The table must outlive the reader.
struct ArchiveCloser {
  const ArchiveApi* api;
  void operator()(archive* a) const { api->read_free(a); }
};

// The extraction state of one archive.
class Extractor {
 public:
  Extractor(const ArchiveApi& api, core::UniqueFd root, const UnzipLimits& limits)
      : api_(api), root_(std::move(root)), limits_(limits) {}

  // Call once per archive entry, in archive order, while the reader stands at that entry's data.
  // Folders and files are made at once; a link is only recorded.
  core::Status Entry(archive* a, archive_entry* e, std::string_view name);
  // Call once, after the last Entry: its checks need the complete set of links.
  core::Status MakeLinks();

 private:
  struct PendingLink {
    std::string name;  // as in the archive, for messages
    // The cleaned elements of the link's own path; never empty, because Entry refuses names that
    // clean to nothing.
    Components where;
    std::string text;
  };

  core::Status CheckPrefixes(std::string_view name, const Components& c) const;
  // The folder holding c's last element, created with its parents (mode 0755) as needed.
  core::Result<core::UniqueFd> OpenParent(const Components& c, std::string_view name);
  core::Status WriteFile(archive* a, archive_entry* e, const Components& c, std::string_view name);

  const ArchiveApi& api_;
  core::UniqueFd root_;
  UnzipLimits limits_;
  // Bytes written over all files of the archive. It never exceeds limits_.maxBytes, so the
  // unsigned subtraction maxBytes - written_ cannot wrap.
  std::uint64_t written_ = 0;
  std::set<std::string> named_;  // every entry's cleaned name
  std::set<std::string> dirs_;   // every folder made, named or implied
  std::set<std::string> files_;
  // Filled as soon as a link entry is read, before the link exists on disk, so that later entries
  // can be checked against it.
  std::set<std::string> links_;
  std::vector<PendingLink> pending_;
};

// Refuses an entry placed beneath a name already taken by a file or link. For "a/b/c" it looks up
// "a" and "a/b"; the full name is left to the caller.
core::Status Extractor::CheckPrefixes(std::string_view name, const Components& c) const {
  for (size_t n = 1; n < c.size(); ++n) {
    const std::string prefix = Join(c, n);
    if (links_.contains(prefix) || files_.contains(prefix)) return core::Fail(Unsafe(name));
  }
  return {};
}

core::Result<core::UniqueFd> Extractor::OpenParent(const Components& c, std::string_view name) {
  // Works on a duplicate because cur is replaced, and its descriptor closed, at each level, while
  // root_ must stay open for later entries. A one-element path skips the loop and gets the root
  // itself.
  core::UniqueFd cur(::dup(root_.get()));
  if (!cur.valid()) return core::Fail(core::ErrnoError("dup", errno));
  for (size_t i = 0; i + 1 < c.size(); ++i) {
    const std::string sofar = Join(c, i + 1);
    bool made = false;
    if (!dirs_.contains(sofar)) {
      if (::mkdirat(cur.get(), c[i].c_str(), 0700) == 0) {
        // An existing name is not yet an error: the open below decides whether it is a real
        // folder.
        made = true;
      } else if (errno != EEXIST) {
        return core::Fail(core::ErrnoError("create folder " + sofar, errno));
      }
    }
    // Opening one element at a time matters, since O_NOFOLLOW guards only the last element of a
    // path. A link or a file here fails with ELOOP or ENOTDIR, reported as an unsafe name.
    core::UniqueFd next(
        ::openat(cur.get(), c[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      if (errno == ELOOP || errno == ENOTDIR) return core::Fail(Unsafe(name));
      return core::Fail(core::ErrnoError("open folder " + sofar, errno));
    }
    // mkdirat's mode is narrowed by the umask, fchmod's is not, so the folder ends at exactly
    // 0755. Folders that were already there keep their mode.
    if (made && ::fchmod(next.get(), 0755) != 0) {
      return core::Fail(core::ErrnoError("chmod " + sofar, errno));
    }
    dirs_.insert(sofar);
    cur = std::move(next);
  }
  return cur;
}

core::Status Extractor::WriteFile(archive* a, archive_entry* e, const Components& c,
                                  std::string_view name) {
  // Refuses an oversized file before creating it. With maxBytes 100 and 90 written, a declared
  // size of 10 passes and 11 fails. The test for > 0 comes before the cast, which would turn a
  // negative size into a huge one.
  if (api_.entry_size_is_set(e) && api_.entry_size(e) > 0 &&
      static_cast<std::uint64_t>(api_.entry_size(e)) > limits_.maxBytes - written_) {
    return core::Fail("zip expands beyond " + std::to_string(limits_.maxBytes) + " bytes");
  }
  auto parent = OpenParent(c, name);
  if (!parent) return core::Fail(parent.error());
  // Only the question of whether anyone may execute is taken from the archive: 0700 becomes 0755,
  // 0640 becomes 0644, and set-user-ID and similar bits are dropped.
  const mode_t mode = (api_.entry_perm(e) & 0111) != 0 ? 0755 : 0644;
  // O_EXCL refuses any name already on disk, including a folder implied by an earlier entry, so
  // nothing is overwritten. The file stays private to its owner until its content is complete.
  core::UniqueFd out(::openat(parent->get(), c.back().c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) {
    if (errno == EEXIST || errno == ELOOP) return core::Fail(Unsafe(name));
    return core::Fail(core::ErrnoError("create " + Join(c), errno));
  }
  files_.insert(Join(c));
  std::vector<char> buf(1 << 16);
  for (;;) {
    const la_ssize_t n = api_.read_data(a, buf.data(), buf.size());
    if (n < 0) {
      return core::Fail("read " + std::string(name) + " from zip: " +
                        (api_.error_string(a) ? api_.error_string(a) : "unknown error"));
    }
    if (n == 0) break;
    // Counts the bytes really unpacked, because the declared size may be absent or wrong. The
    // check precedes the write, so the excess block never reaches the disk.
    if (static_cast<std::uint64_t>(n) > limits_.maxBytes - written_) {
      return core::Fail("zip expands beyond " + std::to_string(limits_.maxBytes) + " bytes");
    }
    written_ += static_cast<std::uint64_t>(n);
    if (auto s = core::WriteAll(out.get(), std::string_view(buf.data(), n), Join(c)); !s) return s;
  }
  if (::fchmod(out.get(), mode) != 0)
    return core::Fail(core::ErrnoError("chmod " + Join(c), errno));
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not return that error.
  if (out.Close() != 0) return core::Fail(core::ErrnoError("close " + Join(c), errno));
  return {};
}

core::Status Extractor::Entry(archive* a, archive_entry* e, std::string_view name) {
  if (name.empty() || name.front() == '/') return core::Fail(Unsafe(name));
  auto cleaned = Resolve({}, name);
  if (!cleaned || cleaned->empty()) return core::Fail(Unsafe(name));
  const Components& c = *cleaned;
  const std::string key = Join(c);
  // Compares cleaned names, so "a/b" and "a//./b" count as duplicates. A folder merely implied by
  // an earlier entry is not in this set and may still be named once.
  if (named_.contains(key)) return core::Fail(Unsafe(name));
  named_.insert(key);
  if (auto s = CheckPrefixes(name, c); !s) return s;

  // Tested before the type, as a hard link is marked by its target and not by a file type of its
  // own.
  if (api_.entry_hardlink(e) != nullptr) {
    return core::Fail("unsupported entry in zip: " + std::string(name) + " (hard link)");
  }
  switch (api_.entry_filetype(e)) {
    case AE_IFDIR: {
      if (files_.contains(key) || links_.contains(key)) return core::Fail(Unsafe(name));
      // A name can be in dirs_ without having been named itself: after "a/f", the folder "a"
      // exists and cannot become a link.
      Components withChild = c;
      withChild.emplace_back(".");
      auto parent = OpenParent(withChild, name);  // makes c itself
      if (!parent) return core::Fail(parent.error());
      return {};
    }
    case AE_IFLNK: {
      const char* text = api_.entry_symlink(e);
      if (text == nullptr) text = api_.entry_symlink_utf8(e);
      if (text == nullptr) return core::Fail(Unsafe(name));
      if (dirs_.contains(key) || files_.contains(key)) return core::Fail(Unsafe(name));
      // A recorded link has not created its parent folders yet, so dirs_ does not show them. After
      // a link "a/b", this refuses a link "a"; the added slash keeps "ab/c" from matching "a".
      for (const std::string& other : links_) {
        if (other.starts_with(key + "/")) return core::Fail(Unsafe(name));
      }
      for (const std::string& dir : dirs_) {
        if (dir.starts_with(key + "/")) return core::Fail(Unsafe(name));
      }
      links_.insert(key);
      // Name and text are copied because libarchive reuses the entry for the next header.
      pending_.push_back({std::string(name), c, text});
      return {};
    }
    case AE_IFREG:
      return WriteFile(a, e, c, name);
    default:
      return core::Fail("unsupported entry in zip: " + std::string(name) +
                        " (device, FIFO or socket)");
  }
}

core::Status Extractor::MakeLinks() {
  for (const PendingLink& link : pending_) {
    const std::string_view text = link.text;
    if (text.empty() || text.front() == '/' || text.size() >= 4096) {
      return core::Fail(Unsafe(link.name));
    }
    // A relative link text is read from the folder holding the link. For a link at "a/l", "../b"
    // resolves to "b" and is accepted, while "../../b" climbs above the root and is refused. The
    // target need not exist.
    const Components folder(link.where.begin(), link.where.end() - 1);
    if (!Resolve(folder, text, &links_)) return core::Fail(Unsafe(link.name));
    auto parent = OpenParent(link.where, link.name);
    if (!parent) return core::Fail(parent.error());
    // Writes the text as the archive gave it, not its resolved form. symlinkat never replaces an
    // existing name, so a clash ends in EEXIST.
    if (::symlinkat(link.text.c_str(), parent->get(), link.where.back().c_str()) != 0) {
      if (errno == EEXIST) return core::Fail(Unsafe(link.name));
      return core::Fail(core::ErrnoError("create link " + Join(link.where), errno));
    }
  }
  return {};
}

}  // namespace

core::Status UnzipWithLimits(const fs::path& archivePath, const fs::path& dest,
                             const UnzipLimits& limits) {
  auto loaded = Archive();
  if (!loaded) return core::Fail(loaded.error());
  const ArchiveApi& api = **loaded;
  std::unique_ptr<archive, ArchiveCloser> a(api.read_new(), ArchiveCloser{&api});
  if (!a) return core::Fail("open zip " + archivePath.string() + ": out of memory");
  api.read_support_format_zip(a.get());
  if (api.read_open_filename(a.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    const char* why = api.error_string(a.get());
    return core::Fail("open zip " + archivePath.string() + ": " + (why ? why : "unknown error"));
  }
  // The destination must not exist yet: mkdir fails on an existing folder or link. It comes after
  // the archive was opened, so an unreadable archive leaves no folder behind. Later failures
  // return with the folder and its content still in place.
  if (::mkdir(dest.c_str(), 0700) != 0) {
    return core::Fail(core::ErrnoError("create extraction folder " + dest.string(), errno));
  }
  core::UniqueFd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return core::Fail(core::ErrnoError("open " + dest.string(), errno));
  if (::fchmod(root.get(), 0700) != 0) {
    return core::Fail(core::ErrnoError("chmod " + dest.string(), errno));
  }
  Extractor extractor(api, std::move(root), limits);
  std::uint64_t entries = 0;
  for (;;) {
    archive_entry* e = nullptr;
    const int r = api.read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    // A warning still comes with a usable entry; only the codes below it, failed and fatal, end
    // the extraction.
    if (r < ARCHIVE_WARN) {
      const char* why = api.error_string(a.get());
      return core::Fail("read zip " + archivePath.string() + ": " + (why ? why : "unknown error"));
    }
    // Counted before the AppleDouble skip, so skipped entries use up the limit too.
    if (++entries > limits.maxEntries) {
      return core::Fail("zip holds more than " + std::to_string(limits.maxEntries) + " entries");
    }
    const char* name = api.entry_pathname(e);
    if (name == nullptr) name = api.entry_pathname_utf8(e);
    if (name == nullptr) return core::Fail(Unsafe("(unreadable name)"));
    if (IsAppleDouble(name)) continue;
    if (auto s = extractor.Entry(a.get(), e, name); !s) return s;
  }
  return extractor.MakeLinks();
}

}  // namespace tessaly::appdir::internal
