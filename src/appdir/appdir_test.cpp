/*
 * Tests how an installed app is recognised, found in an unpacked archive and verified before it
 * replaces the running one. Most tests call the internal functions with the platform as an
 * argument, so the macOS rules run on Linux too. The Linux cases build small install folders in a
 * temporary directory, while the macOS signature checks run against fake programs that record
 * their calls. Tables hold one case per rule, and an empty expected error means the call has to
 * succeed. The suite reads /proc/self/exe and expects the x86-64 asset key, so it passes only on
 * x86-64 Linux.
 */
#include "appdir/appdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "appdir/appdir_internal.h"
#include "core/testing.h"

namespace tessaly::appdir {
namespace {
namespace fs = std::filesystem;
using core::testing::FakePrograms;
using core::testing::ScopedEnv;
using core::testing::TempDir;
using core::testing::WriteText;
using internal::Platform;

constexpr char kMarker[] = "{\"asset\":\"linux-x86_64\"}";

// An install folder at dir: the marker and an executable `tessaly` with the given bytes.
void MakeInstall(const std::string& dir, const std::string& exeBytes) {
  WriteText(dir + "/tessaly-install.json", kMarker);
  // The chmod after this sets the mode whatever the umask is. Tests that need a file without the
  // execute bits take them away again.
  WriteText(dir + "/tessaly", exeBytes);
  ::chmod((dir + "/tessaly").c_str(), 0755);
}

// The running test program serves as a real ELF file for this machine, which spares the tests a
// binary fixture.
std::string ThisElf() { return core::testing::ReadText("/proc/self/exe"); }

// BundleOf accepts an executable whose content is just "x", so it decides by names and the marker
// and leaves the ELF check to VerifyBundleFor.
TEST(BundleOf, LinuxInstallFolderCountsOnlyWithItsMarkerAndOwner) {
  TempDir t;
  const std::string good = t / "share/tessaly";
  MakeInstall(good, "x");
  const std::string noMarker = t / "build";
  WriteText(noMarker + "/tessaly", "x");
  const std::string linkedMarker = t / "linked";
  WriteText(linkedMarker + "/tessaly", "x");
  // The link leads to a valid marker, so this folder is refused for the link itself and not for
  // what the marker says.
  fs::create_symlink(good + "/tessaly-install.json", linkedMarker + "/tessaly-install.json");
  const std::string otherName = t / "other";
  // This folder is a complete install. Only the name of the running program, tessaly-dev, keeps it
  // from counting.
  MakeInstall(otherName, "x");
  WriteText(otherName + "/tessaly-dev", "x");

  // value_or turns an error into an empty path, so a failure shows up as a plain mismatch.
  EXPECT_EQ(internal::BundleOf(good + "/tessaly", Platform::kLinux).value_or(""), good);
  for (const std::string& exe : {noMarker + "/tessaly", linkedMarker + "/tessaly",
                                 otherName + "/tessaly-dev", std::string("/usr/bin/tessaly")}) {
    auto r = internal::BundleOf(exe, Platform::kLinux);
    // Has to be an ASSERT: the next line reads the error, which exists only when the call failed.
    ASSERT_FALSE(r) << exe;
    EXPECT_EQ(r.error().Message(), "not running from the installed app (" + exe + ")");
  }
}

// None of these paths is created, so the macOS rule works on the path text alone. The rejected
// ones differ in one way each: .APP in capitals, no MacOS folder, Resources in place of Contents,
// and no bundle at all.
TEST(BundleOf, MacBundleNeedsContentsMacOSUnderDotApp) {
  EXPECT_EQ(
      internal::BundleOf("/Applications/Tessaly.app/Contents/MacOS/tessaly", Platform::kDarwin)
          .value_or(""),
      "/Applications/Tessaly.app");
  for (const std::string exe : {"/Applications/Tessaly.APP/Contents/MacOS/tessaly",
                                "/Applications/Tessaly.app/Contents/tessaly",
                                "/x/Tessaly.app/Resources/MacOS/tessaly", "/usr/bin/tessaly"}) {
    auto r = internal::BundleOf(exe, Platform::kDarwin);
    ASSERT_FALSE(r) << exe;
    EXPECT_EQ(r.error().Message(), "not running from an .app bundle (" + exe + ")");
  }
}

// The build folder differs between machines, so only the start of the message and the program's
// own name are compared.
TEST(BundlePath, TheTestBinaryInABuildTreeIsNotInstalled) {
  auto r = BundlePath();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), ::testing::StartsWith("not running from the installed app ("));
  EXPECT_THAT(r.error().Message(), ::testing::HasSubstr("appdir_test"));
  EXPECT_FALSE(IsBundled());
}

