/*
 * Checks the Lua host by running small scripts against an in-memory show and comparing what they
 * print, the Feedback they return and, in places, the show or the file they leave behind. Most
 * scripts go through RunLua, which wraps a body in an entry function, records output as "kind:
 * text" lines and gives the script a Console on the same show. Errors a script is meant to meet
 * are mostly caught inside it with pcall and printed, so the run still ends ok and one list
 * comparison covers many cases. State set up before RunLua reaches the script because it lives in
 * the Show, not in a Console.
 */
#include "lua_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console.h"
#include "test_support.h"

namespace tessaly::ma3sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct LuaRun {
  Feedback fb;
  std::vector<std::string> out;  // "kind: text"
};

// Runs body as the entry function of a component named Test.lua.
LuaRun RunLua(Show& show, const std::string& body, LuaHostOptions opts = {}) {
  // The callbacks below hold r and console by reference. Both are declared before host, so they
  // are destroyed after it and outlive every call it makes.
  LuaRun r;
  Console console(show);
  opts.output = [&](std::string_view kind, std::string_view text) {
    r.out.push_back(std::string(kind) + ": " + std::string(text));
  };
  // A caller's own command callback is kept; otherwise Cmd in the script runs real console
  // commands, which the deletion test depends on.
  if (!opts.command) opts.command = [&](std::string_view line) { return console.Execute(line); };
  LuaHost host(show, opts);
  r.fb = host.Run("Test.lua", "return function(display, args)\n" + body + "\nend\n");
  return r;
}

// Uses LuaHost directly because RunLua can only build chunks that return a function.
TEST(SimLuaHost, ComponentReturnsItsEntryFunction) {
  auto show = testing::SmallShow();
  LuaHost host(*show, {});
  EXPECT_TRUE(host.Run("A.lua", "local n = 0\nreturn function() n = n + 1 end").ok);
  Feedback notFn = host.Run("B.lua", "return 42");
  EXPECT_FALSE(notFn.ok);
  EXPECT_EQ(notFn.text, "B.lua did not return a function");
  // This chunk fails to compile, so there is no entry function to call. Only the position prefix
  // is compared, since the rest is Lua's own wording.
  Feedback syntax = host.Run("C.lua", "return function(");
  EXPECT_THAT(syntax.text, StartsWith("[string \"C.lua\"]:1:"));
  // Errors raised by the entry function carry the position prefix the plugin strips.
  auto r = RunLua(*show, "error('boom')");
  EXPECT_FALSE(r.fb.ok);
  EXPECT_EQ(r.fb.text, "[string \"Test.lua\"]:2: boom");
  // A second run of the same text (from the compiled cache) reports the same position.
  const std::string text = "return function()\n\n  error('again')\nend";
  EXPECT_EQ(host.Run("D.lua", text).text, "[string \"D.lua\"]:3: again");
  EXPECT_EQ(host.Run("D.lua", text).text, "[string \"D.lua\"]:3: again");
  // The same text under another name must report the new name, so a compiled chunk cannot be
  // reused by its text alone.
  EXPECT_EQ(host.Run("E.lua", text).text, "[string \"E.lua\"]:3: again");
}

