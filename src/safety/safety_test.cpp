#include "safety/safety.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/sys.h"
#include "core/testing.h"

namespace tessaly::safety {

extern const char kWordTable[];  // words.txt as compiled in

namespace {

TEST(Classify, CommandLineTable) {
  struct Case {
    std::string line;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Delete Cue 5", ClassDestructive},
      {"  delete cue 5", ClassDestructive},
      {"\t\r\n\fRemove Fixture 1", ClassDestructive},
      {"CUT Preset 1.1", ClassDestructive},
      {"Move Group 1 At 2", ClassDestructive},
      {"Store Cue 1 /Overwrite", ClassDestructive},
      {"store cue 1 /overwrite", ClassDestructive},
      {"Store Cue 1 /Merge", ClassWrite},
      {"Fixture 1; Delete Group 3", ClassDestructive},
      {"Fixture 1 Delete", ClassDestructive},
      {"List Cue", ClassRead},
      {"List Cue;;  ; List Group", ClassRead},
      {"List Cue; Go+ Executor 1", ClassWrite},
      {"Label Cue 1 \"a;Delete\"", ClassDestructive},  // quotes do not protect the semicolon
      {"", ClassWrite},
      {";;", ClassWrite},
      {" \t ", ClassWrite},
      {"Go+ Executor 201", ClassWrite},
      // Words the table does not list fail closed, near misses of known words included.
      {"Deleted Cue 5", ClassDestructive},
      {"DeleteAll", ClassDestructive},
      {"Del Sequence 1", ClassDestructive},
      {"Dump", ClassDestructive},
      {"\vClear", ClassDestructive},  // a vertical tab is not a blank: "\vClear" is no word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Classify(c.line), c.want) << "line: [" << c.line << "]";
  }
  EXPECT_EQ(classifySegment(" Delete Cue 1"), ClassDestructive);
  EXPECT_EQ(classifySegment(" List"), ClassRead);
}

// Every line the table holds is an entry that parses; every word is listed once.
TEST(WordTable, ParsesWhole) {
  size_t entries = 0;
  std::string_view text = kWordTable;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos && line[first] != '#') ++entries;
  }
  ASSERT_EQ(WordTable().size(), entries);
  for (const Word& w : WordTable()) {
    EXPECT_EQ(LookUp(w.word), &w) << w.word;
    EXPECT_FALSE(w.what.empty() || w.fact.empty()) << w.word;
  }
}

TEST(Judge, WhatGoesOutUnasked) {
  struct Case {
    std::string line;
    std::string word;  // the word that needs confirm; empty when the line goes out unasked
    bool destructive = false;
    std::string stored = {};
  };
  const std::vector<Case> cases = {
      // What the named tools send.
      {"Fixture 1 Thru 10 + 15 - 5", "", false, ""},
      {"Group 2 At Full", "", false, ""},
      {"Fixture 1 Attribute \"Pan\" At -45.5", "", false, ""},
      {"Go+ Page 2.1", "", false, ""},
      {"Goto Cue 3.5 Executor 201", "", false, ""},
      {"Page 2.201 At 50", "", false, ""},
      {"Off Executor 201; Clear", "", false, ""},
      {"Store Sequence 2 Cue 5 \"Intro\" /Merge", "", false, ""},
      {"Store Cue 5", "", false, ""},
      {"Label Macro 5 \"Strobe\"", "", false, ""},
      {"ChangeDestination Macro 5", "", false, ""},
      {"Insert", "", false, ""},
      {"Set Macro 5.1 Property \"Command\" \"Go+ Executor 201\"", "", false, ""},
      {"Set Macro 5.1 Property \"Wait\" \"Go\"", "", false, ""},
      {"set cue 2 property \"Name\" \"Delete me\"", ""},  // a quoted name is not a command
      {"ex 201 at 50", ""},                               // keywords in any case; listed shortcuts
      // The Parts' destructive words keep their classic verdict.
      {"Delete Cue 5", "Delete", true, ""},
      {"Fixture 1; Remove Group 3", "Remove", true, ""},
      {"Store Cue 1 /overwrite", "/overwrite", true, ""},
      {"Label Cue 1 \"a;Move\"", "Move", true, ""},
      // What else changes or discards show data, files or the session.
      {"NewShow", "NewShow", false, ""},
      {"LoadShow \"Other\"", "LoadShow", false, ""},
      {"DeleteShow \"Old\"", "DeleteShow", false, ""},
      {"Shutdown", "Shutdown", false, ""},
      {"Lua \"Cmd('Delete Sequence 1')\"", "Lua", false, ""},
      {"Copy Cue 1 At Cue 2", "Copy", false, ""},
      {"Clone Fixture 1 At Fixture 2", "Clone", false, ""},
      {"Assign Sequence 4 At Page 2.301", "Assign", false, ""},
      {"Oops", "Oops", false, ""},
      {"Import Macro 1", "Import", false, ""},
      {"Export Sequence 1", "Export", false, ""},
      {"Store Cue 3 /Remove", "/Remove", false, ""},
      {"Store Cue 3 /NoConfirmation", "/NoConfirmation", false, ""},
      {"Go+ Plugin \"Other\"", "Plugin", false, ""},
      {"Fixture 1 Delete", "Delete"},  // not opening its segment: named, not classic
      // Unknown words and shortcuts the table does not list fail closed.
      {"Rem Fixture 1", "Rem", false, ""},
      {"Del Cue 1", "Del", false, ""},
      {"Store Cue 1 /o", "/o", false, ""},
      {"Frobnicate 3", "Frobnicate", false, ""},
      {"Label Group 1 'Front'", "'Front'"},  // single quotes do not quote outside a value
      {"Fixture 1+2", "1+2", false, ""},
      {"At 1e+06; At 1.5e-05; At -2E3", "", false, ""},  // values in exponent form
      {"At 1e", "1e", false, ""},
      {"At 1.2.3e4", "1.2.3e4", false, ""},
      // A quoted value ends at its first inner double quote: what follows is outside quotes.
      {"Label Group 1 \"a\"Delete\"b\"", "Delete", false, ""},
      // Commands stored for later are judged as commands.
      {"Set Macro 5.1 Property \"Command\" \"Delete Sequence 3\"", "Delete", true,
       "Delete Sequence 3"},
      {"Set Executor 201 Property \"KeyCmd\" \"NewShow\"", "NewShow", false, "NewShow"},
      {"Set Executor 201 Property \"encoderleftcmd\" \"Lua 'x'\"", "Lua", false, "Lua 'x'"},
      {"Set Executor 201 \"EncoderRightCmd\" \"Oops\"", "Oops", false, "Oops"},
      {"Set Macro 5.1 Property Command Store Cue 1 /o", "/o", false, ""},
      {"Set Macro 5.1 Property \"Command\" \"Delete Cue 1;Go+\"", "Delete", true, "Delete Cue 1"},
      // Inside a stored command ' quotes, as the console nests quotes.
      {"Set Macro 5.1 Property \"Command\" \"Label Group 1 'Front'\"", "", false, ""},
      {"Set Macro 5.1 Property \"Command\" \"Label Group 1 'x' Delete\"", "Delete", false,
       "Label Group 1 'x' Delete"},
      {"Set Macro 1.1 Property \"Command\" \"Set Macro 2.1 Property 'Command' 'Oops'\"", "Oops",
       false, "Oops"},
  };
  for (const Case& c : cases) {
    const Verdict v = Judge(c.line);
    EXPECT_EQ(v.confirm, !c.word.empty()) << c.line;
    EXPECT_EQ(v.word, c.word) << c.line;
    EXPECT_EQ(v.destructive, c.destructive) << c.line;
    EXPECT_EQ(v.stored, c.stored) << c.line;
    EXPECT_EQ(v.why.empty(), c.word.empty()) << c.line;
  }
}