// HOME stays set for the whole test, while the inner blocks end each XDG_DATA_HOME value before
// the next one is set.
TEST(LinuxInstallDir, FollowsXdgDataHomeWhenAbsoluteElseHome) {
  ScopedEnv home("HOME", "/home/ana");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/ana");
    EXPECT_EQ(internal::LinuxInstallDir(), "/data/ana/tessaly");
  }
  {
    // A relative value is ignored as a whole and not joined to HOME, as the XDG base directory
    // rules ask.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(internal::LinuxInstallDir(), "/home/ana/.local/share/tessaly");
  }
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(internal::LinuxInstallDir(), "/home/ana/.local/share/tessaly");
  EXPECT_EQ(InstallLocationText(), "/home/ana/.local/share/tessaly");
  // The key is chosen when compiling, so no environment variable set above affects it.
  EXPECT_EQ(AssetKey(), "linux-x86_64");
}

struct FindCase {
  std::string label;
  Platform platform;
  // Fills a new temporary folder, whose path it gets, with the content of the case.
  std::function<void(const std::string&)> make;
  std::string found;  // relative to the folder; empty when none is found
};

// Directory iteration has no fixed order, so the name order expected here has to come from
// sorting. The tables create entries in an unhelpful order, or put a decoy first by name, to show
// it.
TEST(FindApp, FirstQualifyingTopLevelFolderInNameOrder) {
  const auto dir = [](const std::string& p) { fs::create_directories(p); };
  const std::vector<FindCase> cases = {
      {"a plain file and one bundle", Platform::kDarwin,
       [&](const std::string& f) {
         // README.app sorts before Tessaly.app, so a search that looked only at the ending would
         // return this file.
         WriteText(f + "/README.app", "a file, not a bundle");
         dir(f + "/Tessaly.app/Contents/MacOS");
       },
       "Tessaly.app"},
      {"two bundles", Platform::kDarwin,
       [&](const std::string& f) {
         // Zed.app is made first, so creation order would give the wrong answer. Both folders are
         // empty: a macOS candidate needs only the name and to be a real folder at this stage.
         dir(f + "/Zed.app");
         dir(f + "/Alpha.app");
       },
       "Alpha.app"},
      {"a symlinked bundle does not count", Platform::kDarwin,
       [&](const std::string& f) {
         dir(f + "/real");
         // The target is relative to the link's own folder, so it resolves to the real folder made
         // above. A.app sorts before B.app and would win if links were followed.
         fs::create_directory_symlink("real", f + "/A.app");
         dir(f + "/B.app");
       },
       "B.app"},
      {"only a symlinked bundle", Platform::kDarwin,
       [&](const std::string& f) {
         dir(f + "/real");
         fs::create_directory_symlink("real", f + "/A.app");
       },
       ""},
      {"bundles deeper down are not searched", Platform::kDarwin,
       [&](const std::string& f) { dir(f + "/x/Tessaly.app"); }, ""},
      {"an install folder", Platform::kLinux,
       [&](const std::string& f) {
         // Sorts before tessaly but has no marker, so the search has to pass over it and go on.
         dir(f + "/docs");
         MakeInstall(f + "/tessaly", "x");
       },
       "tessaly"},
      {"two install folders", Platform::kLinux,
       [&](const std::string& f) {
         MakeInstall(f + "/b", "x");
         MakeInstall(f + "/a", "x");
       },
       "a"},
      {"folder without the marker", Platform::kLinux,
       [&](const std::string& f) { WriteText(f + "/tessaly/tessaly", "x"); }, ""},
      {"executable is a link", Platform::kLinux,
       [&](const std::string& f) {
         WriteText(f + "/tessaly/tessaly-install.json", kMarker);
         WriteText(f + "/tessaly/real", "x");
         fs::create_symlink("real", f + "/tessaly/tessaly");
       },
       ""},
      {"symlinked install folder", Platform::kLinux,
       [&](const std::string& f) {
         // The real install lies two levels down, where the search does not look, and the
         // top-level name for it is only a link. Neither way leads to a result.
         MakeInstall(f + "/real-elsewhere/x", "x");
         fs::create_directory_symlink("real-elsewhere/x", f + "/tessaly");
       },
       ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir t;
    c.make(t.path());
    auto r = internal::FindAppFor(t.path(), c.platform);
    // An empty name stands for an expected error, whose wording depends on the platform.
    if (c.found.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.platform == Platform::kDarwin
                                         ? "no .app found in downloaded archive"
                                         : "no tessaly install folder found in downloaded archive");
    } else {
      EXPECT_EQ(r.value_or(""), fs::path(t / c.found));
    }
  }
}

