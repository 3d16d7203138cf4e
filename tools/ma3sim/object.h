// The console's object tree: every show object (pools, sequences, cues, macros, fixtures, ...)
// is an Object with a class name, ordered properties and ordered children.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessaly::ma3sim {

// A property that names another object by its command-line address ("FixtureType 2",
// "Sequence 1"); resolved when read, so a deleted target simply reads as nothing.
struct Ref {
  std::string addr;
  bool operator==(const Ref&) const = default;
};

// A property value: absent, number, text, boolean or reference.
using Value = std::variant<std::monostate, double, std::string, bool, Ref>;

// Shortest text that reads back as the same double ("50", "2.5", "1e+06").
std::string FormatNum(double v);

// Text form of a value as the console shows it: numbers by FormatNum, booleans "Yes"/"No",
// references by their address, absent as the empty text.
std::string ValueText(const Value& v);

// Case-insensitive ASCII comparison.
bool EqualsFold(std::string_view a, std::string_view b);

// Parses a whole text as a finite decimal number; nullopt otherwise.
std::optional<double> ParseNum(std::string_view s);

class Object {
 public:
  Object(std::string cls, uint64_t id) : cls_(std::move(cls)), id_(id) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const std::string& Class() const { return cls_; }
  // Unique for the show's lifetime; never reused, so a stale handle cannot alias.
  uint64_t Id() const { return id_; }
  Object* Parent() const { return parent_; }

  // Property lookup by name, ignoring case. nullptr when absent.
  const Value* Find(std::string_view name) const;
  // Sets a property; an existing property keeps its spelling and position. A monostate
  // value removes the property.
  void Set(std::string_view name, Value v);
  const std::vector<std::pair<std::string, Value>>& Props() const { return props_; }

  // Convenience readers: the Name text (empty when absent) and the No number.
  std::string Name() const;
  std::optional<double> No() const;

  const std::vector<std::unique_ptr<Object>>& Children() const { return children_; }
  // The child at 0-based position i, or nullptr.
  Object* ChildAt(size_t i) const;
  // First child whose Name equals name ignoring case, or nullptr.
  Object* ChildNamed(std::string_view name) const;
  // First child whose No equals no, or nullptr.
  Object* ChildByNo(double no) const;
  // Appends; returns the added child.
  Object* Add(std::unique_ptr<Object> child);
  // Inserts before the first child with a greater No (children kept in No order).
  Object* AddSorted(std::unique_ptr<Object> child);
  // Inserts at 0-based position pos (clamped to the end).
  Object* Insert(size_t pos, std::unique_ptr<Object> child);
  // Detaches a child and hands it back; nullptr when child is not ours.
  std::unique_ptr<Object> Detach(const Object* child);
  // 0-based position among the parent's children; 0 for the root.
  size_t IndexInParent() const;

  // Simulated console failures for tests of callers' guards. Entries: "Get:<Prop>",
  // "Field:<field>", "Get", "Children", "GetClass", "ToAddr", "Export".
  std::set<std::string> failing;
  bool Fails(std::string_view what) const { return failing.count(std::string(what)) > 0; }

 private:
  std::string cls_;
  uint64_t id_;
  Object* parent_ = nullptr;
  std::vector<std::pair<std::string, Value>> props_;
  std::vector<std::unique_ptr<Object>> children_;
};

}  // namespace tessaly::ma3sim
