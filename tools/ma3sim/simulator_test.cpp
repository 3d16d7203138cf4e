/*
 * Drives the simulator with command lines in temporary folders and checks the feedback, the log
 * and the files that plugins write. Sim holds a simulator, its home folder, a folder for requests
 * and responses, and the collected log. Install puts a plugin into the library and points it at
 * the second folder, Import takes it into the show, and Ask writes a request, runs the plugin and
 * reads the answer. They are needed in that order, because a run uses the copy taken at import.
 * The tests on the real plugin are skipped when its source is absent.
 */
#include "simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace tessaly::ma3sim {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Copies a plugin into home's plugin folder with its BASE line pointing at base, as the
// installer does.
void Install(const fs::path& home, const fs::path& lua, const std::string& name,
             const fs::path& base, const fs::path* descriptor = nullptr) {
  std::string text = testing::ReadAll(lua);
  size_t at = text.find("local BASE = \"");
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_NE(at, std::string::npos);
  // Replaces everything from the marker to the end of its line, so the value in the source does
  // not matter. With no line feed after it, the length is clamped to the rest of the text.
  text.replace(at, text.find('\n', at) - at, "local BASE = \"" + base.string() + "\"");
  testing::WriteAll(PluginFolder(home) / (name + ".lua"), text);
  if (descriptor)
    testing::WriteAll(PluginFolder(home) / (name + ".xml"), testing::ReadAll(*descriptor));
}

// The simulator is declared last and so destroyed first, while the folders and the log its
// callback appends to still exist. The callback captures this, so a Sim must not be moved.
struct Sim {
  testing::TempDir home;
  testing::TempDir base;
  std::vector<std::string> log;
  std::unique_ptr<Simulator> sim;

  explicit Sim(SimOptions opts = {}, std::unique_ptr<Show> show = testing::SmallShow()) {
    // Overrides any home the caller set, so each Sim has a library of its own.
    opts.home = home.path();
    sim = std::make_unique<Simulator>(std::move(show), opts,
                                      [this](std::string_view l) { log.emplace_back(l); });
  }
  // Imports the plugin from the library into the show, as Import Plugin "<name>" does.
  void Import(const std::string& plugin) {
    Feedback fb = sim->Execute("Import Plugin \"" + plugin + "\"");
    EXPECT_TRUE(fb.ok) << fb.Text();
  }
  // Writes the request, runs the plugin, returns the response file (empty when none).
  std::string Ask(const std::string& plugin, const std::string& request, const char* response) {
    testing::WriteAll(base.path() / "request.txt", request);
    // Without this, a run that writes nothing would return the answer of the run before it.
    fs::remove(base.path() / response);
    sim->Execute("Plugin \"" + plugin + "\"");
    return testing::ReadAll(base.path() / response);
  }
};

const fs::path kProbe = fs::path(MA3SIM_TESTDATA) / "Probe.lua";
const fs::path kProbeXml = fs::path(MA3SIM_TESTDATA) / "Probe.xml";

TEST(SimSimulator, LogsEveryLineWithItsFeedback) {
  Sim s;
  s.sim->Execute("Fixture 1 Thru 3");
  // The line feed at the end must show up as \n in the log, keeping the entry on one line.
  s.sim->Execute("Bogus \"x\"\n");
  // The macro's own entry comes before its two lines, although its feedback is known last. Its
  // "Fixture 1" still reports three selected, because fixture 1 is already among the selected 1 to
  // 3.
  s.sim->Execute("Macro 1");
  EXPECT_THAT(s.log,
              ElementsAre("[ma3sim] Fixture 1 Thru 3 -> ok (3 selected)",
                          "[ma3sim] Bogus \"x\"\\n -> Error: Illegal command \"Bogus \"x\"\"",
                          "[ma3sim] Macro 1 -> ok (ran 2 lines)",
                          "[ma3sim]   > Fixture 1 -> ok (3 selected)",
                          "[ma3sim]   > At 75 -> ok (Dimmer 75 on 3 fixtures)"));
}