// Apart from the shell script, each failing case starts from a folder that would pass and spoils
// one thing, so the expected message points to one check. The team argument is empty because the
// Linux check passes without one.
TEST(VerifyBundle, LinuxNeedsMarkerAndAnX86ElfExecutable) {
  struct Case {
    std::string label;
    std::function<void(const std::string&)> make;
    std::string error;  // a part of the message; empty when the folder passes
  };
  const std::vector<Case> cases = {
      {"install folder with this ELF", [](const std::string& d) { MakeInstall(d, ThisElf()); }, ""},
      {"shell script", [](const std::string& d) { MakeInstall(d, "#!/bin/sh\necho hi\n"); },
       "is not an ELF executable"},
      {"ELF of another machine",
       [](const std::string& d) {
         std::string elf = ThisElf();
         // Byte 18 is the low byte of e_machine in the ELF header, 62 for x86-64. The rest stays a
         // valid ELF file, so only the machine check can refuse it.
         elf[18] = static_cast<char>(183);  // AArch64
         MakeInstall(d, elf);
       },
       "is not an x86-64 executable"},
      {"not executable",
       [](const std::string& d) {
         MakeInstall(d, ThisElf());
         ::chmod((d + "/tessaly").c_str(), 0644);
       },
       "missing or not an executable regular file"},
      {"no marker",
       [](const std::string& d) {
         MakeInstall(d, ThisElf());
         fs::remove(d + "/tessaly-install.json");
       },
       "tessaly-install.json missing or not a regular file"},
      {"marker for another platform",
       [](const std::string& d) {
         MakeInstall(d, ThisElf());
         // Well-formed JSON with the wrong asset, unlike the cut-off text in the next case.
         WriteText(d + "/tessaly-install.json", "{\"asset\":\"darwin\"}");
       },
       "not a Tessaly install marker for linux-x86_64"},
      {"marker not JSON",
       [](const std::string& d) {
         MakeInstall(d, ThisElf());
         WriteText(d + "/tessaly-install.json", "{\"asset\":");
       },
       "not a Tessaly install marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir t;
    const std::string d = t / "tessaly";
    c.make(d);
    auto r = internal::VerifyBundleFor(d, Platform::kLinux, "");
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(c.error));
    }
  }
}

// An update must not leave out the menu-bar application's module that the running install has:
// the new app could not open its window. A running install without it (a build without the
// application) asks for nothing.
TEST(VerifyReplacement, LinuxNeedsTheModuleWhereTheRunningAppHasOne) {
  const std::string elf = ThisElf();
  struct Case {
    std::string label;
    bool runningHasModule;
    // Gets the full path at which the new app's module is expected.
    std::function<void(const std::string&)> makeFreshModule;  // null: none
    std::string error;  // a part of the message; empty when the replacement passes
  };
  const std::vector<Case> cases = {
      {"neither has one", false, nullptr, ""},
      {"both have one", true, [&](const std::string& m) { WriteText(m, elf); }, ""},
      {"only the new app has one", false, [&](const std::string& m) { WriteText(m, elf); }, ""},
      {"the new app has none", true, nullptr, "libtessaly-app.so is missing or not a regular file"},
      {"the new app's is a link", true,
       [&](const std::string& m) {
         // The link's target is a valid ELF file, so the link itself is the reason for the
         // refusal.
         WriteText(m + ".real", elf);
         fs::create_symlink(m + ".real", m);
       },
       "libtessaly-app.so is missing or not a regular file"},
      {"the new app's is a folder", true, [](const std::string& m) { fs::create_directories(m); },
       "libtessaly-app.so is missing or not a regular file"},
      {"the new app's is not ELF", true, [](const std::string& m) { WriteText(m, "text"); },
       "libtessaly-app.so is not an ELF library"},
      {"the new app's is for another machine", true,
       [&](const std::string& m) {
         std::string other = elf;
         other[18] = static_cast<char>(183);  // AArch64
         WriteText(m, other);
       },
       "libtessaly-app.so is not an x86-64 library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir t;
    const std::string running = t / "running/tessaly", fresh = t / "fresh/tessaly";
    // Both installs are complete, which leaves the module as the only difference between the
    // cases.
    MakeInstall(running, elf);
    MakeInstall(fresh, elf);
    if (c.runningHasModule) WriteText(running + "/libtessaly-app.so", elf);
    // An empty std::function throws when called, so the cases without a new module have to skip
    // this.
    if (c.makeFreshModule) c.makeFreshModule(fresh + "/libtessaly-app.so");
    auto r = internal::VerifyReplacementFor(running, fresh, Platform::kLinux);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(c.error));
    }
    // On macOS the module is inside the signed bundle: nothing to check here.
    EXPECT_TRUE(internal::VerifyReplacementFor(running, fresh, Platform::kDarwin));
  }
}

