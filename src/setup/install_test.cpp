#include "setup/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "core/files.h"
#include "core/testing.h"
#include "plugin/plugin.h"
#include "readback/bridge.h"
#include "setup/process.h"
#include "setup/setup_test_support.h"

namespace tessaly::setup {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kScript =
    "local BASE = \"@MA3_SHARED_DIR@\"\n"
    "local FINGERPRINT = \"dev\"\n"
    "print(BASE)\n";
constexpr std::string_view kDescriptor = "<GMA3/>\n";
// The variable that places the console's main folder (and so its library).
#ifdef _WIN32
constexpr const char* kMainFolderVar = "ProgramData";
#else
constexpr const char* kMainFolderVar = "HOME";
#endif

// Restores an environment variable on destruction.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string Read(const std::string& path) {
  auto r = core::ReadFile(path);
  return r ? *r : "<unreadable: " + r.error().Message() + ">";
}

void Write(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary) << data;
}

#ifndef _WIN32  // Windows has no permission bits
mode_t Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}
#endif

// HOME points at a fresh temporary folder for each test; HOME and MA3_SHARED_DIR are restored
// after it.
class InstallTest : public ::testing::Test {
 protected:
  EnvGuard homeGuard_{"HOME"};
  EnvGuard mainGuard_{kMainFolderVar};
  EnvGuard sharedGuard_{"MA3_SHARED_DIR"};

  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ::setenv("HOME", Home().c_str(), 1);
    ::setenv(kMainFolderVar, Home().c_str(), 1);
    ::setenv("MA3_SHARED_DIR", (tmp_ / "elsewhere").c_str(), 1);
    oldMask_ = ::umask(022);
  }
  void TearDown() override { ::umask(oldMask_); }

  // With '/' only (Windows' temporary folder comes with '\\'), as the paths module gives the
  // console's folders.
  std::string Home() const { return fs::path(tmp_.path()).generic_string(); }
  std::string Library() const { return Home() + "/MALightingTechnology/gma3_library"; }
  std::string Plugins() const { return Library() + "/datapools/plugins"; }
  std::string Shared() const { return Library() + "/tessaly"; }
  void MakePluginDir() const { fs::create_directories(Plugins()); }

 private:
  EnvGuard home_{"HOME"};
  EnvGuard shared_{"MA3_SHARED_DIR"};
  core::testing::TempDir tmp_;
  mode_t oldMask_ = 022;
};

TEST(PluginFingerprintTest, FirstEightHexDigitsOfSHA256) {
  EXPECT_EQ(PluginFingerprint(""), "e3b0c442");
  EXPECT_EQ(PluginFingerprint("abc"), "ba7816bf");
  EXPECT_EQ(PluginFingerprint(std::string_view("a\0b", 3)), "59b271ae");
}

TEST(PatchLuaTest, ReplacesWholeMatchingLinesLiterally) {
  struct Case {
    std::string_view script;
    std::string_view dir;
    std::string_view want;
  };
  const Case cases[] = {
      {"local BASE = \"@MA3_SHARED_DIR@\"\nx = 1\n", "/Users/a b/gma3",
       "local BASE = \"/Users/a b/gma3\"\nx = 1\n"},
      // No $0, \1 or & expansion; the path is a Lua string literal of exactly its bytes.
      {"local BASE = \"\"\n", "/h/$0 & \\1 \\\\ $x",
       "local BASE = \"/h/$0 & \\\\1 \\\\\\\\ $x\"\n"},
      {"local BASE = \"\"\n",
       "/a\"b\nc\r\td\x01\x7f"
       "9/caf\xc3\xa9\xff",
       "local BASE = \"/a\\\"b\\nc\\r\\td\\001\\127"
       "9/caf\xc3\xa9\xff\"\n"},
      // Every matching line, including the last one without a line feed.
      {"local BASE = \"a\"\n--\nlocal BASE = \"b\"", "/d",
       "local BASE = \"/d\"\n--\nlocal BASE = \"/d\""},
      // Lines that are not exactly of the form stay byte for byte.
      {"  local BASE = \"a\"\nlocal BASE = \"a\" -- note\nlocal BASE=\"a\"\n", "/d",
       "  local BASE = \"a\"\nlocal BASE = \"a\" -- note\nlocal BASE=\"a\"\n"},
      {"", "/d", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patchLuaBase(c.script, c.dir), c.want) << c.script;
  }
  EXPECT_EQ(patchLuaFingerprint("a\nlocal FINGERPRINT = \"x\"y\"\nb\n", "$1\\0"),
            "a\nlocal FINGERPRINT = \"$1\\0\"\nb\n");
  EXPECT_EQ(patchLuaFingerprint("local FINGERPRINT = 'dev'\n", "12345678"),
            "local FINGERPRINT = 'dev'\n");
}