// An address that matches nothing gives an empty list, while one that cannot be parsed raises an
// error. An unknown property reads as nil. Get("No") on Cue 2 gives 2000, in thousandths, whereas
// its address shows plain 2. The last call uses a dot instead of a colon, so the text "Name"
// arrives where the handle belongs.
TEST(SimLuaHost, ObjectListAndHandleMethods) {
  auto show = testing::SmallShow();
  auto r = RunLua(*show, R"(
    local cue = ObjectList("Sequence 1 Cue 2")[1]
    Printf("%s %s %s %s", tostring(cue:Get("No")), cue.name, cue:GetClass(), cue:ToAddr())
    Printf("%s", cue:Children()[1]:Get("Command"))
    Printf("%s", tostring(cue:Get("Nope")))
    Printf("%d %s", #ObjectList("Sequence 9"), tostring(ObjectList("Macro 1.2")[1].wait))
    local ok, err = pcall(ObjectList, "Bogus words")
    Printf("%s %s", tostring(ok), err)
    Printf("%d", #ObjectList("Fixture 1 Thru 3 + 12"))
    local m = ObjectList("Macro 1")[1]
    Printf("%s %s", tostring(m == DataPool().Macros[1]), tostring(m == DataPool().Macros[2]))
    local ok2, err2 = pcall(function() return cue.Get("Name") end)
    Printf("%s", err2)
  )");
  ASSERT_TRUE(r.fb.ok) << r.fb.text;
  // The 4 comes from fixtures 1, 2 and 3 plus 12. The "true false" line shows that two handles
  // fetched by different routes are equal when they name the same object.
  EXPECT_THAT(r.out,
              ElementsAre("Printf: 2000 B Cue Sequence 1 Cue 2", "Printf: Label Macro 1 \"fired\"",
                          "Printf: nil", "Printf: 0 1",
                          "Printf: false ObjectList: illegal address \"Bogus words\"", "Printf: 4",
                          "Printf: true false",
                          "Printf: Get: expected an object handle (call it as obj:Get(...))"));
}

// Lists count from 1 and give nil past their end, which is what stops both while loops. Universal
// holds slot 1 and has no fid, so slot 8 is the seventh patched fixture, FID 12; the selection
// test sees the same fixture at patch index 6.
TEST(SimLuaHost, PoolsAndPatchWalkLikeArrays) {
  auto show = testing::SmallShow();
  auto r = RunLua(*show, R"(
    local pools = DataPool().PresetPools:Children()
    Printf("%d %s %s", #pools, pools[1].name, tostring(pools[1]:Get("No")))
    Printf("%d %d", #DataPool().Sequences, #DataPool().Macros:Children())
    local stages = Patch().Stages
    local s, total = 1, 0
    while stages[s] ~= nil do
      local list = stages[s].fixtures
      local f = 1
      while list[f] ~= nil do total = total + 1; f = f + 1 end
      s = s + 1
    end
    local universal = stages[1].fixtures[1]
    Printf("%s %s %s", universal.name, tostring(universal.fid), tostring(universal.fixturetype))
    local fx = stages[1].fixtures[8]
    Printf("%d %d %d %s %s %s %s", total, fx.fid, fx.cid, fx.name, fx.mode, fx.patch, fx.fixturetype.name)
    for i, seq in ipairs(DataPool().Sequences:Children()) do Printf("%d %s", i, seq.name) end
  )");
  ASSERT_TRUE(r.fb.ok) << r.fb.text;
  // The stage's Universal fixture comes first in its list; the patched fixtures follow.
  EXPECT_THAT(r.out, ElementsAre("Printf: 1 Dimmer 1", "Printf: 2 2", "Printf: Universal nil nil",
                                 "Printf: 9 12 7 Spot 2 Basic 1.104 Spot", "Printf: 1 Main",
                                 "Printf: 2 Other"));
}

// The script tells four results apart: an unknown attribute, a fixture without a channel for it, a
// channel with no programmer value, and a value.
TEST(SimLuaHost, SelectionAndProgrammer) {
  auto show = testing::SmallShow();
  Console console(*show);
  ASSERT_TRUE(console.Execute("Fixture 12 Attribute Pan At 33.5").ok);
  // Changes the selection but leaves the Pan value of fixture 12 in the programmer. The odd order
  // is deliberate input: the script must walk 12, 2, 11 as typed, not sorted by number.
  ASSERT_TRUE(console.Execute("Fixture 12 + 2 + 11 At 40").ok);
  auto r = RunLua(*show, R"(
    local idx = SelectionFirst()
    while idx ~= nil do
      local fx = GetSubfixture(idx)
      local function value(attr)
        local a = GetAttributeIndex(attr)
        if a == nil then return "no-attr" end
        local ch = GetUIChannelIndex(idx, a)
        if ch == nil then return "no-channel" end
        local p = GetProgPhaser(ch)
        if p == nil then return "inactive" end
        return tostring(p[1].absolute)
      end
      Printf("%d %s %s %s %s %s", idx, fx:Get("FID"), value("Dimmer"), value("Pan"), value("Tilt"), value("Bogus"))
      idx = SelectionNext(idx)
    end
    Printf("%s %s", tostring(SelectionNext(0)), tostring(GetSubfixture(99)))
  )");
  ASSERT_TRUE(r.fb.ok) << r.fb.text;
  // Patch indices count from 0, as the console's do.
  EXPECT_THAT(r.out, ElementsAre("Printf: 6 12 40 33.5 inactive no-attr",
                                 "Printf: 1 2 40 no-channel no-channel no-attr",
                                 "Printf: 5 11 40 inactive inactive no-attr", "Printf: nil nil"));
}

TEST(SimLuaHost, ExportWritesXml) {
  auto show = testing::SmallShow();
  testing::TempDir dir;
  auto r = RunLua(*show,
                  "local s = ObjectList('Sequence 1')[1]\n"
                  "Printf(tostring(s:Export('" +
                      dir.path().string() +
                      "', 'seq.xml')))\n"
                      "Printf(tostring(s:Export('" +
                      dir.path().string() + "/missing', 'x.xml')))");
  ASSERT_TRUE(r.fb.ok) << r.fb.text;
  // Exporting into a folder that does not exist returns false rather than raising an error, so the
  // script carries on.
  EXPECT_THAT(r.out, ElementsAre("Printf: true", "Printf: false"));
  EXPECT_THAT(testing::ReadAll(dir.path() / "seq.xml"),
              HasSubstr("<GMA3 DataVersion=\"2.4.2.2\">"));
}

TEST(SimLuaHost, SimulatedFailuresRaiseErrors) {
  auto show = testing::SmallShow();
  // Failures of global functions are listed on the show by function name; those of a single object
  // are listed on the object itself.
  show->failingCalls.insert("Patch");
  Object* cue = testing::Obj(*show, "Sequence 1 Cue 1");
  // Each entry blocks one way of access only. With "Get:name" set, cue:Get("Name") fails while
  // cue.name still reads "A" and Get("TrigType") still works. The entry is in lower case, yet the
  // error repeats the spelling the script used.
  cue->failing = {"Get:name", "Children", "Field:fade"};
  auto r = RunLua(*show, R"(
    Printf("%s", select(2, pcall(Patch)))
    local cue = ObjectList("Sequence 1 Cue 1")[1]
    Printf("%s", select(2, pcall(function() return cue:Get("Name") end)))
    Printf("%s", cue.name)
    Printf("%s", select(2, pcall(function() return cue:Children() end)))
    Printf("%s", select(2, pcall(function() return cue.fade end)))
    Printf("%s", tostring(cue:Get("TrigType")))
  )");
  ASSERT_TRUE(r.fb.ok) << r.fb.text;
  EXPECT_THAT(r.out,
              ElementsAre("Printf: Patch: simulated console failure",
                          "Printf: Get(\"Name\"): simulated console failure", "Printf: A",
                          "Printf: Children: simulated console failure",
                          "Printf: field \"fade\": simulated console failure", "Printf: Go"));
}

// Deleting the macro also ends the handle to its line, which was taken beforehand. Reading through
// either handle raises an error, but tostring still answers, so a script can log a stale handle.
TEST(SimLuaHost, HandleOfDeletedObjectFailsSafely) {
  auto show = testing::SmallShow();
  auto r = RunLua(*show, R"(
    local m = ObjectList("Macro 1")[1]
    local line = m[1]
    Printf("%s %s", Cmd("Delete Macro 1"))
    Printf("%s", select(2, pcall(function() return m:Get("Name") end)))
    Printf("%s", select(2, pcall(function() return line.command end)))
    Printf("%s", tostring(line))
    Printf("%s", (Cmd("Bogus")))
  )");
  ASSERT_TRUE(r.fb.ok) << r.fb.text;
  // Cmd returns two values, both printed for the deletion. The extra parentheses around
  // Cmd("Bogus") cut its result to the first, so only "Error" appears.
  EXPECT_THAT(r.out, ElementsAre("Printf: Ok 1 deleted", "Printf: Get: object no longer exists",
                                 "Printf: index: object no longer exists", "Printf: deleted object",
                                 "Printf: Error"));
  // Confirms that the command changed the show itself and not just the script's view of it.
  EXPECT_EQ(testing::Obj(*show, "Macro 1"), nullptr);
}

TEST(SimLuaHost, OutputFormatsAndLimits) {
  auto show = testing::SmallShow();
  auto r = RunLua(*show,
                  "Printf('%d items, %s', 3, 'ok')\nErrPrintf('bad %q', 'x')\n"
                  "Echo('plain %d')\nprint('a', nil, 2)");
  ASSERT_TRUE(r.fb.ok) << r.fb.text;
  // Echo takes its text literally, so "%d" stays as it is, while Printf and ErrPrintf format
  // theirs. print joins its arguments with tabs and writes nil as a word.
  EXPECT_THAT(r.out, ElementsAre("Printf: 3 items, ok", "ErrPrintf: bad \"x\"", "Echo: plain %d",
                                 "print: a\tnil\t2"));

  // The call becomes an ordinary script error, so a plugin cannot end the simulator's process.
  auto exit = RunLua(*show, "os.exit(3)");
  EXPECT_EQ(exit.fb.text, "[string \"Test.lua\"]:2: os.exit is not available to plugins");

  LuaHostOptions slow;
  slow.timeLimit = std::chrono::milliseconds(100);
  // The loop calls no host function, so the limit has to take effect while pure Lua code is
  // running.
  auto loop = RunLua(*show, "while true do end", slow);
  EXPECT_FALSE(loop.fb.ok);
  EXPECT_THAT(loop.fb.text, HasSubstr("exceeded its time limit"));

  LuaHostOptions small;
  // 8 << 20 is 8 MiB, far less than a table of 1e8 numbers needs, so the allocation failure comes
  // early in the loop.
  small.memoryLimit = 8 << 20;
  auto hog = RunLua(*show, "local t = {} for i = 1, 1e8 do t[i] = i end", small);
  EXPECT_FALSE(hog.fb.ok);
  EXPECT_THAT(hog.fb.text, HasSubstr("not enough memory"));
}

}  // namespace
}  // namespace tessaly::ma3sim
