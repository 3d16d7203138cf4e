#include "safety/safety.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

TEST(IsReadOnly, EnvironmentTable) {
  const char* old = std::getenv("MA3_READ_ONLY");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  const std::vector<Case> cases = {
      {"1", true},      {"true", true},        {"TRUE", true}, {"Yes", true},
      {"yEs", true},    {std::nullopt, false}, {"", false},    {"0", false},
      {"false", false}, {"no", false},         {"on", false},  {"y", false},
      {" true", false}, {"true ", false},      {"11", false},  {"yes\n", false},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("MA3_READ_ONLY", c.value->c_str(), 1);
    } else {
      ::unsetenv("MA3_READ_ONLY");
    }
    EXPECT_EQ(IsReadOnly(), c.want) << "value: [" << c.value.value_or("<unset>") << "]";
  }
  if (saved) {
    ::setenv("MA3_READ_ONLY", saved->c_str(), 1);
  } else {
    ::unsetenv("MA3_READ_ONLY");
  }
}

}  // namespace
}  // namespace tessaly::safety