TEST_F(InstallTest, WritesPersonalisedLuaAndDescriptor) {
  MakePluginDir();
  const std::string fp = PluginFingerprint(kScript);
  ASSERT_TRUE(InstallPlugin(kScript, kDescriptor, Shared()));

  EXPECT_EQ(Read(Plugins() + "/Tessaly.lua"),
            "local BASE = \"" + Shared() + "\"\nlocal FINGERPRINT = \"" + fp + "\"\nprint(BASE)\n");
  EXPECT_EQ(Read(Plugins() + "/Tessaly.xml"), kDescriptor);
#ifndef _WIN32  // Windows has no permission bits
  EXPECT_EQ(Mode(Plugins() + "/Tessaly.lua"), 0644u);
  EXPECT_EQ(Mode(Plugins() + "/Tessaly.xml"), 0644u);
  EXPECT_EQ(Mode(Shared()), 0755u);
  EXPECT_EQ(Mode(Shared() + "/exports"), 0755u);
#endif
  EXPECT_EQ(installedPluginFingerprint(), fp);
  EXPECT_TRUE(PluginFilesInstalled());

  // A second install overwrites with the same bytes.
  const std::string first = Read(Plugins() + "/Tessaly.lua");
  ASSERT_TRUE(InstallPlugin(kScript, kDescriptor, Shared()));
  EXPECT_EQ(Read(Plugins() + "/Tessaly.lua"), first);
  EXPECT_EQ(Read(Plugins() + "/Tessaly.xml"), kDescriptor);
}

TEST_F(InstallTest, ShippedPluginGetsItsBaseAndFingerprintLines) {
  MakePluginDir();
#ifdef _WIN32  // no '\\' or '"' in a folder's name there: what needs no escape stays as it is
  const std::string dir = Home() + "/with $ & % ' in it";
  const std::string escaped = dir;
#else
  const std::string dir = Home() + "/with $ & \\ in it";
  const std::string escaped = Home() + "/with $ & \\\\ in it";
#endif
  ASSERT_TRUE(InstallPlugin(plugin::Script(), plugin::Descriptor(), dir));

  const std::string fp = PluginFingerprint(plugin::Script());
  const std::string lua = Read(Plugins() + "/Tessaly.lua");
  EXPECT_THAT(lua, StartsWith("local BASE = \"" + escaped + "\"\n"));
  EXPECT_THAT(lua, HasSubstr("\nlocal FINGERPRINT = \"" + fp + "\"\n"));
  // Apart from the two lines, the text is the shipped one.
  EXPECT_EQ(patchLuaFingerprint(patchLuaBase(lua, "@MA3_SHARED_DIR@"), "dev"), plugin::Script());
  EXPECT_EQ(Read(Plugins() + "/Tessaly.xml"), plugin::Descriptor());
  EXPECT_EQ(installedPluginFingerprint(), fp);
}

