/*
 * Checks the element tree end to end: parsing text into a Tree, querying that tree, and reading
 * the same documents through the two streaming readers. Most tests parse a literal through
 * mustParse and compare names, attributes, texts or error messages with fixed expectations. The
 * streaming test has no fixed answers: Parse followed by Inventory and Path supplies the expected
 * result, and InventoryReader and PathReader must reproduce it for whole and piecewise input.
 * Nodes and string views borrow from their Tree, so each test keeps the Tree in a local variable
 * while it uses them.
 */
#include "xmltree/xmltree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessaly::xmltree {
namespace {

using ::testing::ElementsAre;

// A small export-like document: a namespaced root, repeated elements, mixed text.
constexpr std::string_view kShow = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- exported by the console -->
<ma:GMA3File xmlns:ma="urn:x" DataVersion="2.1">
  <ShowData>
    <Sequence No="1" Name="Main">
      <Cue No="1" Name="Open"/>
      <Cue No="2" Name=""><Part Info="x"/></Cue>
      <cue No="3"/>
    </Sequence>
    <Note>a &amp; b<Sub/> &lt;c&gt; <![CDATA[ <raw> ]]></Note>
  </ShowData>
</ma:GMA3File>
)";

// Tree has no public default constructor, so there is nothing to return when parsing fails. The
// failure is recorded with its message first, and then the whole test program is aborted. Use
// Parse directly where an error is the expected outcome.
Tree mustParse(std::string_view text) {
  core::Result<Tree> t = Parse(text);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().Message());
  if (!t) std::abort();
  // The move is required: *t is an lvalue and a Tree cannot be copied.
  return std::move(*t);
}

// Copies the names into strings, so the result does not depend on the tree staying alive.
std::vector<std::string> names(const std::vector<const Node*>& nodes) {
  std::vector<std::string> out;
  for (const Node* n : nodes) out.emplace_back(n->Name());
  return out;
}

TEST(Parse, BuildsTreeWithLocalNamesAttributesAndText) {
  Tree t = mustParse(kShow);
  const Node& root = t.Root();
  EXPECT_EQ(root.Name(), "GMA3File");
  // The namespace declaration counts as an ordinary attribute: xmlns:ma loses its prefix and
  // appears as "ma", in its place in the start tag.
  EXPECT_THAT(root.AttrOrder(), ElementsAre("ma", "DataVersion"));
  // Comparing the optional itself makes a missing attribute a plain test failure, with no
  // dereference of an empty optional.
  EXPECT_EQ(root.Attr("DataVersion"), "2.1");
  // The root holds only line breaks and indentation around its child, and each such run trims to
  // nothing.
  EXPECT_EQ(root.Text(), "");
  ASSERT_EQ(root.Children().size(), 1u);
  const Node& show = *root.Children().begin();
  EXPECT_EQ(show.Name(), "ShowData");
  EXPECT_THAT(names(std::vector<const Node*>{&*show.Children().begin()}), ElementsAre("Sequence"));

  // Text runs are trimmed one by one and joined without separator, around the child element,
  // with entities decoded and CDATA taken as character data.
  const Node* note = Child(show, "Note");
  ASSERT_NE(note, nullptr);
  // The spaces in "a & b" survive because a decoded entity does not end a run. The start of the
  // CDATA section does end one: " <c> " and " <raw> " are trimmed separately, otherwise the blanks
  // between them would remain in the text.
  EXPECT_EQ(note->Text(), "a & b<c><raw>");
  EXPECT_FALSE(note->Attr("missing").has_value());
}

// x and q:x are different names to the tokenizer but the same local name, so they merge into one
// attribute. It keeps the slot of x="1", ahead of y, and takes the value "3" from q:x.
TEST(Parse, DuplicateAttributeKeepsFirstPositionAndLastValue) {
  Tree t = mustParse(R"(<a x="1" p:y="2" q:x="3"/>)");
  EXPECT_THAT(t.Root().AttrOrder(), ElementsAre("x", "y"));
  EXPECT_EQ(t.Root().Attr("x"), "3");
}

