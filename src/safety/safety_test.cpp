#include "safety/safety.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/sys.h"
#include "core/testing.h"

namespace tessaly::safety {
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
      {"\vDelete Cue 5", ClassWrite},  // vertical tab is not whitespace here
      {"CUT Preset 1.1", ClassDestructive},
      {"Move Group 1 At 2", ClassDestructive},
      {"Delete", ClassDestructive},  // boundary at the end of the text
      {"Delete-Cue 5", ClassDestructive},
      {"Deleted Cue 5", ClassWrite},
      {"DeleteAll", ClassWrite},
      {"Delete_1", ClassWrite},  // underscore is a word character
      {"Store Cue 1 /Overwrite", ClassDestructive},
      {"store cue 1 /overwrite", ClassDestructive},
      {"Store Cue 1 /Overwrite /Merge", ClassDestructive},
      {"Store Cue 1 /OverwriteAll", ClassWrite},
      {"Store Cue 1 Overwrite", ClassWrite},
      {"Store Cue 1 /Merge", ClassWrite},
      {"Fixture 1; Delete Group 3", ClassDestructive},
      {"Fixture 1 Delete", ClassWrite},
      {"List Cue", ClassRead},
      {" dump", ClassRead},
      {"Export Sequence 1", ClassRead},
      {"Listing", ClassWrite},
      {"List Cue; Go+ Executor 1", ClassWrite},
      {"List Cue;;  ; Dump Group", ClassRead},
      {"Export Sequence 1; Move Group 1 At 2", ClassDestructive},
      {"Delete Cue 1; List Cue", ClassDestructive},
      {"Label Cue 1 \"a;Delete\"", ClassDestructive},  // quotes do not protect the semicolon
      {"Label Cue 1 \"a; Delete\"", ClassDestructive},
      {"", ClassWrite},
      {";;", ClassWrite},
      {" \t ", ClassWrite},
      {"Go+ Executor 201", ClassWrite},
      // The console takes keywords abbreviated: Delete, Remove, Move down to three letters.
      {"Del Sequence 1", ClassDestructive},
      {"del sequence 1", ClassDestructive},
      {"DELE Cue 1", ClassDestructive},
      {"Delet Cue 1", ClassDestructive},
      {"De Cue 1", ClassWrite},
      {"Rem Fixture 1", ClassDestructive},
      {"Remov Fixture 1", ClassDestructive},
      {"Re Fixture 1", ClassWrite},
      {"Mov Group 1 At 2", ClassDestructive},
      {"Mo Group 1", ClassWrite},
      {"Delt Cue 1", ClassWrite},  // not a prefix of Delete
      {"Removal", ClassWrite},
      // Options shortened down to their first letter.
      {"Store Cue 1 /o", ClassDestructive},
      {"Store Cue 1 /O", ClassDestructive},
      {"Store Cue 1 /ov", ClassDestructive},
      {"Store Cue 1 /overw", ClassDestructive},
      {"Store Cue 1 /Off", ClassWrite},
      {"Store Cue 1 /nc", ClassWrite},
      // A Command property stores a command line that the console runs later.
      {"Set Macro 5.1 Property \"Command\" \"Delete Sequence 3\"", ClassDestructive},
      {"Set Sequence 1 Cue 2 Property \"command\" \"del seq 3\"", ClassDestructive},
      {"Set Macro 5.1 Property Command Store Cue 1 /o", ClassDestructive},
      {"Set Macro 5.1 Property \"Command\" \"Go+ Executor 1\"", ClassWrite},
      {"Set Macro 5.1 Property \"Command\" \"Label Group 1 \"Delete\"\"", ClassWrite},
      {"Set Macro 5.1 Property \"Wait\" \"Delete\"", ClassWrite},
      {"Set Macro 5.1 Property \"Commands\" \"Delete Sequence 3\"", ClassWrite},
      // The stored line is read whole, whatever bytes it holds (not valid UTF-8, a line feed).
      {"Set Macro 5.1 Property \"Command\" \"Delete Sequence 3 \xff\"", ClassDestructive},
      {"Set Macro 5.1 Property \"Command\" \"Del\x9b"
       "Cue 1\"",
       ClassDestructive},
      {"Set Macro 5.1 Property \"Command\" \"Delete Cue 1\nGo+\"", ClassDestructive},
      // A ';' inside the quotes cuts the segment there: the part before it is still the
      // start of the stored line.
      {"Set Macro 5.1 Property \"Command\" \"Delete Cue 1;Go+\"", ClassDestructive},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Classify(c.line), c.want) << "line: [" << c.line << "]";
  }
}

TEST(Classify, SegmentIsClassifiedAsCut) {
  EXPECT_EQ(classifySegment(" Delete Cue 1"), ClassDestructive);
  EXPECT_EQ(classifySegment("Go /overwrite"), ClassDestructive);
  EXPECT_EQ(classifySegment(" List"), ClassRead);
  EXPECT_EQ(classifySegment(" "), ClassWrite);
}

TEST(ControlCharacter, FindsTheFirstControlByte) {
  EXPECT_EQ(ControlCharacter("Go+ Executor 1"), std::string_view::npos);
  EXPECT_EQ(ControlCharacter("Label Group 1 \"B\xc3\xbchne\""), std::string_view::npos);
  EXPECT_EQ(ControlCharacter("Go+ Executor 1\nDelete Cue 1"), 14u);
  EXPECT_EQ(ControlCharacter(std::string_view("Clear\0x", 7)), 5u);
  EXPECT_EQ(ControlCharacter("\rClear"), 0u);
  EXPECT_EQ(ControlCharacter("Clear\x7f"), 5u);
  EXPECT_EQ(ControlCharacter("At\t50"), 2u);
}

TEST(IsReadOnly, EnvironmentTable) {
  const core::testing::TempDir state;  // no read-only lock there
  const core::testing::ScopedEnv stateDir("TESSALY_STATE_DIR", state.path());
  const char* old = std::getenv("MA3_READ_ONLY");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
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
      // Values not understood turn read-only mode on, and say so.
      {"enabled", true, true},
      {"y", true, true},
      {"11", true, true},
      {"tru e", true, true},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("MA3_READ_ONLY", c.value->c_str(), 1);
    } else {
      ::unsetenv("MA3_READ_ONLY");
    }
    const ReadOnlyMode mode = ReadOnly();
    EXPECT_EQ(mode.on, c.want) << "value: [" << c.value.value_or("<unset>") << "]";
    EXPECT_EQ(mode.env, c.want);
    EXPECT_FALSE(mode.lock);
    EXPECT_EQ(IsReadOnly(), c.want);
    EXPECT_EQ(mode.notUnderstood, c.notUnderstood ? *c.value : "") << *c.value;
    const std::string note = ReadOnlyNote(mode);
    if (c.notUnderstood) {
      EXPECT_NE(note.find("MA3_READ_ONLY is \"" + *c.value + "\""), std::string::npos) << note;
      EXPECT_NE(note.find("read-only mode is on"), std::string::npos) << note;
    } else {
      EXPECT_EQ(note, "");
    }
  }
  if (saved) {
    ::setenv("MA3_READ_ONLY", saved->c_str(), 1);
  } else {
    ::unsetenv("MA3_READ_ONLY");
  }
}

}  // namespace
}  // namespace tessaly::safety