// The shipped plugin, installed for home folders with hostile names, loads in the real Lua 5.4
// interpreter and its BASE (an upvalue of the Main it returns) is the shared directory byte for
// byte; no part of the name runs as Lua. Only the plugin files and the shared directory appear.
TEST_F(InstallTest, InstalledPluginLoadsInLuaWithBaseEqualToTheSharedDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "no Lua interpreter for Windows here; the plugin's text is the same on every "
                  "system and this case runs on Linux and macOS";
#endif
  const std::string probe = Home() + "/probe.lua";
  Write(probe,
        "local chunk = assert(loadfile(arg[1]))\n"
        "local main = chunk()\n"
        "for i = 1, 255 do\n"
        "  local name, value = debug.getupvalue(main, i)\n"
        "  if name == nil then break end\n"
        "  if name == 'BASE' then io.write(value) os.exit(0) end\n"
        "end\n"
        "os.exit(2)\n");
  const std::string_view names[] = {
      "quote\"inside",
      "back\\slash",
      "trailing\\",
      "x\"..os.exit(7)..\"",
      "y\" os.exit(8) --",
      "line\nbreak\rcr\ttab",
      "ctrl\x01\x1b"
      "9\x7f",
      "caf\xc3\xa9 \xff\xfe latin",
      "a]]b[[c --[[",
      "%s $1 \\1 &",
  };
  for (std::string_view name : names) {
    SCOPED_TRACE(std::string(name));
    const std::string home = Home() + "/homes/" + std::string(name);
    const std::string library = home + "/MALightingTechnology/gma3_library";
    fs::create_directories(library + "/datapools/plugins");
    Write(library + "/other.txt", "user data");
    EnvGuard guard(kMainFolderVar);
    ::setenv(kMainFolderVar, home.c_str(), 1);
    const auto before = testing::TreeBytes(home);

    ASSERT_TRUE(InstallPlugin(plugin::Script(), plugin::Descriptor(), DefaultSharedDir()));
    auto run = RunProcess("lua5.4", {probe, library + "/datapools/plugins/Tessaly.lua"});
    ASSERT_TRUE(run) << run.error().Message();
    EXPECT_EQ(run->exitStatus, 0) << run->err;
    EXPECT_EQ(run->out, home + "/MALightingTechnology/gma3_library/tessaly");
    EXPECT_EQ(installedPluginFingerprint(), PluginFingerprint(plugin::Script()));

    auto after = testing::TreeBytes(home);
    for (std::string_view made : {"MALightingTechnology/gma3_library/datapools/plugins/Tessaly.lua",
                                  "MALightingTechnology/gma3_library/datapools/plugins/Tessaly.xml",
                                  "MALightingTechnology/gma3_library/tessaly",
                                  "MALightingTechnology/gma3_library/tessaly/exports"}) {
      EXPECT_EQ(after.erase(std::string(made)), 1u) << made;
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(InstallTest, ScriptWithoutFingerprintLineHasNoInstalledFingerprint) {
  MakePluginDir();
  ASSERT_TRUE(InstallPlugin("local BASE = \"x\"\nreturn 1\n", kDescriptor, Shared()));
  EXPECT_EQ(Read(Plugins() + "/Tessaly.lua"), "local BASE = \"" + Shared() + "\"\nreturn 1\n");
  EXPECT_EQ(installedPluginFingerprint(), std::nullopt);
  EXPECT_TRUE(PluginFilesInstalled());
}

TEST_F(InstallTest, WithoutMA3LibraryReportsPluginDirNotFound) {
  // A shared directory outside the library is still made.
  auto st = InstallPlugin(kScript, kDescriptor, Home() + "/shared");
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::Is(st.error(), ErrPluginDirNotFound));
  EXPECT_EQ(st.error().Message(), "MA3 plugin directory not found");
  EXPECT_TRUE(fs::is_directory(Home() + "/shared/exports"));

  // The default one lies inside the missing library: making it would make the library
  // appear, so nothing is made.
  st = InstallPlugin(kScript, kDescriptor, Shared());
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::Is(st.error(), ErrPluginDirNotFound));
  EXPECT_FALSE(fs::exists(Home() + "/MALightingTechnology"));

  const std::string missing = "MA3 library directory not found; expected one of: " + Library();
  auto lib = MA3LibraryDir();
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().Message(), missing);
  auto plugins = MA3PluginDir();
  ASSERT_FALSE(plugins);
  EXPECT_EQ(plugins.error().Message(), missing);

  auto removed = RemovePlugin();
  ASSERT_FALSE(removed);
  EXPECT_TRUE(core::Is(removed.error(), ErrPluginDirNotFound));
  EXPECT_FALSE(PluginFilesInstalled());
  EXPECT_EQ(installedPluginFingerprint(), std::nullopt);
}