TEST(Parse, LargeDocumentKeepsEveryNodeAttributeAndText) {
  // Far more than one block of storage, with values and a text each larger than a block, one
  // of them in the very first element.
  const std::string longValue(700000, 'v');
  const std::string longText(3000000, 't');
  const std::string firstValue(100000, 'f');
  std::string doc = "<Show First=\"" + firstValue + "\">";
  // Only cue 30000 gets the long attribute and only cue 40000 gets text and an end tag; the other
  // cues are small empty elements, which fill storage before, between and after the large pieces.
  for (int i = 0; i < 60000; ++i) {
    doc += "<Cue No=\"" + std::to_string(i) + "\" Name=\"Cue " + std::to_string(i) + "\"";
    if (i == 30000) doc += " Note=\"" + longValue + "\"";
    doc += i == 40000 ? ">" + longText + "</Cue>" : "/>";
  }
  // Three attributes reduce to v, with values of 1, 2 and 29 characters. The last one wins and is
  // the longest, so the merge cannot rely on the room taken by the first value. The empty w after
  // them must still be found as present and empty.
  doc += "<x:Part a:v='1' v='22' b:v='the longest value of the three' w=''/><After/></Show>";
  Tree t = mustParse(doc);
  std::vector<const Node*> cues = FindAll(t.Root(), "Cue");
  ASSERT_EQ(cues.size(), 60000u);
  // The samples cover both ends of the list, the cue with the long attribute together with its two
  // neighbours, and the cue with the long text. A misplaced value would show up next to the large
  // ones.
  for (size_t i : {0u, 1u, 29999u, 30000u, 30001u, 40000u, 59999u}) {
    EXPECT_EQ(cues[i]->Attr("No"), std::to_string(i));
    EXPECT_EQ(cues[i]->Attr("Name"), "Cue " + std::to_string(i));
  }
  EXPECT_EQ(t.Root().Attr("First"), firstValue);
  EXPECT_EQ(cues[30000]->Attr("Note"), longValue);
  EXPECT_THAT(cues[30000]->AttrOrder(), ElementsAre("No", "Name", "Note"));
  EXPECT_EQ(cues[40000]->Text(), longText);
  EXPECT_EQ(cues[39999]->Text(), "");
  // Names that lose their prefix merge, whatever the lengths of their values.
  const Node& part = *Child(t.Root(), "Part");
  EXPECT_THAT(part.AttrOrder(), ElementsAre("v", "w"));
  EXPECT_EQ(part.Attr("v"), "the longest value of the three");
  EXPECT_EQ(part.Attr("w"), "");
  EXPECT_THAT(names(FindAll(t.Root(), "part")), ElementsAre("Part"));
}

TEST(Parse, TextSplitAroundChildJoins) {
  Tree t = mustParse("<r> a <c/> b </r>");
  EXPECT_EQ(t.Root().Text(), "ab");
}

TEST(Parse, InputThatBreaksOffKeepsTreeReadSoFar) {
  // Show, Seq and the second Cue are never closed. An element belongs to the tree from its start
  // tag on, so the unfinished Cue is counted below as well.
  Tree t = mustParse("<Show><Seq No=\"1\"><Cue No=\"1\"/><Cue No=\"2\">half tex");
  EXPECT_EQ(t.Root().Name(), "Show");
  const Node& seq = *t.Root().Children().begin();
  EXPECT_EQ(seq.Children().size(), 2u);
  EXPECT_EQ(FindAll(t.Root(), "cue").size(), 2u);

  // Malformed markup after the root: the tree up to the error.
  Tree bad = mustParse("<Show><A/><B></C><D/></Show>");
  // B is kept because its start tag came before the mismatched end tag; D comes after the error
  // and is not read.
  EXPECT_THAT(childNames(bad.Root()), ElementsAre("A", "B"));

  // A second top-level element belongs to no tree.
  Tree two = mustParse("<One/><Two/>");
  EXPECT_EQ(two.Root().Name(), "One");
  EXPECT_TRUE(two.Root().Children().empty());
}