TEST(SimSimulator, PluginRunsTheCopyTakenAtImport) {
  Sim s;
  Install(s.home.path(), kProbe, "Probe", s.base.path(), &kProbeXml);
  // In the library but not imported: the console has no such plugin and nothing answers.
  EXPECT_EQ(s.Ask("Probe", "return 1", "response.txt"), "");
  EXPECT_THAT(s.log, Contains("[ma3sim] Plugin \"Probe\" -> Error: Plugin \"Probe\" does not exist "
                              "in the Plugins pool (import it from the library)"));
  s.Import("Probe");
  EXPECT_THAT(
      s.log,
      Contains(
          "[ma3sim] Import Plugin \"Probe\" -> ok (Plugin \"Probe\" imported from Probe.lua)"));
  // The request is a Lua chunk that counts the children of Sequence 1. The answer starts with the
  // plugin's VERSION, which the steps below use to tell which copy ran.
  EXPECT_EQ(s.Ask("Probe", "return #ObjectList('Sequence 1')[1]", "response.txt"), "v1 ok: 3");
  EXPECT_THAT(s.log, Contains("[ma3sim] Plugin \"Probe\" -> ok (Plugin \"Probe\" ran)"));
  EXPECT_THAT(s.log, Contains("[ma3sim]   Printf: Probe: answered"));

  // A changed library file changes nothing until it is imported again.
  std::string v2 = testing::ReplaceAll(testing::ReadAll(PluginFolder(s.home.path()) / "Probe.lua"),
                                       "VERSION = \"1\"", "VERSION = \"2\"");
  testing::WriteAll(PluginFolder(s.home.path()) / "Probe.lua", v2);
  // Still v1: the run takes its text from the show, not from the file just rewritten.
  EXPECT_EQ(s.Ask("Probe", "return 1", "response.txt"), "v1 ok: 1");
  s.Import("Probe");
  EXPECT_EQ(s.Ask("Probe", "return 1", "response.txt"), "v2 ok: 1");
  // Names match ignoring case; the descriptor names the component.
  EXPECT_EQ(s.Ask("probe", "return 2", "response.txt"), "v2 ok: 2");
  // Oops takes the import back (the older copy answers); NewShow empties the Plugins pool.
  EXPECT_TRUE(s.sim->Execute("Oops").ok);
  // Two plugin runs lie between the second import and Oops, yet Oops reverts the import, so those
  // runs do not count as steps to undo.
  EXPECT_EQ(s.Ask("Probe", "return 3", "response.txt"), "v1 ok: 3");
  EXPECT_TRUE(s.sim->Execute("NewShow").ok);
  EXPECT_EQ(s.Ask("Probe", "return 4", "response.txt"), "");
}

TEST(SimSimulator, PluginFailures) {
  Sim s;
  Feedback missing = s.sim->Execute("Import Plugin \"Tessaly\"");
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.text, HasSubstr("Plugin \"Tessaly\" not found"));
  // A name that leads out of the plugin folder must not import.
  EXPECT_FALSE(s.sim->Execute("Import Plugin \"../x\"").ok);

  // Level 0 keeps Lua from putting a file position before the message, so the feedback can be
  // compared exactly. The import itself succeeds, since the failing function is not called until
  // the run.
  testing::WriteAll(PluginFolder(s.home.path()) / "Broken.lua",
                    "return function() error('bad', 0) end");
  s.Import("Broken");
  Feedback broken = s.sim->Execute("Plugin \"Broken\"");
  EXPECT_EQ(broken.Text(), "Error: Plugin \"Broken\": bad");

  // A plugin that triggers itself through Cmd is refused, not run recursively.
  testing::WriteAll(PluginFolder(s.home.path()) / "Again.lua",
                    "return function() Printf(select(2, Cmd('Plugin \"Again\"'))) end");
  // In the text above, select(2, ...) picks the second result of Cmd, the feedback text, and
  // Printf carries the refusal into the log.
  s.Import("Again");
  // The outer run is still ok: the refusal reaches the plugin as a return value, not as a Lua
  // error.
  EXPECT_TRUE(s.sim->Execute("Plugin \"Again\"").ok);
  EXPECT_THAT(s.log, Contains("[ma3sim]   Printf: Plugin \"Again\" is already running"));
}

TEST(SimSimulator, IgnoreTriggersAndAnswerDelay) {
  SimOptions ignore;
  ignore.ignoreTriggers = true;
  Sim quiet(ignore);
  Install(quiet.home.path(), kProbe, "Probe", quiet.base.path());
  // The option affects Plugin commands only; importing works as usual.
  quiet.Import("Probe");
  EXPECT_EQ(quiet.Ask("Probe", "return 1", "response.txt"), "");
  EXPECT_THAT(quiet.log, Contains("[ma3sim] Plugin \"Probe\" -> ok (ignored: --ignore-triggers)"));

  SimOptions delayed;
  delayed.answerDelayMs = 150;
  Sim slow(delayed);
  Install(slow.home.path(), kProbe, "Probe", slow.base.path());
  slow.Import("Probe");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.Ask("Probe", "return 1", "response.txt"), "v1 ok: 1");
  // Only a lower limit is checked, so a slow machine cannot make this fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  bool stop = true;
  SimOptions stopped;
  stopped.answerDelayMs = 60000;
  // Captured by reference: stop is declared before halted and so outlives it.
  stopped.stopRequested = [&] { return stop; };
  Sim halted(stopped);
  Install(halted.home.path(), kProbe, "Probe", halted.base.path());
  halted.Import("Probe");
  // The first poll already ends the delay, so the run is skipped and no response is written;
  // otherwise this would wait a full minute.
  EXPECT_EQ(halted.Ask("Probe", "return 1", "response.txt"), "");  // returns at once
}

