// Editing commands of the console: Store, Label, Set ... Property, Delete, ChangeDestination
// and Insert.
#include <algorithm>
#include <cmath>
#include <set>

#include "console.h"

namespace tessaly::ma3sim {

namespace {

// Names match these lists without regard to case and are stored in the spelling given here. A
// property outside all lists is still accepted, as typed.
const char* const kKnownProps[] = {
    "Name",       "Command",  "Wait",           "TrigType",       "TrigTime",
    "CueFade",    "CueDelay", "CommandEnable",  "Note",           "Info",
    "Appearance", "KeyCmd",   "EncoderLeftCmd", "EncoderRightCmd"};
const char* const kNumericProps[] = {"Wait", "TrigTime", "CueFade", "CueDelay"};
const char* const kReadOnlyProps[] = {"No", "FID", "CID", "FixtureType", "Patch"};
const char* const kTrigTypes[] = {"Go", "Time", "Follow", "Sound", "BPM", "Timecode"};

// Returns the list's own spelling, so callers can both test a word and normalise it; nullptr means
// no match.
template <size_t N>
const char* FindFold(const char* const (&list)[N], std::string_view s) {
  for (const char* c : list) {
    if (EqualsFold(c, s)) return c;
  }
  return nullptr;
}

// A single whole number >= 1 from a one-item list ("5", not "5.1" or "1 Thru 3").
std::optional<int> SingleWhole(const NumList& nums) {
  if (nums.size() != 1 || nums[0].thru) return std::nullopt;
  auto d = ParseDotNum(nums[0].lo);
  if (!d || d->minor || d->major < 1) return std::nullopt;
  return d->major;
}

// FIDs as range text: "1 Thru 5 + 7".
std::string RangeText(const std::vector<double>& fids) {
  // Joins runs of whole numbers that rise by one and keeps the order given: 1, 2, 3, 7 gives "1
  // Thru 3 + 7", and 3, 1, 2 gives "3 + 1 Thru 2". Fractional ids are listed singly. GroupFixtures
  // reads this text back.
  std::string out;
  size_t i = 0;
  while (i < fids.size()) {
    size_t j = i;
    while (j + 1 < fids.size() && fids[j + 1] == fids[j] + 1 && std::floor(fids[j]) == fids[j]) {
      ++j;
    }
    if (!out.empty()) out += " + ";
    out += FormatNum(fids[i]);
    if (j > i) out += " Thru " + FormatNum(fids[j]);
    i = j + 1;
  }
  return out;
}

bool IsOption(const Token& t) { return !t.quoted && !t.text.empty() && t.text[0] == '/'; }

}  // namespace

// The order is address, optional one-token name, then options. A cue goes to StoreCue; sequences,
// macros, groups and presets are found or created in their pool here. The address and options are
// checked before anything is created, so a refused Store leaves the show as it was.
Feedback Console::Store(std::string_view raw, const Tokens& t) {
  size_t pos = 1;
  auto addr = ParseAddress(t, pos);
  if (!addr) return Feedback::Err(addr.error());
  if (addr->empty()) return Illegal(raw);
  std::optional<std::string> name;
  if (pos < t.size() && !IsOption(t[pos])) name = t[pos++].text;
  StoreMode mode = StoreMode::Ask;
  for (; pos < t.size(); ++pos) {
    if (!IsOption(t[pos])) return Illegal(raw);
    std::string_view opt = std::string_view(t[pos].text).substr(1);
    // /Overwrite and /Merge may be shortened down to their first letter.
    auto abbreviates = [&opt](std::string_view full) {
      return !opt.empty() && opt.size() <= full.size() &&
             EqualsFold(opt, full.substr(0, opt.size()));
    };
    StoreMode m;
    if (abbreviates("Overwrite")) {
      m = StoreMode::Overwrite;
    } else if (abbreviates("Merge")) {
      m = StoreMode::Merge;
    } else if (EqualsFold(opt, "Remove")) {
      m = StoreMode::Remove;
    } else if (EqualsFold(opt, "NoConfirmation") || EqualsFold(opt, "nc")) {
      // Suppresses the question; an explicit choice wins over it.
      if (mode == StoreMode::Ask) mode = StoreMode::NoConfirmation;
      continue;
    } else {
      return Feedback::Err("Illegal option " + t[pos].text);
    }
    if (mode != StoreMode::Ask && mode != StoreMode::NoConfirmation && mode != m) {
      return Feedback::Err("/Merge, /Overwrite and /Remove exclude each other");
    }
    mode = m;
  }
  // Only groups use this: an explicit /Merge keeps the fixtures already in the group, and without
  // it, /NoConfirmation included, the list is replaced by the selection.
  bool merge = mode == StoreMode::Merge;

  const Segment& last = addr->back();
  std::string what = AddressText(*addr);
  if (last.kw == Kw::Cue && addr->size() <= 2) {
    // "Store Cue 3" goes to the selected sequence, "Store Sequence 2 Cue 3" to sequence 2, which
    // need not exist yet.
    int seqNo = show_.selectedSequence;
    if (addr->size() == 2) {
      if ((*addr)[0].kw != Kw::Sequence) return Feedback::Err("Cannot store " + what);
      auto s = SingleWhole((*addr)[0].nums);
      if (!s) return Feedback::Err("Illegal sequence number in " + what);
      seqNo = *s;
    }
    if (last.nums.size() != 1 || last.nums[0].thru) {
      return Feedback::Err("Store needs one cue number: " + what);
    }
    auto cue = ParseNum(last.nums[0].lo);
    if (!cue || CueNoFromText(*cue) <= 0) {
      return Feedback::Err("Illegal cue number " + last.nums[0].lo);
    }
    return StoreCue(show_.Sequences().ChildByNo(seqNo), seqNo, CueNoFromText(*cue),
                    name ? &*name : nullptr, mode);
  }
  if (addr->size() != 1) return Feedback::Err("Cannot store " + what);
  if (mode == StoreMode::Remove) return Feedback::Err("/Remove is for cues: " + what);

  auto create = [&](Object& pool, const char* cls, double no, bool* created) -> Object* {
    *created = false;
    // An existing object is returned unchanged. A new one gets its number before AddSorted, so it
    // already has it when placed in the pool.
    if (Object* o = pool.ChildByNo(no)) return o;
    auto obj = show_.Make(cls);
    obj->Set("No", no);
    *created = true;
    return pool.AddSorted(std::move(obj));
  };
  bool created = false;
  Object* obj = nullptr;
  switch (last.kw) {
    case Kw::Sequence:
    case Kw::Macro:
    case Kw::Group: {
      auto no = SingleWhole(last.nums);
      if (!no) return Feedback::Err("Illegal number in " + what);
      Object& pool = last.kw == Kw::Sequence ? show_.Sequences()
                     : last.kw == Kw::Macro  ? show_.Macros()
                                             : show_.Groups();
      const char* cls = last.kw == Kw::Sequence ? "Sequence"
                        : last.kw == Kw::Macro  ? "Macro"
                                                : "Group";
      if (last.kw == Kw::Group) {
        // Checked before create, or a failed Store would leave an empty group behind.
        if (show_.Selection().empty()) return Feedback::Err("No fixtures selected");
        obj = create(pool, cls, *no, &created);
        std::vector<double> fids;
        // The old members come first, then the selected ones not yet listed. A group of 1 Thru 3
        // merged with a selection of 3 and 4 collects 1, 2, 3, 4 and is stored as "1 Thru 4".
        // Fixtures without a numeric FID are left out.
        if (merge && !created) {
          if (const Value* v = obj->Find("Fixtures")) {
            auto tokens = Tokenize(ValueText(*v));
            size_t p = 0;
            if (tokens) {
              if (auto nums = ParseNumList(*tokens, p)) {
                if (auto subs = FixturesOf(show_, Kw::Fixture, *nums)) {
                  for (int s : *subs) {
                    const Value* f = show_.Subfixture(s)->Find("FID");
                    if (f && std::holds_alternative<double>(*f)) {
                      fids.push_back(std::get<double>(*f));
                    }
                  }
                }
              }
            }
          }
        }
        for (int s : show_.Selection()) {
          const Value* f = show_.Subfixture(s)->Find("FID");
          if (f && std::holds_alternative<double>(*f) &&
              std::find(fids.begin(), fids.end(), std::get<double>(*f)) == fids.end()) {
            fids.push_back(std::get<double>(*f));
          }
        }
        obj->Set("Fixtures", RangeText(fids));
      } else {
        obj = create(pool, cls, *no, &created);
      }
      break;
    }
    case Kw::Preset: {
      if (last.nums.size() != 1 || last.nums[0].thru) return Feedback::Err("Cannot store " + what);
      auto d = ParseDotNum(last.nums[0].lo);
      // In "Preset 4.12", 4 is the pool and 12 the preset's number. The preset is created when
      // missing, the pool is not.
      if (!d || !d->minor || *d->minor < 1) {
        return Feedback::Err("Store needs a preset as pool.number: " + what);
      }
      Object* pool = show_.PresetPools().ChildByNo(d->major);
      if (pool == nullptr)
        return Feedback::Err("Preset pool " + std::to_string(d->major) + " does not exist");
      obj = create(*pool, "Preset", *d->minor, &created);
      break;
    }
    default:
      return Feedback::Err("Cannot store " + what);
  }
  if (name) obj->Set("Name", *name);
  return Feedback::Ok(ToAddr(show_, *obj) + (created ? " created" : " stored"));
}

// cueNo is in thousandths, as CueNoFromText gives it, and seq may be null. Then the sequence is
// created on the way, except for Remove, which needs an existing cue. The programmer is only read,
// so the same values can be stored into several cues.
Feedback Console::StoreCue(Object* seq, int seqNo, double cueNo, const std::string* name,
                           StoreMode mode) {
  Object* existing = seq ? seq->ChildByNo(cueNo) : nullptr;
  std::string target = "Sequence " + std::to_string(seqNo) + " Cue " + CueText(cueNo);
  if (mode == StoreMode::Remove) {
    // Removes the stored values of the selected fixtures from the cue.
    if (existing == nullptr) return Feedback::Err(target + " does not exist");
    if (show_.Selection().empty()) return Feedback::Err("No fixtures selected");
    std::set<std::string> selected;
    // Stored values name their fixture by address text, so the selection is turned into the same
    // text to compare.
    for (int sub : show_.Selection()) selected.insert(ToAddr(show_, *show_.Subfixture(sub)));
    std::vector<uint64_t> gone;
    for (const auto& part : existing->Children()) {
      for (const auto& v : part->Children()) {
        const Value* fx = v->Find("Fixture");
        if (v->Class() == "Value" && fx && selected.count(ValueText(*fx)) > 0) {
          gone.push_back(v->Id());
        }
      }
    }
    // Ids are collected first because destroying a child inside the loops would change the list
    // being walked.
    for (uint64_t id : gone) show_.Destroy(show_.Lookup(id));
    if (name) existing->Set("Name", *name);
    return Feedback::Ok(ToAddr(show_, *existing) + ": removed " + std::to_string(gone.size()) +
                        " value" + (gone.size() == 1 ? "" : "s"));
  }
  // The question arises only for an existing cue; a new one is stored without an option.
  if (existing != nullptr && mode == StoreMode::Ask) {
    return Feedback::Err(ToAddr(show_, *existing) +
                         " exists: the console asks Overwrite, Merge, Remove, Release, Create "
                         "Second Cue or Cancel; nothing stored (give /Merge, /Overwrite or "
                         "/Remove)");
  }
  bool overwrite = mode == StoreMode::Overwrite;
  if (seq == nullptr) {
    auto obj = show_.Make("Sequence");
    obj->Set("No", static_cast<double>(seqNo));
    seq = show_.Sequences().AddSorted(std::move(obj));
  }
  Object* cue = seq->ChildByNo(cueNo);
  bool created = cue == nullptr;
  if (created) {
    auto obj = show_.Make("Cue");
    if (name) obj->Set("Name", *name);
    obj->Set("No", cueNo);
    obj->Set("TrigType", std::string("Go"));
    obj->Set("TrigTime", 0.0);
    obj->Set("CueFade", 0.0);
    obj->Set("CueDelay", 0.0);
    cue = seq->AddSorted(std::move(obj));
  } else if (name) {
    cue->Set("Name", *name);
  }
  // Values and the cue command live in the first part, so it is added when missing.
  Object* part = cue->ChildAt(0);
  if (part == nullptr) {
    auto obj = show_.Make("Part");
    obj->Set("No", 0.0);
    part = cue->Add(std::move(obj));
  }
  // Overwrite empties this part of its values before the programmer goes in; the part's command
  // and the cue's other properties stay.
  if (overwrite) {
    std::vector<Object*> old;
    for (const auto& c : part->Children()) {
      if (c->Class() == "Value") old.push_back(c.get());
    }
    for (Object* o : old) show_.Destroy(o);
  }
  int stored = 0;
  for (const auto& [sub, attrs] : show_.programmer) {
    Object* fixture = show_.Subfixture(sub);
    if (fixture == nullptr) continue;
    std::string fx = ToAddr(show_, *fixture);
    for (const auto& [attr, value] : attrs) {
      const std::string& aname = show_.Attributes()[static_cast<size_t>(attr)];
      // Storing keeps one Value object per fixture and attribute. If Fixture 1 Dimmer is stored as
      // 50 and the programmer holds 80, that object is found and set to 80; a pair not found gets
      // a new one. Both cases count as stored.
      Object* slot = nullptr;
      for (const auto& c : part->Children()) {
        if (c->Class() == "Value" && c->Find("Fixture") && ValueText(*c->Find("Fixture")) == fx &&
            c->Find("Attribute") && ValueText(*c->Find("Attribute")) == aname) {
          slot = c.get();
          break;
        }
      }
      if (slot == nullptr) {
        auto obj = show_.Make("Value");
        obj->Set("Fixture", fx);
        obj->Set("Attribute", aname);
        slot = part->Add(std::move(obj));
      }
      slot->Set("Value", value);
      ++stored;
    }
  }
  std::string how = created ? "created" : (overwrite ? "overwritten" : "merged");
  return Feedback::Ok(ToAddr(show_, *cue) + " " + how + ", " + std::to_string(stored) + " value" +
                      (stored == 1 ? "" : "s"));
}

// The mark is an offset into raw, the current command, and Execute adds the command's own position
// in the line. It is set only when more tokens follow the quoted value.
std::string Console::ValueAt(std::string_view raw, const Tokens& t, size_t i) {
  if (i < t.size() && t[i].quoted) {
    if (i + 1 < t.size()) cutAt_ = t[i + 1].begin;
    return t[i].text;
  }
  return RestOfLine(raw, t, i);
}

Feedback Console::Label(std::string_view raw, const Tokens& t) {
  size_t pos = 1;
  auto addr = ParseAddress(t, pos);
  if (!addr) return Feedback::Err(addr.error());
  if (addr->empty() || pos >= t.size()) return Illegal(raw);
  auto objs = Resolve(show_, *addr);
  if (!objs) return Feedback::Err(objs.error());
  if (objs->empty()) return Feedback::Err(AddressText(*addr) + " does not exist");
  // Taken after the address has resolved, so a failed Label leaves no cut mark, which Changing
  // would otherwise count as a change.
  std::string name = ValueAt(raw, t, pos);
  for (Object* o : *objs) o->Set("Name", name);
  return Feedback::Ok(std::to_string(objs->size()) + " labelled" +
                      (cutAt_ ? " \"" + name + "\"" : std::string()));
}

// Everything is checked before the first object is written, so an error leaves all of them
// untouched. The Property keyword may be omitted, and one line can set the same value on several
// objects.
Feedback Console::SetProperty(std::string_view raw, const Tokens& t) {
  size_t pos = 1;
  auto addr = ParseAddress(t, pos);
  if (!addr) return Feedback::Err(addr.error());
  if (addr->empty()) return Illegal(raw);
  if (pos < t.size() && KeywordOf(t[pos]) == Kw::Property) ++pos;
  if (pos + 1 >= t.size()) return Illegal(raw);
  std::string prop = t[pos].text;
  std::string text = ValueAt(raw, t, pos + 1);
  std::optional<size_t> cutAt = cutAt_;
  // With the mark still set, a failure further down would gain an undo entry in Changing and be
  // reported as a cut value by Execute.
  cutAt_.reset();  // set again below once the value is stored
  if (const char* ro = FindFold(kReadOnlyProps, prop)) {
    return Feedback::Err("Property " + std::string(ro) + " cannot be set");
  }
  // Done before the comparisons below, which are exact: "trigtype" has to become TrigType to be
  // recognised.
  if (const char* known = FindFold(kKnownProps, prop)) prop = known;
  Value value = text;
  if (prop == "TrigType") {
    const char* trig = FindFold(kTrigTypes, text);
    if (trig == nullptr) return Feedback::Err("Illegal TrigType \"" + text + "\"");
    value = std::string(trig);
  } else if (FindFold(kNumericProps, prop)) {
    if (auto n = ParseNum(text)) value = *n;
  }
  auto objs = Resolve(show_, *addr);
  if (!objs) return Feedback::Err(objs.error());
  if (objs->empty()) return Feedback::Err(AddressText(*addr) + " does not exist");
  for (Object* o : *objs) {
    Object* target = o;
    if (o->Class() == "Cue" && prop == "Command") {
      // A cue's command lives in its first part.
      target = o->ChildAt(0);
      if (target == nullptr) {
        auto part = show_.Make("Part");
        part->Set("No", 0.0);
        target = o->Add(std::move(part));
      }
    }
    target->Set(prop, value);
  }
  cutAt_ = cutAt;
  return Feedback::Ok(prop + " set on " + std::to_string(objs->size()) + " object" +
                      (objs->size() == 1 ? "" : "s") +
                      (cutAt ? " to \"" + ValueText(value) + "\"" : std::string()));
}

// All matches are tested before the first is destroyed, so one object that cannot be deleted stops
// the whole command.
Feedback Console::Delete(std::string_view raw, const Tokens& t) {
  size_t pos = 1;
  auto addr = ParseAddress(t, pos);
  if (!addr) return Feedback::Err(addr.error());
  if (addr->empty()) return Illegal(raw);
  for (; pos < t.size(); ++pos) {
    if (!IsOption(t[pos])) return Illegal(raw);
  }
  auto objs = Resolve(show_, *addr);
  if (!objs) return Feedback::Err(objs.error());
  if (objs->empty()) return Feedback::Err(AddressText(*addr) + " does not exist");
  static const char* const kDeletable[] = {"Sequence",  "Cue",   "Part",   "Macro",
                                           "MacroLine", "Group", "Preset", "PresetPool"};
  for (Object* o : *objs) {
    if (!FindFold(kDeletable, o->Class())) {
      return Feedback::Err("Cannot delete " + ToAddr(show_, *o));
    }
  }
  // Ids stay usable when an earlier Destroy has already removed an object later in the list, where
  // a pointer would dangle.
  std::vector<uint64_t> ids;
  for (Object* o : *objs) ids.push_back(o->Id());
  for (uint64_t id : ids) show_.Destroy(show_.Lookup(id));  // Lookup: nullptr when gone
  return Feedback::Ok(std::to_string(ids.size()) + " deleted");
}

Feedback Console::ChangeDestination(std::string_view raw, const Tokens& t) {
  if (t.size() == 2 && !t[1].quoted && (t[1].text == "/" || KeywordOf(t[1]) == Kw::Root)) {
    show_.destination = 0;
    return Feedback::Ok("destination Root");
  }
  if (t.size() == 2 && !t[1].quoted && t[1].text == "..") {
    Object* cur = show_.Lookup(show_.destination);
    Object* up = cur ? cur->Parent() : nullptr;
    // A pool is no destination for "..": when the parent sits directly under Root or DataPool, the
    // step goes to Root, stored as 0. A destination that has been deleted also leads to Root. The
    // null test has to come first, since later ones use up.
    bool top = up == nullptr || up == &show_.Root() || up == &show_.DataPool() ||
               up->Parent() == &show_.DataPool() || up->Parent() == &show_.Root();
    show_.destination = top ? 0 : up->Id();
    return Feedback::Ok(show_.destination == 0 ? "destination Root"
                                               : "destination " + ToAddr(show_, *up));
  }
  size_t pos = 1;
  auto addr = ParseAddress(t, pos);
  if (!addr) return Feedback::Err(addr.error());
  if (addr->empty() || pos != t.size()) return Illegal(raw);
  auto objs = Resolve(show_, *addr);
  if (!objs) return Feedback::Err(objs.error());
  if (objs->size() != 1) {
    return Feedback::Err(AddressText(*addr) +
                         (objs->empty() ? " does not exist" : " names more than one object"));
  }
  show_.destination = (*objs)[0]->Id();
  return Feedback::Ok("destination " + ToAddr(show_, *(*objs)[0]));
}

// Adds an empty line to the macro chosen by ChangeDestination. RunMacro skips it until Set has
// given it a Command. The destination is looked up by id, so one deleted in the meantime gives an
// error.
Feedback Console::Insert(std::string_view raw, const Tokens& t) {
  if (t.size() != 1) return Illegal(raw);
  Object* dest = show_.Lookup(show_.destination);
  if (dest == nullptr) return Feedback::Err("Insert needs a destination (ChangeDestination)");
  if (dest->Class() != "Macro") return Feedback::Err("Cannot insert into " + ToAddr(show_, *dest));
  Object* line = dest->Add(show_.Make("MacroLine"));
  return Feedback::Ok(ToAddr(show_, *line) + " created");
}

// The copy is taken before the change and is dropped on failure, not copied back, so a command has
// to make its checks before it writes. Successful changes are kept with their text for Oops, up to
// 20; the next one pushes out the oldest.
Feedback Console::Changing(std::string_view raw, const std::function<Feedback()>& change) {
  constexpr size_t kUndoDepth = 20;
  auto before = std::make_unique<Show>();
  before->CopyFrom(show_);
  Feedback fb = change();
  // A failing command changes nothing, except one whose quoted value was cut (it was set).
  if (fb.ok || cutAt_) {
    std::string line(raw);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
    undo_.push_back({std::move(line), std::move(before)});
    if (undo_.size() > kUndoDepth) undo_.erase(undo_.begin());
  }
  return fb;
}

// The entry is removed and nothing is added in its place, so each further Oops goes one change
// back and there is no redo. Since a macro's lines go through Changing one by one, undoing a macro
// takes one Oops for each change it made.
Feedback Console::Oops(std::string_view raw, const Tokens& t) {
  if (t.size() != 1) return Illegal(raw);
  if (undo_.empty()) return Feedback::Err("Oops: nothing to undo");
  Undo last = std::move(undo_.back());
  undo_.pop_back();
  show_.CopyFrom(*last.before);
  return Feedback::Ok("undid " + last.line);
}

// The undo list belongs to the console, not the show, so it outlives the new show and Oops can
// bring the old one back.
Feedback Console::NewShow(std::string_view raw, const Tokens& t) {
  std::string name = "New Show";
  size_t pos = 1;
  if (pos < t.size() && !IsOption(t[pos])) name = t[pos++].text;
  for (; pos < t.size(); ++pos) {
    if (!IsOption(t[pos])) return Illegal(raw);
  }
  show_.MakeEmpty(name);
  return Feedback::Ok("new show \"" + name + "\"");
}

// The plugin name is one token, so a name with spaces has to be quoted. The hook's answer is
// returned as it is, and if it is an error, Changing records nothing.
Feedback Console::Import(std::string_view raw, const Tokens& t) {
  // Import Plugin "<name>": the library's plugin of that name into the Plugins pool.
  if (t.size() != 3 || KeywordOf(t[1]) != Kw::Plugin) return Illegal(raw);
  if (!hooks_.importPlugin) return Feedback::Err("Plugins are not available");
  return hooks_.importPlugin(t[2].text);
}

}  // namespace tessaly::ma3sim