TEST(Parse, NoElementIsAnError) {
  // These inputs fail in different ways, but all before a first start tag is accepted, so they
  // share one message. In the last one the declared encoding already stops the tokenizer, although
  // a well-formed element follows.
  for (std::string_view in :
       {"", "just text", "   ", "<?xml version=\"1.0\"?>", "<!-- c -->", "<<a/>",
        "# Report\n\n- line\n", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"}) {
    core::Result<Tree> t = Parse(in);
    ASSERT_FALSE(t.has_value()) << in;
    EXPECT_EQ(t.error().Message(), "no XML elements found") << in;
  }
  EXPECT_TRUE(Parse("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>").has_value());
  EXPECT_TRUE(Parse("\xEF\xBB\xBF<a/>").has_value());  // UTF-8 byte order mark
}

TEST(Parse, PiecewiseFeedingGivesTheSameTree) {
  Parser p;
  // Feeding single bytes splits every tag, the entities and the CDATA markers across calls, so
  // state must carry over between them. Each call must return true, as this document contains no
  // error.
  for (char c : kShow) ASSERT_TRUE(p.Feed(std::string_view(&c, 1)));
  core::Result<Tree> t = p.Finish();
  ASSERT_TRUE(t.has_value());
  Tree whole = mustParse(kShow);
  EXPECT_EQ(Map(t->Root()), Map(whole.Root()));
  // Checked against a literal as well, since the comparison above would also pass if both ways of
  // feeding produced the same wrong text.
  EXPECT_EQ(Child(*Child(t->Root(), "ShowData"), "Note")->Text(), "a & b<c><raw>");
}

TEST(Parse, NestingBeyondTheLimitEndsTheDocument) {
  std::string deep;
  // Opens 1500 elements without closing any. The element at level 1000 is the last one kept.
  for (size_t i = 0; i < kMaxDepth + 500; ++i) deep += "<e>";
  Tree t = mustParse(deep);
  // Starts at 1 because the root itself is the first level; the loop then adds one for each step
  // down to a first child.
  size_t depth = 1;
  for (const Node* n = &t.Root(); !n->Children().empty(); n = &*n->Children().begin()) ++depth;
  EXPECT_EQ(depth, kMaxDepth);
  EXPECT_EQ(Inventory(t.Root())[0].Count, static_cast<int64_t>(kMaxDepth));
}

// The n values are numbered in document order, so the expected list shows the order of the walk.
// The CUE inside a matching Cue must be found too: a match does not end the descent.
TEST(FindAll, MatchesIgnoringCaseInDocumentOrderIncludingTheNodeItself) {
  Tree t = mustParse("<cue n='0'><a><Cue n='1'><CUE n='2'/></Cue></a><Cue n='3'/></cue>");
  std::vector<std::string> ns;
  for (const Node* n : FindAll(t.Root(), "Cue")) ns.emplace_back(*n->Attr("n"));
  EXPECT_THAT(ns, ElementsAre("0", "1", "2", "3"));
  EXPECT_TRUE(FindAll(t.Root(), "Fixture").empty());
}

TEST(Eq, SimpleCaseFolding) {
  EXPECT_TRUE(eq("cue", "Cue"));
  EXPECT_TRUE(eq("ÄRA", "ära"));
  // The Kelvin sign takes three bytes in UTF-8 and k takes one, so names of different byte lengths
  // can match. A comparison of lengths is no valid shortcut in eq.
  EXPECT_TRUE(eq("kelvin", "\u212Aelvin"));  // KELVIN SIGN folds with k
  EXPECT_TRUE(eq("\u03A3", "\u03C2"));       // capital sigma with final sigma
  EXPECT_FALSE(eq("straße", "STRASSE"));     // ß to ss is full, not simple, folding
  EXPECT_FALSE(eq("cue", "cues"));
  EXPECT_FALSE(eq("a.b", "aXb"));  // names are literal, not patterns
}

// Cue and cue are counted apart, unlike in FindAll. Among the names with count 1, byte order puts
// capitals before small letters, which is why cue comes after Sub.
TEST(Inventory, CountsExactNamesHighestFirstThenByName) {
  Tree t = mustParse(kShow);
  std::vector<std::string> lines;
  for (const ElementCount& e : Inventory(t.Root())) {
    lines.push_back(e.Name + "=" + std::to_string(e.Count));
  }
  EXPECT_THAT(lines, ElementsAre("Cue=2", "GMA3File=1", "Note=1", "Part=1", "Sequence=1",
                                 "ShowData=1", "Sub=1", "cue=1"));
}

TEST(Path, FollowsPiecesIgnoringCase) {
  Tree t = mustParse(kShow);
  core::Result<const Node*> n = Path(t.Root(), "gma3file.showdata.sequence.cue");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ((*n)->Attr("No"), "1");  // the first matching child
  core::Result<const Node*> root = Path(t.Root(), "GMA3File");
  ASSERT_TRUE(root.has_value());
  // A path of one piece gives back the very node passed in, so the addresses are compared and not
  // just the contents.
  EXPECT_EQ(*root, &t.Root());
}

// A path is split at every dot and empty pieces are kept: "" is one empty piece, and a trailing
// dot adds one at the end. The walk does not backtrack either: Sequence.Cue settles on the first
// Cue, a leaf, so the error lists no children although the second Cue has a Part.
TEST(Path, Errors) {
  Tree t = mustParse(kShow);
  struct Case {
    std::string path, message;
  } cases[] = {
      {"ShowData", R"(path starts with "ShowData", but the document root is "GMA3File")"},
      {"", R"(path starts with "", but the document root is "GMA3File")"},
      {"GMA3File.Fixtures", R"("GMA3File" has no child "Fixtures". Available: ShowData)"},
      {"GMA3File.ShowData..Sequence", R"("ShowData" has no child "". Available: Sequence, Note)"},
      {"GMA3File.ShowData.Sequence.Cue.X",
       "\"Cue\" has no child \"X\". Available: (none — this element is a leaf)"},
      {"GMA3File.ShowData.Sequence.Cue.",
       R"("Cue" has no child "". Available: (none — this element is a leaf))"},
  };
  for (const Case& c : cases) {
    core::Result<const Node*> n = Path(t.Root(), c.path);
    ASSERT_FALSE(n.has_value()) << c.path;
    EXPECT_EQ(n.error().Message(), c.message);
  }
}

TEST(Map, GroupsChildrenByExactName) {
  Tree t = mustParse(
      "<Seq No='1' Cue='attr' Part='p'>hello<Cue No='1'/><Cue No='2'>x</Cue><cue/>"
      "<Part Info='i'/></Seq>");
  // The attributes Cue='attr' and Part='p' are absent here because the child groups of the same
  // names replace them. Two Cue children give a list, the single Part gives a plain map, and cue
  // stays a group of its own.
  nlohmann::json want = {
      {"No", "1"},
      {"#text", "hello"},
      {"Cue", {{{"No", "1"}}, {{"No", "2"}, {"#text", "x"}}}},
      {"cue", nlohmann::json::object()},
      {"Part", {{"Info", "i"}}},
  };
  EXPECT_EQ(Map(t.Root()), want);
}

TEST(AttrNames, FirstAppearanceAcrossNodes) {
  Tree t = mustParse("<r><c b='1' a='2'/><c a='3' d='4'/><c/><c e='5' b='6'/></r>");
  std::vector<const Node*> cs = FindAll(t.Root(), "c");
  // The first node gives b and a, the second adds only d, the third has none, and the last adds e,
  // its b being known already.
  EXPECT_THAT(AttrNames(cs), ElementsAre("b", "a", "d", "e"));
  EXPECT_TRUE(AttrNames({}).empty());
}

TEST(Tree, SurvivesMove) {
  Tree a = mustParse("<a x='1'><b/></a>");
  const Node* root = &a.Root();
  Tree b = std::move(a);
  // The address taken before the move must still be that of the root, which is what lets callers
  // keep Node references across a move.
  EXPECT_EQ(&b.Root(), root);
  EXPECT_EQ(b.Root().Attr("x"), "1");
}

// A file that cannot be opened yields an empty string, not an error, so callers assert that the
// text is not empty. Binary mode keeps the bytes as stored.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(XMLTREE_TESTDATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Fixture, ConsoleLikeExportWholeAndCut) {
  const std::string text = readFixture("sequence_export.xml");
  ASSERT_FALSE(text.empty());
  Tree t = mustParse(text);
  EXPECT_EQ(t.Root().Attr("DataVersion"), "2.2.5.2");
  std::vector<std::string> lines;
  for (const ElementCount& e : Inventory(t.Root()))
    lines.push_back(e.Name + "=" + std::to_string(e.Count));
  EXPECT_THAT(lines, ElementsAre("Cue=6", "Part=3", "GMA3=1", "Sequence=1"));
  EXPECT_EQ(FindAll(t.Root(), "cue")[4]->Text(), "last <cue>");
  core::Result<const Node*> fx = Path(t.Root(), "gma3.sequence.cue");
  ASSERT_TRUE(fx.has_value());
  EXPECT_EQ((*fx)->Attr("Name"), "Preset");

  // Cut in the middle of the third cue's second part: the tree read so far.
  Tree cut = mustParse(text.substr(0, text.find("strobe")));
  EXPECT_THAT(AttrNames(FindAll(cut.Root(), "Cue")),
              ElementsAre("Name", "No", "TrigType", "Fade", "Command"));
  EXPECT_EQ(FindAll(cut.Root(), "Cue").size(), 3u);
  EXPECT_EQ(FindAll(cut.Root(), "Part").size(), 2u);
}

