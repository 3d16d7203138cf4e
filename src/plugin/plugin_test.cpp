/*
 * Compares the embedded plugin texts with a literal copy and with the source files, read at run
 * time. A change to the descriptor also needs the literal and its length changed.
 */
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tessaly::plugin {
namespace {

// A file that cannot be opened gives an empty string, which then fails the comparison.
std::string ReadSource(const std::string& name) {
  std::string path = TESSALY_PLUGIN_SOURCE_DIR;
  path.append("/").append(name);
  // Binary mode keeps line endings as stored, so the comparison is byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PluginTest, DescriptorIsTheShippedText) {
  const std::string_view want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<GMA3 DataVersion=\"2.4.2.2\">\n"
      "    <UserPlugin Name=\"Tessaly\" Author=\"tessaly\" Version=\"0.0.1\">\n"
      "        <ComponentLua Name=\"Tessaly\" FileName=\"Tessaly.lua\"/>\n"
      "    </UserPlugin>\n"
      "</GMA3>\n";
  EXPECT_EQ(Descriptor(), want);
  EXPECT_EQ(Descriptor().size(), 221u);
}

TEST(PluginTest, EmbeddedTextsEqualTheSourceFiles) {
  EXPECT_EQ(Script(), ReadSource("Tessaly.lua"));
  EXPECT_EQ(Descriptor(), ReadSource("Tessaly.xml"));
}

TEST(PluginTest, ScriptCarriesThePlaceholderLines) {
  const std::string_view s = Script();
  // BASE must be the very first line.
  EXPECT_TRUE(s.starts_with("local BASE = \"@MA3_SHARED_DIR@\"\n"));
  EXPECT_NE(s.find("\nlocal FINGERPRINT = \"dev\"\n"), std::string_view::npos);
  EXPECT_TRUE(s.ends_with("\nreturn Main\n"));
}

}  // namespace
}  // namespace tessaly::plugin
