// The simulated console's show: the object tree, the patch index, the attribute table, the
// selection and the programmer. Single-threaded: the console loop owns it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "object.h"

namespace tessaly::ma3sim {

// Data version written into XML exports, as in the plugin descriptor.
inline constexpr const char* kDataVersion = "2.4.2.2";

// A plugin in the show's Plugins pool: the copy of its Lua component taken when it was
// imported from the library.
struct ImportedPlugin {
  std::string fileName;  // the Lua chunk's name, e.g. "Tessaly.lua"
  std::string text;
};

class Show {
 public:
  // An empty show: Root > DataPool 1 (Sequences, Macros, PresetPools, Groups, Pages) and
  // Root > Patch (FixtureTypes, Stages), with the standard attribute table.
  Show();
  Show(const Show&) = delete;
  Show& operator=(const Show&) = delete;

  Object& Root() const { return *root_; }
  Object& DataPool() const { return *datapool_; }
  Object& Sequences() const { return *sequences_; }
  Object& Macros() const { return *macros_; }
  Object& PresetPools() const { return *presetPools_; }
  Object& Groups() const { return *groups_; }
  Object& Pages() const { return *pages_; }
  Object& Patch() const { return *patch_; }
  Object& FixtureTypes() const { return *fixtureTypes_; }
  Object& Stages() const { return *stages_; }

  // Makes this show a copy of other (objects keep their ids, so handles stay valid), for the
  // undo of Oops. Ids stay unique: the next new object gets an id neither show used.
  void CopyFrom(const Show& other);
  // Empties the show as NewShow does: no fixture types, patched fixtures, sequences, macros,
  // groups, presets, executors or plugins; Stage 1 (with its Universal fixture) and Page 1.
  void MakeEmpty(std::string newName);

  // A new registered object of the class; the caller attaches it to the tree.
  std::unique_ptr<Object> Make(std::string cls);
  // The live object with that id, or nullptr once it was destroyed.
  Object* Lookup(uint64_t id) const;
  // Detaches obj from its parent and destroys it with its subtree. Not for the fixed pools.
  void Destroy(Object* obj);

  // A stage's fixture list begins with the stage's "Universal" fixture, as on the console
  // (Patch().Stages[1].Fixtures[1]); it has no FID or CID and is no subfixture.
  static Object* AddUniversal(Show& show, Object& fixtureList);
  static bool IsUniversal(const Object& fixture);

  // Rebuilds the subfixture index from Stages > Stage > Fixtures > Fixture (call after the
  // patch changes). Subfixture indices count from 1 in patch order.
  void RebuildPatch();
  int SubfixtureCount() const { return static_cast<int>(patchIndex_.size()); }
  Object* Subfixture(int index) const;
  int IndexOfFixture(const Object* fixture) const;  // 0 when not patched
  // Subfixture indices whose FID (or CID) lies in [lo, hi], in patch order.
  std::vector<int> ByFID(double lo, double hi) const;
  std::vector<int> ByCID(double lo, double hi) const;

  // Attribute table: indices count from 0 in table order.
  const std::vector<std::string>& Attributes() const { return attributes_; }
  int AttributeIndex(std::string_view name) const;  // -1 when unknown
  int AddAttribute(std::string_view name);          // existing index or a new one
  bool HasAttribute(int sub, int attr) const;

  // Selection, in selection order, without repeats.
  const std::vector<int>& Selection() const { return selection_; }
  void SetSelection(std::vector<int> sel);
  // The selected index after idx, or nullopt at the end or when idx is not selected.
  std::optional<int> SelectionAfter(int idx) const;
  // True after values were applied: the next selection command starts a new selection.
  bool selectionFresh = true;

  // Programmer values: subfixture index -> attribute index -> value.
  std::map<int, std::map<int, double>> programmer;

  // The page whose executors a bare executor number ("Executor 201") names.
  int currentPage = 1;
  // Number of the selected sequence (the target of "Cue n" without "Sequence n").
  int selectedSequence = 1;
  // Id of the ChangeDestination target; 0 for Root.
  uint64_t destination = 0;
  // Host calls that raise a simulated failure ("Patch", "GetProgPhaser", ...).
  std::set<std::string> failingCalls;
  std::string name = "Untitled";
  // The Plugins pool by name: what Plugin "<name>" runs.
  std::map<std::string, ImportedPlugin> plugins;

 private:
  void Unregister(Object* obj);
  std::unique_ptr<Object> CloneTree(const Object& src);

  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, Object*> registry_;
  std::unique_ptr<Object> root_;
  Object* datapool_ = nullptr;
  Object* sequences_ = nullptr;
  Object* macros_ = nullptr;
  Object* presetPools_ = nullptr;
  Object* groups_ = nullptr;
  Object* pages_ = nullptr;
  Object* patch_ = nullptr;
  Object* fixtureTypes_ = nullptr;
  Object* stages_ = nullptr;

  struct PatchEntry {
    Object* fixture;
    std::optional<double> fid;
    std::optional<double> cid;
    std::vector<bool> attrs;  // by attribute index
  };
  std::vector<PatchEntry> patchIndex_;
  std::unordered_map<const Object*, int> fixtureIndex_;
  std::vector<std::string> attributes_;

  std::vector<int> selection_;
  std::unordered_map<int, size_t> selectionPos_;
};

// Splits a fixture type's "Attributes" text ("Dimmer,Pan,Tilt") into names.
std::vector<std::string> SplitAttributes(std::string_view text);

}  // namespace tessaly::ma3sim
