/*
 * Keeps a show as a tree of objects under root_, with a registry that finds them by id and flat
 * indexes built from the patch. The pool pointers set up in the constructor point into that tree
 * and do not own anything. Fixtures are addressed by subfixture numbers, which count from 1 in
 * patch order and which the selection and the programmer use too. Those numbers come from
 * RebuildPatch, so it has to run after fixtures, their ids or their types change and before the
 * lookups are used again.
 */
#include "show.h"

#include <algorithm>

namespace tessaly::ma3sim {

namespace {

// A name's position here is its attribute index, so Dimmer is 0 and Pan is 1. AddAttribute
// continues after the last one.
const char* const kStandardAttributes[] = {
    "Dimmer", "Pan",       "Tilt",   "ColorRGB_R", "ColorRGB_G", "ColorRGB_B", "ColorRGB_W",
    "Gobo1",  "Gobo1_Pos", "Focus1", "Zoom",       "Iris",       "Shutter1",   "Prism1",
};

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Empty pieces are dropped: "Dimmer, ,Pan" gives Dimmer and Pan. The loop runs while start <=
// size, so a trailing comma leads to one more pass, whose empty piece is dropped as well.
std::vector<std::string> SplitAttributes(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = Trim(text.substr(start, comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    start = comma + 1;
  }
  return out;
}

Show::Show() {
  root_ = Make("Root");
  root_->Set("Name", std::string("Root"));
  auto add = [this](Object& parent, const char* cls, const char* name) {
    auto obj = Make(cls);
    obj->Set("Name", std::string(name));
    return parent.Add(std::move(obj));
  };
  datapool_ = add(*root_, "DataPool", "Default");
  datapool_->Set("No", 1.0);
  sequences_ = add(*datapool_, "Sequences", "Sequences");
  macros_ = add(*datapool_, "Macros", "Macros");
  presetPools_ = add(*datapool_, "PresetPools", "PresetPools");
  groups_ = add(*datapool_, "Groups", "Groups");
  pages_ = add(*datapool_, "Pages", "Pages");
  patch_ = add(*root_, "Patch", "Patch");
  fixtureTypes_ = add(*patch_, "FixtureTypes", "FixtureTypes");
  stages_ = add(*patch_, "Stages", "Stages");
  for (const char* a : kStandardAttributes) attributes_.emplace_back(a);
}

// The copies keep the ids of their originals and are entered in this show's registry. CopyFrom
// depends on both to find its pools again.
std::unique_ptr<Object> Show::CloneTree(const Object& src) {
  auto obj = std::make_unique<Object>(src.Class(), src.Id());
  registry_[obj->Id()] = obj.get();
  for (const auto& [key, value] : src.Props()) obj->Set(key, value);
  obj->failing = src.failing;
  for (const auto& c : src.Children()) obj->Add(CloneTree(*c));
  return obj;
}

void Show::CopyFrom(const Show& other) {
  // Must come before CloneTree, which fills the registry as it copies. Clearing it later would
  // lose the new entries, and not clearing it would leave pointers into the old tree.
  registry_.clear();
  root_ = CloneTree(*other.root_);
  // Taking the larger counter keeps new objects from getting an id that either show has already
  // given out.
  nextId_ = std::max(nextId_, other.nextId_);
  // The ids are the same in both trees, so looking up the other show's id yields this show's copy.
  datapool_ = Lookup(other.datapool_->Id());
  sequences_ = Lookup(other.sequences_->Id());
  macros_ = Lookup(other.macros_->Id());
  presetPools_ = Lookup(other.presetPools_->Id());
  groups_ = Lookup(other.groups_->Id());
  pages_ = Lookup(other.pages_->Id());
  patch_ = Lookup(other.patch_->Id());
  fixtureTypes_ = Lookup(other.fixtureTypes_->Id());
  stages_ = Lookup(other.stages_->Id());
  attributes_ = other.attributes_;
  selection_ = other.selection_;
  selectionPos_ = other.selectionPos_;
  selectionFresh = other.selectionFresh;
  programmer = other.programmer;
  selectedSequence = other.selectedSequence;
  currentPage = other.currentPage;
  destination = other.destination;
  failingCalls = other.failingCalls;
  name = other.name;
  plugins = other.plugins;
  // Comes last: the patch indexes still point at fixtures of the old tree, and the rebuild needs
  // the copied stages, attributes and selection.
  RebuildPatch();
}

// Empties the pools but keeps the pool objects, so the member pointers stay valid. The result has
// one stage, whose fixture list holds just the Universal fixture, and one page. nextId_ goes on
// counting, so ids of destroyed objects are not used again.
void Show::MakeEmpty(std::string newName) {
  for (Object* pool :
       {sequences_, macros_, presetPools_, groups_, pages_, fixtureTypes_, stages_}) {
    while (!pool->Children().empty()) Destroy(pool->ChildAt(pool->Children().size() - 1));
  }
  auto stage = Make("Stage");
  stage->Set("Name", std::string("Stage 1"));
  stage->Set("No", 1.0);
  Object* s = stages_->Add(std::move(stage));
  auto list = Make("Fixtures");
  list->Set("Name", std::string("Fixtures"));
  AddUniversal(*this, *s->Add(std::move(list)));
  auto page = Make("Page");
  page->Set("Name", std::string("Page 1"));
  page->Set("No", 1.0);
  pages_->Add(std::move(page));
  SetSelection({});
  selectionFresh = true;
  programmer.clear();
  selectedSequence = 1;
  currentPage = 1;
  destination = 0;
  plugins.clear();
  name = std::move(newName);
  RebuildPatch();
}

// The object is registered before it has a parent. Its entry is a plain pointer, so an attached
// object should be removed through Destroy, which clears the entry first.
std::unique_ptr<Object> Show::Make(std::string cls) {
  auto obj = std::make_unique<Object>(std::move(cls), nextId_++);
  registry_[obj->Id()] = obj.get();
  return obj;
}

// An id whose object has been destroyed gives nullptr, so code can keep an id where a pointer
// would dangle.
Object* Show::Lookup(uint64_t id) const {
  auto it = registry_.find(id);
  return it == registry_.end() ? nullptr : it->second;
}

void Show::Unregister(Object* obj) {
  registry_.erase(obj->Id());
  // As the function calls itself for the children, destination is also reset when it lies deep
  // inside the removed subtree.
  if (destination == obj->Id()) destination = 0;
  for (const auto& c : obj->Children()) Unregister(c.get());
}

void Show::Destroy(Object* obj) {
  // An object without a parent, such as the root, is left alone.
  if (obj == nullptr || obj->Parent() == nullptr) return;
  // Has to precede Detach, because it walks the subtree that Detach's result then destroys. The
  // patch indexes are not touched, so after removing fixtures the caller must run RebuildPatch.
  Unregister(obj);
  obj->Parent()->Detach(obj);  // the returned owner destroys the subtree here
}

// The fixture goes in at index 0 and gets neither FID nor CID; IsUniversal recognises it by
// exactly these traits and its name.
Object* Show::AddUniversal(Show& show, Object& fixtureList) {
  auto fx = show.Make("Fixture");
  fx->Set("Name", std::string("Universal"));
  return fixtureList.Insert(0, std::move(fx));
}

bool Show::IsUniversal(const Object& fixture) {
  // The position is checked last: finding it walks the parent's children.
  return fixture.Class() == "Fixture" && fixture.Find("FID") == nullptr &&
         fixture.Find("CID") == nullptr && fixture.Name() == "Universal" &&
         fixture.IndexInParent() == 0;
}

// Numbers the fixtures of the stages in order, leaving out the Universal one, and notes each one's
// ids and attributes. Then it drops selection and programmer entries whose number is now past the
// end.
void Show::RebuildPatch() {
  patchIndex_.clear();
  fixtureIndex_.clear();
  for (const auto& stage : stages_->Children()) {
    Object* list = stage->ChildNamed("Fixtures");
    if (list == nullptr) continue;
    for (const auto& fx : list->Children()) {
      if (IsUniversal(*fx)) continue;
      PatchEntry e{fx.get(), std::nullopt, std::nullopt, std::vector<bool>(attributes_.size())};
      // An FID counts if it is stored as a number, while a CID is parsed from its text form.
      if (const Value* v = fx->Find("FID"); v && std::holds_alternative<double>(*v)) {
        e.fid = std::get<double>(*v);
      }
      if (const Value* v = fx->Find("CID")) e.cid = ParseNum(ValueText(*v));
      if (const Value* t = fx->Find("FixtureType"); t && std::holds_alternative<Ref>(*t)) {
        // "FixtureType <no>"
        const std::string& addr = std::get<Ref>(*t).addr;
        // For "FixtureType 3" the space is at 11 and the number is parsed from 12 on. With no
        // space, npos + 1 wraps to 0 and the whole text is parsed.
        auto no = ParseNum(std::string_view(addr).substr(addr.find(' ') + 1));
        Object* type = no ? fixtureTypes_->ChildByNo(*no) : nullptr;
        if (type != nullptr) {
          for (const auto& a :
               SplitAttributes(type->Find("Attributes") ? ValueText(*type->Find("Attributes"))
                                                        : std::string())) {
            int idx = AttributeIndex(a);
            // Names that are not in attributes_ have index -1 and are skipped, so an attribute
            // must be added before the rebuild to be noted for a fixture.
            if (idx >= 0) e.attrs[static_cast<size_t>(idx)] = true;
          }
        }
      }
      // Taken before the push_back, so the first fixture gets 0 + 1 = 1.
      fixtureIndex_[fx.get()] = static_cast<int>(patchIndex_.size()) + 1;
      patchIndex_.push_back(std::move(e));
    }
  }
  std::vector<int> kept;
  for (int s : selection_) {
    if (s >= 1 && s <= SubfixtureCount()) kept.push_back(s);
  }
  // Going through SetSelection keeps selectionPos_ in step with the shortened list.
  SetSelection(std::move(kept));
  std::erase_if(programmer, [this](const auto& p) { return p.first > SubfixtureCount(); });
}

Object* Show::Subfixture(int index) const {
  if (index < 1 || index > SubfixtureCount()) return nullptr;
  return patchIndex_[static_cast<size_t>(index - 1)].fixture;
}

// Returns 0, which is no valid subfixture number, for fixtures not in the patch index, the
// Universal one included.
int Show::IndexOfFixture(const Object* fixture) const {
  auto it = fixtureIndex_.find(fixture);
  return it == fixtureIndex_.end() ? 0 : it->second;
}

// Both bounds are included and the result is ordered by FID, not by patch position. With FIDs 5,
// 2, 3 in patch order, the range 2 to 5 gives subfixtures 2, 3, 1. Equal FIDs keep patch order,
// and lo above hi gives an empty list.
std::vector<int> Show::ByFID(double lo, double hi) const {
  std::vector<std::pair<double, int>> found;
  for (size_t i = 0; i < patchIndex_.size(); ++i) {
    const auto& f = patchIndex_[i].fid;
    if (f && *f >= lo && *f <= hi) found.emplace_back(*f, static_cast<int>(i) + 1);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> out;
  for (const auto& [f, i] : found) out.push_back(i);
  return out;
}

// Works like ByFID, with the CID as range and sort key; fixtures without a CID are left out.
std::vector<int> Show::ByCID(double lo, double hi) const {
  std::vector<std::pair<double, int>> found;
  for (size_t i = 0; i < patchIndex_.size(); ++i) {
    const auto& c = patchIndex_[i].cid;
    if (c && *c >= lo && *c <= hi) found.emplace_back(*c, static_cast<int>(i) + 1);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> out;
  for (const auto& [c, i] : found) out.push_back(i);
  return out;
}

int Show::AttributeIndex(std::string_view name) const {
  for (size_t i = 0; i < attributes_.size(); ++i) {
    if (EqualsFold(attributes_[i], name)) return static_cast<int>(i);
  }
  return -1;
}

int Show::AddAttribute(std::string_view name) {
  int idx = AttributeIndex(name);
  if (idx >= 0) return idx;
  attributes_.emplace_back(name);
  // The new flag is false for fixtures already patched, even if their type lists the name, until
  // RebuildPatch runs.
  for (auto& e : patchIndex_) e.attrs.resize(attributes_.size());
  return static_cast<int>(attributes_.size()) - 1;
}

bool Show::HasAttribute(int sub, int attr) const {
  if (sub < 1 || sub > SubfixtureCount() || attr < 0) return false;
  const auto& attrs = patchIndex_[static_cast<size_t>(sub - 1)].attrs;
  return static_cast<size_t>(attr) < attrs.size() && attrs[static_cast<size_t>(attr)];
}

// Keeps the first of repeated numbers: {3, 1, 3} becomes {3, 1} with positions 0 and 1. The
// numbers are not checked against the patch here.
void Show::SetSelection(std::vector<int> sel) {
  selection_.clear();
  selectionPos_.clear();
  for (int s : sel) {
    if (selectionPos_.emplace(s, selection_.size()).second) selection_.push_back(s);
  }
}

// With {3, 1} selected, 3 is followed by 1. The last number, or one that is not selected, gives
// nullopt.
std::optional<int> Show::SelectionAfter(int idx) const {
  auto it = selectionPos_.find(idx);
  if (it == selectionPos_.end() || it->second + 1 >= selection_.size()) return std::nullopt;
  return selection_[it->second + 1];
}

}  // namespace tessaly::ma3sim