TEST(Judge, ReasonsAndTheTrigger) {
  EXPECT_EQ(Judge("NewShow").why, LookUp("NewShow")->what);
  EXPECT_EQ(Judge("Frobnicate").why, "Tessaly does not know this word");
  EXPECT_EQ(Judge("Re Fixture 1").why,
            "Tessaly does not know this word; it may be a shortcut of Remove or Rem or Release "
            "or Reboot or Restart, and shortcuts differ between console versions");
  // The plugin trigger is sent unasked as a whole segment, and only so.
  EXPECT_FALSE(Judge("Plugin \"Tessaly\"", "Plugin \"Tessaly\"").confirm);
  EXPECT_FALSE(Judge(" Plugin \"Tessaly\" ; Clear", "Plugin \"Tessaly\"").confirm);
  EXPECT_TRUE(Judge("Plugin \"Tessaly\"").confirm);
  EXPECT_TRUE(Judge("Plugin \"Tessaly\" Delete", "Plugin \"Tessaly\"").confirm);
  EXPECT_TRUE(RunsCommand("KeyCmd"));
  EXPECT_TRUE(RunsCommand(" command "));
  EXPECT_FALSE(RunsCommand("Name"));
}

TEST(ReadOnly, SettingTable) {
  const core::testing::TempDir state;  // no read-only lock there
  const core::testing::ScopedEnv stateDir("TESSALY_STATE_DIR", state.path());
  struct Case {
    std::optional<std::string> value;
    bool want;
    bool notUnderstood = false;
  };
  const std::vector<Case> cases = {
      {"1", true},
      {"true", true},
      {"TRUE", true},
      {"Yes", true},
      {"yEs", true},
      {"on", true},
      {"ON", true},
      {" 1", true},
      {"TRUE ", true},
      {" yes\n", true},
      {std::nullopt, false},
      {"", false},
      {" ", false},
      {"0", false},
      {"false", false},
      {"No", false},
      {"off", false},
      {" OFF ", false},
      {"null", false},  // an emptied form field: the default
      {" NULL ", false},
      // Values not understood turn read-only mode on, and say so.
      {"enabled", true, true},
      {"y", true, true},
      {"11", true, true},
      {"tru e", true, true},
  };
  for (const Case& c : cases) {
    const ReadOnlyMode mode = ReadOnly(ParseReadOnly(c.value.value_or("")));
    EXPECT_EQ(mode.on, c.want) << "value: [" << c.value.value_or("<unset>") << "]";
    EXPECT_EQ(mode.env, c.want);
    EXPECT_FALSE(mode.lock);
    EXPECT_EQ(mode.notUnderstood, c.notUnderstood ? *c.value : "") << *c.value;
    const std::string note = ReadOnlyNote(mode);
    if (c.notUnderstood) {
      EXPECT_NE(note.find("MA3_READ_ONLY is \"" + *c.value + "\""), std::string::npos) << note;
      EXPECT_NE(note.find("read-only mode is on"), std::string::npos) << note;
    } else {
      EXPECT_EQ(note, "");
    }
  }
  // The roles without settings of their own read the variable at the call.
  for (const auto& [value, want] : {std::pair{"Yes", true}, std::pair{"off", false}}) {
    const core::testing::ScopedEnv env("MA3_READ_ONLY", value);
    EXPECT_EQ(IsReadOnly(), want) << value;
  }
}

}  // namespace
}  // namespace tessaly::safety