// What a streaming reader gave, or its error, as one comparable text.
std::string shown(const core::Result<DocumentInventory>& r) {
  if (!r) return "error: " + r.error().Message();
  std::string out = "root " + r->Root;
  // Counts are written in the order given, so a difference in sorting fails the comparison just as
  // a wrong count does.
  for (const ElementCount& e : r->Counts) out += "\n" + e.Name + "=" + std::to_string(e.Count);
  return out;
}

std::string shown(const core::Result<const Node*>& r) {
  // The two sides come from different trees, so nodes are compared by the content Map gives them;
  // their addresses could not agree.
  return r ? "node " + Map(**r).dump() : "error: " + r.error().Message();
}

// The paths worth following in a document: each element's path by its names (Path takes the
// first child that matches, so some of them lead to an earlier namesake), a few children of each
// element and a dozen paths in all, and
// paths that fail in each of the ways Path can.
std::vector<std::string> pathsOf(const Node& root) {
  std::vector<std::string> paths;
  struct Item {
    const Node* n;
    std::string path;
  };
  std::vector<Item> stack{{&root, std::string(root.Name())}};
  // The root is pushed first, so at least one round runs and paths[0] below exists. The stack
  // takes the last pushed child first, which leads down quickly and not across a wide level.
  while (!stack.empty() && paths.size() < 12) {
    Item it = std::move(stack.back());
    stack.pop_back();
    paths.push_back(it.path);
    size_t taken = 0;
    for (const Node& c : it.n->Children()) {
      // At most four children of an element are pushed, which keeps the document with 20000
      // siblings cheap.
      if (++taken > 4) break;
      stack.push_back({&c, it.path + "." + std::string(c.Name())});
    }
  }
  // Both are copies, since the loop below appends to paths and may move its elements.
  const std::string first = paths[0];
  const std::string last = paths.back();
  // In order: an unknown child, an empty piece in the middle, a wrong root name, an empty path, an
  // empty piece at the end, and a wrong root name with more pieces after it.
  for (std::string p : std::vector<std::string>{last + ".Nope", last + "..x", "Nope", "",
                                                first + ".", "NOPE." + first}) {
    paths.push_back(p);
  }
  return paths;
}