// The real console plugin, when its source is present.
class SimRealPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!fs::exists(MA3SIM_PLUGIN_SOURCE)) GTEST_SKIP() << "no " << MA3SIM_PLUGIN_SOURCE;
    // With the descriptor when it is there, as the installer writes both files.
    fs::path descriptor = fs::path(MA3SIM_PLUGIN_SOURCE).replace_extension(".xml");
    Install(s.home.path(), MA3SIM_PLUGIN_SOURCE, "Tessaly", s.base.path(),
            fs::exists(descriptor) ? &descriptor : nullptr);
    s.Import("Tessaly");
    // Created up front as the target of the export_object request, whose file is read back from
    // here.
    fs::create_directories(s.base.path() / "exports");
  }
  nlohmann::json Query(const std::string& request) {
    std::string text = s.Ask("Tessaly", request, "response.json");
    // With exceptions off, bad JSON gives a discarded value, so the failure can show the raw
    // response and the last log line.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "response: " << text << "\nlog tail: " << s.log.back();
    return j;
  }
  Sim s;
};

TEST_F(SimRealPlugin, AnswersQueriesAgainstTheShow) {
  // A request has its id on the first line, the command on the second and one argument on each
  // further line; the response repeats the id.
  auto ping = Query("r1\nping");
  EXPECT_EQ(ping["id"], "r1");
  EXPECT_EQ(ping["ok"], true);
  EXPECT_EQ(ping["data"]["pong"], true);

  auto cues = Query("r2\nlist_cues\n1");
  ASSERT_EQ(cues["ok"], true) << cues;
  EXPECT_EQ(cues["data"]["count"], 3);
  EXPECT_EQ(cues["data"]["cues"][1]["no"], 2);  // read as 2000 thousandths
  EXPECT_EQ(cues["data"]["cues"][1]["name"], "B");
  EXPECT_EQ(cues["data"]["cues"][1]["command"], "Label Macro 1 \"fired\"");

  // The argument limits the answer: two fixtures are returned while total still reports all eight.
  auto patch = Query("r3\nget_patch\n2");
  EXPECT_EQ(patch["data"]["total"], 8);
  EXPECT_EQ(patch["data"]["returned"], 2);
  EXPECT_EQ(patch["data"]["fixtures"][0]["type"], "Dim");
  EXPECT_EQ(patch["data"]["fixtures"][0]["patch"], "1.001");

  ASSERT_TRUE(s.sim->Execute("Fixture 11 + 1 At 40").ok);
  ASSERT_TRUE(s.sim->Execute("Fixture 11 Attribute \"Pan\" At 45").ok);
  ASSERT_TRUE(s.sim->Execute("Fixture 11 + 1").ok);
  auto prog = Query("r4\nget_programmer");
  ASSERT_EQ(prog["ok"], true) << prog;
  EXPECT_EQ(prog["data"]["count"], 2);
  // Fixture 11 was named before fixture 1 and is expected first, so the answer follows the
  // selection order and not the numbers.
  EXPECT_EQ(prog["data"]["fixtures"][0]["fid"], 11);
  EXPECT_EQ(prog["data"]["fixtures"][0]["values"]["Dimmer"], 40);
  EXPECT_EQ(prog["data"]["fixtures"][0]["values"]["Pan"], 45);

  auto exported = Query("r5\nexport_object\nSequence 1\nseq.xml");
  EXPECT_EQ(exported["data"]["exported"], true) << exported;
  EXPECT_THAT(testing::ReadAll(s.base.path() / "exports" / "seq.xml"), HasSubstr("<Sequence "));

  auto missing = Query("r6\ninspect_macro\n9");
  // A missing object still gives a valid JSON response, with ok false and the reason in error.
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "Macro 9 not found");

  // A write followed by its read-back sees the change.
  ASSERT_TRUE(s.sim->Execute("Store Sequence 2 Cue 5 \"Intro\" /NoConfirmation").ok);
  auto stored = Query("r7\ninspect_cues\n2\n5");
  EXPECT_EQ(stored["data"]["cues"][0]["name"], "Intro") << stored;
}

TEST_F(SimRealPlugin, AnswersOnTheGeneratedLargeShow) {
  // The fixture class serves here only for its skip check; the queries go to this separate
  // simulator with its own show.
  Sim big({}, GeneratedShow(2000, 2, 500));
  Install(big.home.path(), MA3SIM_PLUGIN_SOURCE, "Tessaly", big.base.path());
  big.Import("Tessaly");
  // The limit of 5000 lies above the 2000 fixtures, so the whole patch must fit into one response.
  std::string text = big.Ask("Tessaly", "big\nget_patch\n5000", "response.json");
  auto j = nlohmann::json::parse(text, nullptr, false);
  // Stops before j is indexed if the response is not complete JSON, and prints only its first 200
  // characters.
  ASSERT_FALSE(j.is_discarded()) << text.substr(0, 200);
  EXPECT_EQ(j["data"]["total"], 2000);
  EXPECT_EQ(j["data"]["returned"], 2000);
  text = big.Ask("Tessaly", "cues\nlist_cues\n2", "response.json");
  j = nlohmann::json::parse(text, nullptr, false);
  EXPECT_EQ(j["data"]["count"], 500);
}

}  // namespace
}  // namespace tessaly::ma3sim
