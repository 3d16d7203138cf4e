#include "cmdlog/query.h"

#include <gtest/gtest.h>

#include "core/testing.h"

namespace tessaly::cmdlog {
namespace {

// Answers "data" with data, "refused" as the plugin failing, anything else not at all.
class Console : public readback::Query {
 public:
  core::Result<readback::Response> Ask(const std::string& name,
                                       const std::vector<nlohmann::json>& args,
                                       int timeoutMs) override {
    asked.push_back(name + "/" + std::to_string(args.size()) + "/" + std::to_string(timeoutMs));
    if (name == "data") return readback::Response{"id", true, {{"n", 1}}, ""};
    if (name == "refused") return readback::Response{"id", false, nullptr, "Macro 9 not found"};
    return core::Fail("read-back timed out after 5ms");
  }
  std::vector<std::string> asked;
};

// Every query is passed on unchanged and logged by name, without its arguments, with the
// outcome the user saw: the plugin's own message, or the bridge's failure.
TEST(LoggedQuery, PassesOnAndLogsEachQuery) {
  const core::testing::TempDir dir;
  Log log(dir.path());
  Console console;
  LoggedQuery query(console, log);

  auto data = query.Ask("data", {1, "x"}, 40);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->Data, (nlohmann::json{{"n", 1}}));
  auto refused = query.Ask("refused", {}, 50);
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->OK);
  auto lost = query.Ask("lost", {}, 5);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().Message(), "read-back timed out after 5ms");
  EXPECT_EQ(console.asked, (std::vector<std::string>{"data/2/40", "refused/0/50", "lost/0/5"}));

  const std::vector<Entry> entries = ReadAll(Path(dir.path())).entries;
  ASSERT_EQ(entries.size(), 3u);
  const struct {
    std::string command;
    bool success;
    std::string error;
  } want[] = {{"data", true, ""},
              {"refused", false, "Macro 9 not found"},
              {"lost", false, "read-back timed out after 5ms"}};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Kind, KindQuery) << i;
    EXPECT_EQ(entries[i].Command, want[i].command) << i;
    EXPECT_EQ(entries[i].Success, want[i].success) << i;
    EXPECT_EQ(entries[i].Error, want[i].error) << i;
  }
}

}  // namespace
}  // namespace tessaly::cmdlog