// Feeds text in pieces of the given size (0: whole) to a reader with Feed.
template <typename Reader>
void feed(Reader& r, std::string_view text, size_t piece) {
  if (piece == 0) piece = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += piece) {
    // A reader may return false early because its answer is settled, not only after an error; the
    // caller still gets the result from Finish.
    if (!r.Feed(text.substr(at, piece))) break;
  }
}

std::string deepDoc(size_t levels) {
  std::string doc;
  // Level 0 is <a>, level 1 is <b n='1'>, and so on in turn. Nothing is closed, so the document
  // also breaks off.
  for (size_t i = 0; i < levels; ++i) doc += i % 2 ? "<b n='" + std::to_string(i) + "'>" : "<a>";
  return doc;
}

// The streaming readers against the tree they stand in for: the same inventory, and for every
// path the same subtree or the same error, whatever the document's shape and however it is fed.
TEST(StreamingReaders, SameAnswersAsTheTree) {
  const std::string fixture = readFixture("sequence_export.xml");
  ASSERT_FALSE(fixture.empty());
  std::string siblings = "<List>";
  for (int i = 0; i < 20000; ++i) siblings += "<Item No='" + std::to_string(i) + "'>t</Item>";
  // The final item differs from the others only in case: the inventory must count it apart, while
  // a path treats it as a match.
  siblings += "<item/></List>";
  const std::string huge = "<R a='" + std::string(3 << 20, 'x') + "'><C b='" +
                           std::string(1 << 20, 'y') + "'>" + std::string(1 << 20, 'z') +
                           "</C></R>";
  // Each entity refers ten times to the one before it, so l11 stands for 10^11 copies of l0. The
  // expansion cannot be carried out in full; the readers have to agree with the tree on what was
  // read before it stopped.
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"<e/>" + std::string(120, 'h') + "\">";
  for (int i = 1; i < 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r>&l11;</r>";
  struct Case {
    const char* name;
    std::string doc;
  };
  const Case cases[] = {
      {"small show", std::string(kShow)},
      {"fixture", fixture},
      {"fixture cut in a part", fixture.substr(0, fixture.find("strobe"))},
      {"fixture cut in a tag", fixture.substr(0, fixture.find("Opening") + 3)},
      {"fixture cut after the root's start", fixture.substr(0, fixture.find("<Sequence"))},
      {"nesting beyond the limit", deepDoc(kMaxDepth + 20)},
      {"nesting at the limit, closed", deepDoc(kMaxDepth) + "<x/>"},
      {"huge attributes and text", huge},
      {"many siblings", siblings},
      {"entities and character references",
       "<r a='&lt;&#x41;&amp;'>&quot;x&#169;<b c='&apos;'/>&gt;</r>"},
      {"DOCTYPE entities holding elements",
       "<!DOCTYPE r [<!ENTITY e \"<a/><b>x</b>\">]><r>&e;<c/>&e;</r>"},
      {"nested entity expansion (billion laughs)", laughs},
      {"external entity is not loaded",
       "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r><a>&x;</a></r>"},
      {"prefixes and names with two colons", "<m:R xmlns:m='u'><m:A/><a:b:c/><:d/><A/></m:R>"},
      {"malformed after the root", "<Show><A/><B></C><D/></Show>"},
      {"junk after the root", "<One><x/></One><Two/>"},
      {"other encoding declared", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>"},
      {"no element", "# Report\n\n- line\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    core::Result<Tree> tree = Parse(c.doc);
    const std::string wantInventory =
        tree ? shown(DocumentInventory{std::string(tree->Root().Name()), Inventory(tree->Root())})
             : "error: " + tree.error().Message();
    // Without a root element the error does not depend on the path, so a single arbitrary path is
    // enough.
    std::vector<std::string> paths = tree ? pathsOf(tree->Root()) : std::vector<std::string>{"r"};
    // expat scans a token that is still incomplete again on every call, so large documents go in
    // large pieces.
    const std::vector<size_t> pieces =
        c.doc.size() < 100000 ? std::vector<size_t>{0, 7} : std::vector<size_t>{0, 1 << 16};
    for (size_t piece : pieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      InventoryReader inv;
      feed(inv, c.doc, piece);
      EXPECT_EQ(shown(inv.Finish()), wantInventory);
      for (const std::string& path : paths) {
        PathReader reader(path);
        feed(reader, c.doc, piece);
        core::Result<Tree> sub = reader.Finish();
        // RootFound tells an empty document from a path that leads nowhere: it must be true
        // whenever a tree exists, even if this path fails.
        EXPECT_EQ(reader.RootFound(), tree.has_value()) << path;
        const std::string want =
            tree ? shown(Path(tree->Root(), path)) : "error: " + tree.error().Message();
        EXPECT_EQ(sub ? "node " + Map(sub->Root()).dump() : "error: " + sub.error().Message(), want)
            << path;
      }
    }
  }
}

// The subtree's reader wants nothing after the subtree or after a path that leads nowhere.
TEST(PathReader, StopsOnceTheAnswerIsSettled) {
  // The first Seq is complete and the second is left open, so whatever is settled here is settled
  // by the first one alone.
  const std::string head = "<Show><Seq No='1'><Cue No='1'/></Seq><Seq No='2'>";
  PathReader found("Show.Seq");
  EXPECT_FALSE(found.Feed(head));
  // The view from Attr points into a temporary Result, which lives until the end of this full
  // expression, so it must be compared here and not stored.
  EXPECT_EQ(found.Finish()->Root().Attr("No"), "1");

  PathReader missing("Show.Seq.Part");
  // The end of the first Seq decides the failure, because Path would never try the second Seq.
  EXPECT_FALSE(missing.Feed(head));
  EXPECT_EQ(missing.Finish().error().Message(), R"("Seq" has no child "Part". Available: Cue)");

  PathReader open("Show.Seq.Part");
  EXPECT_TRUE(open.Feed("<Show><Seq><Cue/>"));  // more children may follow
}

}  // namespace
}  // namespace tessaly::xmltree
