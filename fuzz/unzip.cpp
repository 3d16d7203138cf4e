// Archive extraction: appdir::Unzip of arbitrary archive bytes into a fresh folder.
//
// Invariants (checked on disk, whether the extraction succeeds or fails): nothing appears beside
// the destination and the file beside it is untouched; inside it, files and folders have the
// promised modes (once extraction succeeded), and every link, followed on disk through any chain,
// stays inside it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appdir/appdir.h"
#include "fuzz_support.h"

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVictim = "must stay as it is\n";

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Whether p lies inside dir (both absolute and without links or dot elements).
bool inside(const fs::path& p, const fs::path& dir) {
  auto [d, q] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
  return d == dir.end();
}

// modes: whether the extraction finished (a failed one may leave a file half-written).
void checkTree(const fs::path& dest, bool modes) {
  const fs::path root = fs::canonical(dest);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    fuzz::Check(::lstat(p.c_str(), &st) == 0, "an extracted entry can be looked at");
    const mode_t perm = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
      fuzz::Check(!modes || perm == 0644 || perm == 0755, "files are 0644 or 0755");
      fuzz::Check(st.st_nlink == 1, "no hard links");
    } else if (S_ISDIR(st.st_mode)) {
      fuzz::Check(!modes || perm == 0755, "folders are 0755");
    } else if (S_ISLNK(st.st_mode)) {
      std::error_code lec;
      const fs::path target = fs::weakly_canonical(p, lec);
      if (!lec) fuzz::Check(inside(target, root), "links lead to places inside the destination");
    } else {
      fuzz::Check(false, "only files, folders and links are made");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path base = fs::canonical(fuzz::TempDir());
  static const fs::path archive = base / "archive.zip";
  static const fs::path victim = base / "victim.txt";
  static const fs::path work = base / "work";
  static bool ready = [] {
    std::ofstream(victim, std::ios::binary) << kVictim;
    return true;
  }();
  (void)ready;

  {
    std::ofstream f(archive, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::create_directory(work);
  const fs::path dest = work / "dest";
  core::Status st = appdir::Unzip(archive, dest);
  if (!st) fuzz::Check(!st.error().Message().empty(), "failures say why");

  for (const fs::directory_entry& e : fs::directory_iterator(base)) {
    const std::string name = e.path().filename().string();
    fuzz::Check(name == "archive.zip" || name == "victim.txt" || name == "work",
                "nothing is written beside the destination's folder");
  }
  for (const fs::directory_entry& e : fs::directory_iterator(work)) {
    fuzz::Check(e.path() == dest, "nothing is written beside the destination");
  }
  fuzz::Check(fs::is_regular_file(fs::symlink_status(victim)) && readFile(victim) == kVictim,
              "the file beside the destination is untouched");
  if (fs::is_directory(fs::symlink_status(dest))) checkTree(dest, st.has_value());
  if (st) fuzz::Check(fs::is_directory(fs::symlink_status(dest)), "a success leaves the folder");

  fs::remove_all(work);
  return 0;
}