// The recorded calls matter as much as the result: spctl runs only after codesign has passed, and
// neither program runs when the team is empty or malformed.
TEST(VerifyBundle, MacRunsCodesignPinnedToTheTeamThenSpctl) {
  struct Case {
    std::string label;
    std::string team;
    std::string codesign;  // body of the fake
    std::string spctl;
    std::string error;  // whole message; empty when verification passes
    std::vector<std::string> calls;
  };
  // The space shows that the path reaches both programs as one argument. The folder need not
  // exist, since only the fakes are given it.
  const std::string bundle = "/tmp/x y/Tessaly.app";
  // Each argument is recorded in its own brackets. After -R, the leading = marks the requirement
  // as text and not as the name of a file.
  const std::string codesignCall =
      "codesign [--verify] [--deep] [--strict] [-R] [=anchor apple generic and certificate "
      "leaf[subject.OU] = \"AB12CD34EF\"] [" +
      bundle + "]";
  const std::string spctlCall = "spctl [--assess] [--type] [execute] [" + bundle + "]";
  // Error text is the program's output with outer spaces trimmed, taken from either stream: "
  // Tessaly.app: rejected  " becomes "spctl: Tessaly.app: rejected". A program that prints nothing
  // is reported by its exit status. The last team contains a quote that would end the quoted value
  // in the requirement, so it is refused before codesign starts.
  const std::vector<Case> cases = {
      {"both pass", "AB12CD34EF", "exit 0", "exit 0", "", {codesignCall, spctlCall}},
      {"codesign fails",
       "AB12CD34EF",
       "echo 'Tessaly.app: a sealed resource is missing or invalid' >&2; exit 1",
       "exit 0",
       "codesign: Tessaly.app: a sealed resource is missing or invalid",
       {codesignCall}},
      {"spctl fails",
       "AB12CD34EF",
       "exit 0",
       "echo '  Tessaly.app: rejected  '; exit 3",
       "spctl: Tessaly.app: rejected",
       {codesignCall, spctlCall}},
      {"spctl fails silently",
       "AB12CD34EF",
       "exit 0",
       "exit 3",
       "spctl: exit status 3",
       {codesignCall, spctlCall}},
      {"no team configured",
       "",
       "exit 0",
       "exit 0",
       "codesign: no signing team is configured (TESSALY_SIGNING_TEAM_ID)",
       {}},
      {"team that could widen the requirement",
       "X\" or true",
       "exit 0",
       "exit 0",
       "codesign: signing team \"X\" or true\" is not a Team ID (ten capital letters or digits)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakePrograms fakes;
    // Both fakes are present in every case, so a call that should not happen is recorded and fails
    // the comparison at the end.
    fakes.Add("codesign", c.codesign);
    fakes.Add("spctl", c.spctl);
    auto r = internal::VerifyBundleFor(bundle, Platform::kDarwin, c.team);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
    // Comparing the whole list checks the arguments, the order and that nothing more was run.
    EXPECT_EQ(fakes.Calls(), c.calls);
  }
}

}  // namespace
}  // namespace tessaly::appdir
