/*
 * Checks the exporter against the small show, once as exact text and otherwise by reading the
 * output back with expat. ParseAll does the reading and fails the test on XML that is not
 * well-formed, so the tests that use it check both syntax and content. Tests that change objects
 * do so on a show they loaded themselves.
 */
#include "xml_export.h"

#include <expat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "test_support.h"

namespace tessaly::ma3sim {
namespace {

using ::testing::HasSubstr;

// Parses with expat; returns the attributes of every element named tag, or fails the test.
std::vector<std::map<std::string, std::string>> ParseAll(const std::string& xml, const char* tag) {
  struct State {
    const char* tag;
    std::vector<std::map<std::string, std::string>> found;
  } state{tag, {}};
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &state);
  // Expat takes a plain function pointer, so the lambda captures nothing and reaches the state
  // through the user data.
  XML_SetStartElementHandler(p, [](void* ud, const XML_Char* name, const XML_Char** attrs) {
    auto* st = static_cast<State*>(ud);
    if (std::string(name) != st->tag) return;
    std::map<std::string, std::string> m;
    // Names and values alternate in attrs, and a null pointer ends the list.
    for (int i = 0; attrs[i]; i += 2) m[attrs[i]] = attrs[i + 1];
    st->found.push_back(std::move(m));
  });
  // The last argument marks this as the final piece, so an element left open counts as an error.
  bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  EXPECT_TRUE(ok) << XML_ErrorString(XML_GetErrorCode(p)) << " at line "
                  << XML_GetCurrentLineNumber(p) << "\n"
                  << xml;
  XML_ParserFree(p);
  return state.found;
}

TEST(SimXmlExport, MacroDocument) {
  auto show = testing::SmallShow();
  EXPECT_EQ(ExportXML(*show, *testing::Obj(*show, "Macro 1")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<GMA3 DataVersion=\"2.4.2.2\">\n"
            "    <Macro Name=\"M\" No=\"1\">\n"
            "        <MacroLine Command=\"Fixture 1\"/>\n"
            "        <MacroLine Command=\"At 75\" Wait=\"1\"/>\n"
            "    </Macro>\n"
            "</GMA3>\n");
}

TEST(SimXmlExport, CuesPartsAndFixtures) {
  auto show = testing::SmallShow();
  std::string seq = ExportXML(*show, *testing::Obj(*show, "Sequence 1"));
  auto cues = ParseAll(seq, "Cue");
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0]["No"], "1");  // the cue number, not thousandths
  EXPECT_EQ(cues[2]["TrigType"], "Follow");
  auto parts = ParseAll(seq, "Part");
  ASSERT_EQ(parts.size(), 3u);
  // The quotes are written as &quot; and come back from the parser as plain quotes.
  EXPECT_EQ(parts[1]["Command"], "Label Macro 1 \"fired\"");
  EXPECT_EQ(ParseAll(seq, "Value").size(), 1u);

  auto fixtures = ParseAll(ExportXML(*show, show->Patch()), "Fixture");
  // Universal, five dimmers and three spots make nine, so index 6 is the first spot.
  ASSERT_EQ(fixtures.size(), 9u);
  EXPECT_EQ(fixtures[0]["Name"], "Universal");
  // The attribute holds the name of the fixture type, not the address stored in the reference.
  EXPECT_EQ(fixtures[6]["FixtureType"], "Spot");
  EXPECT_EQ(fixtures[6]["Patch"], "1.101");
}

TEST(SimXmlExport, HostileTextStaysWellFormed) {
  auto show = testing::SmallShow();
  Object* macro = testing::Obj(*show, "Macro 1");
  // The bytes 01 and FF become one U+FFFD each, while C3 A9 is valid UTF-8 and passes unchanged.
  // Tab and line feed return intact only because they are written as character references.
  macro->Set("Name", std::string("a\tb\"<&>\x01\xff\xc3\xa9\n"));
  macro->Set("Command Enable", std::string("yes"));
  macro->Set("1st", std::string("x"));
  auto found = ParseAll(ExportXML(*show, *macro), "Macro");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["Name"], "a\tb\"<&>\xEF\xBF\xBD\xEF\xBF\xBD\xc3\xa9\n");
  EXPECT_EQ(found[0]["Command_Enable"], "yes");
  EXPECT_EQ(found[0]["_1st"], "x");
}

TEST(SimXmlExport, WriteExportChecksItsTarget) {
  auto show = testing::SmallShow();
  testing::TempDir dir;
  const Object& seq = *testing::Obj(*show, "Sequence 1");
  EXPECT_TRUE(WriteExport(*show, seq, dir.path(), "seq.xml"));
  EXPECT_EQ(testing::ReadAll(dir.path() / "seq.xml"), ExportXML(*show, seq));
  // A missing folder is refused, not created.
  EXPECT_FALSE(WriteExport(*show, seq, dir.path() / "missing", "seq.xml"));
  EXPECT_FALSE(WriteExport(*show, seq, dir.path(), "../seq.xml"));
  EXPECT_FALSE(WriteExport(*show, seq, dir.path(), ""));
}

}  // namespace
}  // namespace tessaly::ma3sim