TEST_F(InstallTest, LibraryFolderOfAnyKindCountsAndPluginDirIsBelowIt) {
  fs::create_directories(Home() + "/MALightingTechnology");
  Write(Library(), "not a folder");
  EXPECT_EQ(MA3LibraryDir().value_or("?"), Library());
  EXPECT_EQ(MA3PluginDir().value_or("?"), Library() + "/datapools/plugins");
}

TEST_F(InstallTest, WriteFailures) {
  // No plugins folder under an existing library: the Lua write fails, nothing else is written.
  fs::create_directories(Library());
  auto st = InstallPlugin(kScript, kDescriptor, Shared());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("copy Tessaly.lua: "));
  EXPECT_TRUE(core::IsNotExist(st.error()));
  EXPECT_FALSE(core::Is(st.error(), ErrPluginDirNotFound));

  // The descriptor cannot be written (a folder stands at its name): the Lua file is not written
  // either, so the pair never mixes two installs.
  MakePluginDir();
  fs::create_directories(Plugins() + "/Tessaly.xml");
  st = InstallPlugin(kScript, kDescriptor, Shared());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("copy Tessaly.xml: "));
  EXPECT_FALSE(fs::exists(Plugins() + "/Tessaly.lua"));
}

// Whatever stands at a plugin file's name other than a plain file is refused before anything is
// written: a link is never written through (nor its missing target created), a FIFO never waited
// on, a folder never replaced. The installed copy, the link's target and every other file stay
// byte for byte, and the messages say what is in the way and what to do.
TEST_F(InstallTest, RefusesLinksAndSpecialFilesAtThePluginNames) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs on Windows and links need a privilege; the refusal there goes "
                  "through the same lstat (reparse points count as links)";
#else
  MakePluginDir();
  const std::string elsewhere = Home() + "/elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::string file;  // Tessaly.lua or Tessaly.xml
    std::function<void(const std::string&)> make;
    std::string what;  // the message after "copy <file>: <path> "
  };
  const std::string linkText =
      "is a symbolic link; Tessaly writes its plugin files only as plain files in the plugin "
      "folder, never through a link. Nothing was written: remove the link, then copy the "
      "plugin again.";
  const Case cases[] = {
      {"link at Tessaly.lua to a file elsewhere", "Tessaly.lua",
       [&](const std::string& p) {
         Write(elsewhere + "/notes.lua", "-- the user's own file\n");
         fs::create_symlink(elsewhere + "/notes.lua", p);
       },
       linkText},
      {"dangling link at Tessaly.xml", "Tessaly.xml",
       [&](const std::string& p) { fs::create_symlink(elsewhere + "/made-by-us.xml", p); },
       linkText},
      {"FIFO at Tessaly.lua", "Tessaly.lua",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "is a FIFO (named pipe), not a plain file. Nothing was written: remove it, then copy the "
       "plugin again."},
      {"folder at Tessaly.xml", "Tessaly.xml",
       [](const std::string& p) { fs::create_directories(p + "/inside"); },
       "is a folder, not a plain file. Nothing was written: remove it, then copy the plugin "
       "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Plugins());
    MakePluginDir();
    fs::create_directories(Shared() + "/exports");  // the install's first step, not compared
    // An installed copy of an older build beside the entry in the way.
    const std::string other = c.file == "Tessaly.lua" ? "Tessaly.xml" : "Tessaly.lua";
    Write(Plugins() + "/" + other, "old " + other);
    const std::string path = Plugins() + "/" + c.file;
    c.make(path);
    const auto before = testing::TreeBytes(Home());

    core::testing::FifoWatchdog watch(path);
    auto st = InstallPlugin(kScript, kDescriptor, Shared());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "copy " + c.file + ": " + path + " " + c.what);
    EXPECT_EQ(testing::TreeBytes(Home()), before) << "nothing written, created or replaced";
    // The status side reads no plugin file through a link and waits on no FIFO either.
    EXPECT_EQ(installedPluginFingerprint(), std::nullopt);
    EXPECT_FALSE(watch.Released()) << "a call waited on the FIFO";

    std::ostringstream log;
    EXPECT_EQ(RunInstaller(kScript, kDescriptor, log), 1);
    EXPECT_EQ(log.str(), "install plugin: copy " + c.file + ": " + path + " " + c.what + "\n");
    EXPECT_EQ(testing::TreeBytes(Home()), before);
  }
