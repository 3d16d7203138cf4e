/*
 * Converts property values to and from text and carries out the lookups and edits on the object
 * tree. A parent owns its children through unique_ptr while each child points back with a plain
 * parent_, so Add, Insert and Detach change both sides together. Lookups scan in order and return
 * the first match, which makes the order of children and properties significant when there are
 * duplicates.
 */
#include "object.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tessaly::ma3sim {

std::string FormatNum(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Negative zero also compares equal to 0, so it prints as "0" and not "-0".
  if (v == 0) return "0";
  char buf[64];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // res.ec needs no check.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string ValueText(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(double d) const { return FormatNum(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "Yes" : "No"; }
    std::string operator()(const Ref& r) const { return r.addr; }
  };
  return std::visit(Visitor{}, v);
}

// Works on ASCII letters only, whatever the locale; bytes of UTF-8 text pass through unchanged.
static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<double> ParseNum(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // from_chars does not accept a leading plus sign.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer test rejects trailing text such as "5x", and isfinite rejects "inf" and "nan",
  // which from_chars would accept.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// The result points into props_, so it must not be kept across a Set that adds or removes a
// property.
const Value* Object::Find(std::string_view name) const {
  for (const auto& [k, v] : props_) {
    if (EqualsFold(k, name)) return &v;
  }
  return nullptr;
}

void Object::Set(std::string_view name, Value v) {
  auto it = std::find_if(props_.begin(), props_.end(),
                         [&](const auto& p) { return EqualsFold(p.first, name); });
  // Removing an absent property does nothing. As props_ is changed only here, a stored value is
  // never monostate.
  if (std::holds_alternative<std::monostate>(v)) {
    if (it != props_.end()) props_.erase(it);
    return;
  }
  if (it != props_.end()) {
    it->second = std::move(v);
  } else {
    props_.emplace_back(std::string(name), std::move(v));
  }
}

std::string Object::Name() const {
  const Value* v = Find("Name");
  return v ? ValueText(*v) : std::string();
}

std::optional<double> Object::No() const {
  const Value* v = Find("No");
  // A No held as text does not count as a number, so such an object is not found by ChildByNo.
  if (v && std::holds_alternative<double>(*v)) return std::get<double>(*v);
  return std::nullopt;
}

Object* Object::ChildAt(size_t i) const {
  return i < children_.size() ? children_[i].get() : nullptr;
}

Object* Object::ChildNamed(std::string_view name) const {
  for (const auto& c : children_) {
    if (EqualsFold(c->Name(), name)) return c.get();
  }
  return nullptr;
}

Object* Object::ChildByNo(double no) const {
  for (const auto& c : children_) {
    auto n = c->No();
    if (n && *n == no) return c.get();
  }
  return nullptr;
}

Object* Object::Add(std::unique_ptr<Object> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Children without a number are skipped in the search, and a child without one goes to the end.
// Equal numbers keep their order of arrival: adding 2 to 1, 2, 5 gives position 2, just before the
// 5.
Object* Object::AddSorted(std::unique_ptr<Object> child) {
  auto no = child->No();
  size_t pos = children_.size();
  if (no) {
    for (size_t i = 0; i < children_.size(); ++i) {
      auto n = children_[i]->No();
      if (n && *n > *no) {
        pos = i;
        break;
      }
    }
  }
  return Insert(pos, std::move(child));
}

Object* Object::Insert(size_t pos, std::unique_ptr<Object> child) {
  child->parent_ = this;
  pos = std::min(pos, children_.size());
  auto it =
      children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(child));
  return it->get();
}

std::unique_ptr<Object> Object::Detach(const Object* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  // Ownership moves out before the erase, which would otherwise destroy the child. A caller that
  // drops the result deletes the whole subtree.
  std::unique_ptr<Object> out = std::move(*it);
  children_.erase(it);
  out->parent_ = nullptr;
  return out;
}

// A first child also gives 0, so use Parent() to tell it from the root.
size_t Object::IndexInParent() const {
  if (!parent_) return 0;
  const auto& sib = parent_->children_;
  for (size_t i = 0; i < sib.size(); ++i) {
    if (sib[i].get() == this) return i;
  }
  return 0;
}

}  // namespace tessaly::ma3sim