#endif
}

#ifndef _WIN32
// InstallPlugin run in a child process whose files may not grow past 4 KiB (RLIMIT_FSIZE, as a
// disk that fills up mid-write): its message, or "" when it succeeded.
std::string installWithFileSizeLimit(std::string_view script, std::string_view descriptor,
                                     const std::string& shared) {
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe failed>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto st = InstallPlugin(script, descriptor, shared);
    const std::string msg = st ? "" : st.error().Message();
    (void)!::write(fds[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return msg;
}
#endif

// A write that fails part way (the file-size limit stands in for a full disk) leaves the working
// plugin whole: both installed files keep their bytes, whichever new file did not fit, and no
// temporary file is left in the plugin folder. The next install that fits goes through.
TEST_F(InstallTest, AFailedWriteKeepsTheInstalledPlugin) {
#ifdef _WIN32
  GTEST_SKIP() << "no file-size limit on Windows";
#else
  MakePluginDir();
  ASSERT_TRUE(InstallPlugin(kScript, kDescriptor, Shared()));
  const auto installed = testing::TreeBytes(Plugins());
  const std::string big(64 << 10, 'x');
  const std::string bigScript = std::string(kScript) + "-- " + big + "\n";
  const std::string bigDescriptor = "<GMA3><!-- " + big + " --></GMA3>\n";
  struct Case {
    std::string_view script, descriptor, file;
  };
  for (const Case& c :
       {Case{bigScript, kDescriptor, "Tessaly.lua"}, Case{kScript, bigDescriptor, "Tessaly.xml"}}) {
    SCOPED_TRACE(c.file);
    const std::string msg = installWithFileSizeLimit(c.script, c.descriptor, Shared());
    EXPECT_THAT(msg, StartsWith("copy " + std::string(c.file) + ": write " + Plugins() + "/." +
                                std::string(c.file) + ".tmp-"));
    EXPECT_THAT(msg, ::testing::EndsWith(": file too large"));
    EXPECT_EQ(testing::TreeBytes(Plugins()), installed);
  }
  ASSERT_TRUE(InstallPlugin(bigScript, bigDescriptor, Shared()));
  EXPECT_EQ(Read(Plugins() + "/Tessaly.xml"), bigDescriptor);
  EXPECT_EQ(
      fs::file_size(Plugins() + "/Tessaly.lua"),
      patchLuaFingerprint(patchLuaBase(bigScript, Shared()), PluginFingerprint(bigScript)).size());
  EXPECT_EQ(std::distance(fs::directory_iterator(Plugins()), fs::directory_iterator()), 2);
#endif
}

TEST_F(InstallTest, SharedDirThatCannotBeCreatedStopsBeforeThePluginFolder) {
  MakePluginDir();
  fs::create_directories(Library());
  Write(Shared(), "a file where the folder goes");
  auto st = InstallPlugin(kScript, kDescriptor, Shared());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("create shared dir: "));
  EXPECT_TRUE(fs::is_empty(Plugins()));
}

TEST_F(InstallTest, PresenceNeedsBothFiles) {
  MakePluginDir();
  EXPECT_FALSE(PluginFilesInstalled());
  Write(Plugins() + "/Tessaly.lua", "x");
  EXPECT_FALSE(PluginFilesInstalled());
  Write(Plugins() + "/Tessaly.xml", "");
  EXPECT_TRUE(PluginFilesInstalled());
  fs::remove(Plugins() + "/Tessaly.lua");
  EXPECT_FALSE(PluginFilesInstalled());
}

TEST_F(InstallTest, RemovePlugin) {
  MakePluginDir();
  ASSERT_TRUE(InstallPlugin(kScript, kDescriptor, Shared()));
  ASSERT_TRUE(RemovePlugin());
  EXPECT_FALSE(fs::exists(Plugins() + "/Tessaly.lua"));
  EXPECT_FALSE(fs::exists(Plugins() + "/Tessaly.xml"));
  EXPECT_TRUE(fs::is_directory(Shared() + "/exports"));
  // Both already gone.
  EXPECT_TRUE(RemovePlugin());

  // A failure on the Lua file stops before the descriptor.
  fs::create_directories(Plugins() + "/Tessaly.lua/inside");
  Write(Plugins() + "/Tessaly.xml", kDescriptor);
  auto st = RemovePlugin();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("remove Tessaly.lua: "));
  EXPECT_TRUE(fs::exists(Plugins() + "/Tessaly.xml"));
}

TEST_F(InstallTest, DefaultSharedDirFollowsHomeOnly) {
  EXPECT_EQ(DefaultSharedDir(), Shared());
  ::setenv(kMainFolderVar, "/Users/someone/", 1);
  EXPECT_EQ(DefaultSharedDir(), "/Users/someone/MALightingTechnology/gma3_library/tessaly");
}

// Without HOME the installer, the BASE line it writes and the bridge all take the password
// database's home: a plugin whose BASE differs from the server's folder never answers.
TEST_F(InstallTest, WithoutHomeInstallerPluginBaseAndBridgeAgree) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no password database: the console's main folder comes from "
                  "%ProgramData% alone (paths_windows_test covers its default)";
#else
  ::unsetenv("HOME");
  ::unsetenv("MA3_SHARED_DIR");
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::string library =
      fs::path(std::string(pw->pw_dir) + "/MALightingTechnology/gma3_library").lexically_normal();
  EXPECT_EQ(ma3LibraryCandidates(), std::vector<std::string>{library});
  EXPECT_EQ(DefaultSharedDir(), library + "/tessaly");
  EXPECT_EQ(readback::SharedDir(), DefaultSharedDir());
  EXPECT_THAT(patchLuaBase(kScript, DefaultSharedDir()),
              StartsWith("local BASE = \"" + readback::SharedDir() + "\"\n"));
  if (fs::exists(library)) GTEST_SKIP() << "this user has a console library: nothing to refuse";
  std::ostringstream log;
  EXPECT_EQ(RunInstaller(kScript, kDescriptor, log), 1);
  EXPECT_EQ(log.str(),
            "install plugin: MA3 plugin directory not found (looked for grandMA3 "
            "onPC's library in " +
                library + ")\n");
  EXPECT_FALSE(fs::exists(std::string(pw->pw_dir) + "/MALightingTechnology"));
#endif
}

TEST_F(InstallTest, RunInstallerReportsSuccessWithBaseAndFingerprint) {
  MakePluginDir();
  std::ostringstream log;
  EXPECT_EQ(RunInstaller(kScript, kDescriptor, log), 0);
  EXPECT_EQ(log.str(), "copied Tessaly.lua + Tessaly.xml into " + Plugins() + " (BASE=" + Shared() +
                           ", fingerprint=" + PluginFingerprint(kScript) +
                           ") \xe2\x80\x94 now, in grandMA3 onPC, import Tessaly from the library "
                           "into the Plugins pool (again after every update: the show keeps its "
                           "own copy), with an OSC input whose prefix is empty (or "
                           "MA3_OSC_ADDRESS set to /<prefix>/cmd)\n");
  // MA3_SHARED_DIR (set by the fixture) plays no part.
  EXPECT_THAT(Read(Plugins() + "/Tessaly.lua"), StartsWith("local BASE = \"" + Shared() + "\""));
}

TEST_F(InstallTest, RunInstallerReportsFailure) {
  std::ostringstream log;
  EXPECT_EQ(RunInstaller(kScript, kDescriptor, log), 1);
  // The line names where the console's library was looked for.
  const std::string missing =
      "install plugin: MA3 plugin directory not found (looked for "
      "grandMA3 onPC's library in " +
      Library() + ")\n";
  EXPECT_EQ(log.str(), missing);
  EXPECT_EQ(RunInstaller(kScript, kDescriptor, log), 1);  // and again, the same
  EXPECT_EQ(log.str(), missing + missing);

  fs::create_directories(Library());
  Write(Shared(), "");
  std::ostringstream log2;
  EXPECT_EQ(RunInstaller(kScript, kDescriptor, log2), 1);
  EXPECT_THAT(log2.str(), StartsWith("install plugin: create shared dir: "));
}

}  // namespace
}  // namespace tessaly::setup
