/*
 * Runs command lines against a show and answers each with a Feedback. A line is split at
 * semicolons, its parts are tokenized in turn, and the first keyword picks a handler, which parses
 * its tokens before it changes the show. Selection, programmer values and executor state live in
 * the Show, so one command prepares the next. Macro lines and cue commands re-enter through
 * RunNested and Execute under the same rules, up to a nesting limit. Edits such as Store and
 * Delete go through Changing, which keeps a copy for Oops.
 */
#include "console.h"

#include <algorithm>
#include <unordered_set>

namespace tessaly::ma3sim {

namespace {

constexpr int kMaxDepth = 8;

// Splits at ';' outside double quotes.
std::vector<std::string_view> SplitCommands(std::string_view line) {
  // The views point into line, so Execute can compute where a part starts. Empty parts are kept:
  // "a;;b" gives three, and Execute skips the blank one.
  std::vector<std::string_view> out;
  bool inQuote = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') inQuote = !inQuote;
    if (line[i] == ';' && !inQuote) {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(line.substr(start));
  return out;
}

bool Truthy(const Value* v) {
  if (v == nullptr) return false;
  if (const bool* b = std::get_if<bool>(v)) return *b;
  if (const double* d = std::get_if<double>(v)) return *d != 0;
  std::string s = ValueText(*v);
  return EqualsFold(s, "yes") || EqualsFold(s, "on") || EqualsFold(s, "true") || s == "1";
}

}  // namespace

std::string Feedback::Text() const {
  if (!ok) return "Error: " + text;
  return text.empty() ? "ok" : "ok (" + text + ")";
}

// The tokens must come from this same raw text, since begin is a byte offset into it. Inner quotes
// survive: the tail "say "hi" now" becomes say "hi" now. An index past the last token gives an
// empty string.
std::string RestOfLine(std::string_view raw, const std::vector<Token>& t, size_t i) {
  if (i >= t.size()) return {};
  std::string_view rest = raw.substr(t[i].begin);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r' ||
                           rest.back() == '\n')) {
    rest.remove_suffix(1);
  }
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
    rest = rest.substr(1, rest.size() - 2);
  }
  return std::string(rest);
}

// Nothing is clamped here, so 150% gives 150. ExecutorLine limits the result to 0..100, and
// ApplyValue does so for Dimmer alone. Text that is no number gives nullopt.
std::optional<double> ParseLevel(const Token& t) {
  Kw kw = KeywordOf(t);
  if (kw == Kw::Full) return 100.0;
  if (kw == Kw::Off || kw == Kw::Zero) return 0.0;
  std::string_view s = t.text;
  if (!s.empty() && s.back() == '%') s.remove_suffix(1);
  return ParseNum(s);
}

Feedback Console::Illegal(std::string_view raw) const {
  std::string_view s = raw;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return Feedback::Err("Illegal command \"" + std::string(s) + "\"");
}

// Commands before a failing one stay executed, as there is no rollback across the line. Blank
// parts are skipped, so a trailing ';' is allowed, but a line of nothing else is an error.
Feedback Console::Execute(std::string_view line) {
  Feedback last = Feedback::Ok();
  bool any = false;
  for (std::string_view part : SplitCommands(line)) {
    auto tokens = Tokenize(part);
    if (!tokens) return Feedback::Err(tokens.error());
    if (tokens->empty()) continue;
    any = true;
    // A mark left over from an earlier command would stop the line after this one. A nested
    // Execute clears its own mark before it returns.
    cutAt_.reset();
    last = ExecuteOne(part, *tokens);
    if (cutAt_) {
      // A quoted value ended at an inner quote: what follows it is reported, never run.
      size_t from = static_cast<size_t>(part.data() - line.data()) + *cutAt_;
      std::string_view rest = line.substr(from);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r' ||
                               rest.back() == '\n')) {
        rest.remove_suffix(1);
      }
      cutAt_.reset();
      return Feedback::Err(
          last.text +
          "; the quoted value ends at the inner quote, not executed: " + std::string(rest));
    }
    if (!last.ok) return last;
  }
  if (!any) return Feedback::Err("Empty command");
  return last;
}

// The commands wrapped in Changing can leave an undo entry; selection, playback and
// ChangeDestination leave none. Raw must be the text the tokens were made from, because handlers
// slice it by token offsets.
Feedback Console::ExecuteOne(std::string_view raw, const Tokens& t) {
  Kw kw = KeywordOf(t[0]);
  switch (kw) {
    case Kw::Fixture:
    case Kw::Channel:
    case Kw::Group:
    case Kw::Plus:
    case Kw::Minus:
    case Kw::At:
    case Kw::Attribute:
      return Programmer(raw, t);
    case Kw::Clear:
    case Kw::ClearAll:
    case Kw::ClearSelection:
    case Kw::ClearActive:
      if (t.size() != 1) return Illegal(raw);
      return Clear(kw);
    case Kw::GoPlus:
    case Kw::GoMinus:
    case Kw::Off:
      return Playback(raw, t);
    case Kw::Goto:
      return GotoCue(raw, t);
    case Kw::Executor:
      return ExecutorLine(raw, t);
    case Kw::Page:
      if (t.size() == 2) {
        // "Page <n>" makes page n the current page.
        auto d = ParseDotNum(t[1].text);
        if (d && !d->minor && !t[1].quoted) {
          if (show_.Pages().ChildByNo(d->major) == nullptr) {
            return Feedback::Err("Page " + t[1].text + " does not exist");
          }
          show_.currentPage = d->major;
          return Feedback::Ok("current page " + t[1].text);
        }
      }
      return ExecutorLine(raw, t);
    case Kw::Macro: {
      size_t pos = 0;
      auto addr = ParseAddress(t, pos);
      if (!addr || pos != t.size() || addr->size() != 1) return Illegal(raw);
      auto objs = Resolve(show_, *addr);
      if (!objs) return Feedback::Err(objs.error());
      if (objs->size() != 1 || (*objs)[0]->Class() != "Macro") {
        return Feedback::Err(AddressText(*addr) + " does not exist");
      }
      return RunMacro(*(*objs)[0]);
    }
    case Kw::Select:
      return Select(raw, t);
    case Kw::Store:
      return Changing(raw, [&] { return Store(raw, t); });
    case Kw::Label:
      return Changing(raw, [&] { return Label(raw, t); });
    case Kw::Set:
      return Changing(raw, [&] { return SetProperty(raw, t); });
    case Kw::Delete:
      return Changing(raw, [&] { return Delete(raw, t); });
    case Kw::ChangeDestination:
      return ChangeDestination(raw, t);
    case Kw::Insert:
      return Changing(raw, [&] { return Insert(raw, t); });
    case Kw::NewShow:
      return Changing(raw, [&] { return NewShow(raw, t); });
    case Kw::Import:
      return Changing(raw, [&] { return Import(raw, t); });
    case Kw::Oops:
      return Oops(raw, t);
    case Kw::Plugin: {
      if (t.size() < 2 || t.size() > 3) return Illegal(raw);
      if (!hooks_.runPlugin) return Feedback::Err("Plugins are not available");
      return hooks_.runPlugin(t[1].text);
    }
    case Kw::None:
      if (!t[0].quoted && ParseNum(t[0].text)) return Programmer(raw, t);  // default: Fixture
      return Illegal(raw);
    default:
      return Illegal(raw);
  }
}

// ---------------------------------------------------------------------------------------
// Programmer

std::expected<std::vector<int>, std::string> Console::GroupFixtures(const NumList& nums) const {
  // A group keeps its fixtures as range text such as "1 Thru 3 + 7", parsed anew on each call.
  // Subfixtures come out in group order, a repeated one once, at its first place. A group whose
  // list is absent or does not parse or resolve adds nothing, so the result can be empty.
  Address addr{Segment{Kw::Group, {}, nums}};
  auto groups = Resolve(show_, addr);
  if (!groups) return std::unexpected(groups.error());
  std::vector<int> out;
  std::unordered_set<int> seen;
  for (Object* g : *groups) {
    const Value* list = g->Find("Fixtures");
    if (list == nullptr) continue;
    auto tokens = Tokenize(ValueText(*list));
    if (!tokens) continue;
    size_t pos = 0;
    auto fids = ParseNumList(*tokens, pos);
    if (!fids) continue;
    auto subs = FixturesOf(show_, Kw::Fixture, *fids);
    if (!subs) continue;
    for (int s : *subs) {
      if (seen.insert(s).second) out.push_back(s);
    }
  }
  return out;
}

// Parses an optional sign, then selection, attribute and value in that order, each optional but
// not all absent: "+ 5 At 50" adds fixture 5 and then sets the level of the whole selection. Every
// check comes before the commit at the end, so an error leaves selection and programmer as they
// were.
Feedback Console::Programmer(std::string_view raw, const Tokens& t) {
  size_t pos = 0;
  char mode = '=';  // replace (or extend an open selection), '+' add, '-' remove
  Kw first = KeywordOf(t[0]);
  if (first == Kw::Plus || first == Kw::Minus) {
    mode = first == Kw::Plus ? '+' : '-';
    ++pos;
  }
  // Selection part.
  bool hasSelection = false;
  std::vector<int> picked;
  std::string what;
  if (pos < t.size()) {
    Kw kw = KeywordOf(t[pos]);
    bool bare = kw == Kw::None && !t[pos].quoted && ParseNum(t[pos].text).has_value();
    if (kw == Kw::Fixture || kw == Kw::Channel || kw == Kw::Group || bare) {
      Kw type = bare ? Kw::Fixture : kw;
      if (!bare) ++pos;
      size_t listStart = pos;
      auto nums = ParseNumList(t, pos);
      if (!nums) return Feedback::Err(nums.error());
      if (nums->empty()) return Illegal(raw);
      what = std::string(KeywordName(type)) + " " +
             std::string(raw.substr(t[listStart].begin, t[pos - 1].end - t[listStart].begin));
      auto subs = type == Kw::Group ? GroupFixtures(*nums) : FixturesOf(show_, type, *nums);
      if (!subs) return Feedback::Err(subs.error());
      if (subs->empty()) return Feedback::Err("No fixtures found for " + what);
      picked = std::move(*subs);
      hasSelection = true;
    }
  }
  if (mode != '=' && !hasSelection) return Illegal(raw);
  // Attribute part.
  int attr = show_.AttributeIndex("Dimmer");
  bool hasAttribute = false;
  if (pos < t.size() && KeywordOf(t[pos]) == Kw::Attribute) {
    if (pos + 1 >= t.size()) return Illegal(raw);
    attr = show_.AttributeIndex(t[pos + 1].text);
    if (attr < 0) return Feedback::Err("Unknown attribute \"" + t[pos + 1].text + "\"");
    hasAttribute = true;
    pos += 2;
  }
  // Value part.
  std::optional<double> value;
  if (pos < t.size() && KeywordOf(t[pos]) == Kw::At) {
    if (pos + 1 >= t.size()) return Illegal(raw);
    value = ParseLevel(t[pos + 1]);
    if (!value) return Feedback::Err("Illegal value \"" + t[pos + 1].text + "\"");
    pos += 2;
  }
  if (pos != t.size()) return Illegal(raw);
  if (!hasSelection && !hasAttribute && !value) return Illegal(raw);

  // Commit: selection first, then values; a value that cannot apply undoes nothing because
  // it is checked before anything changes.
  std::vector<int> selection = show_.Selection();
  bool fresh = show_.selectionFresh;
  if (hasSelection) {
    if (mode == '-') {
      std::unordered_set<int> gone(picked.begin(), picked.end());
      std::erase_if(selection, [&](int s) { return gone.count(s) > 0; });
    } else {
      // The flag means the last selection is finished. "Fixture 1" then "Fixture 2" selects both;
      // "At 50" sets the flag, so "Fixture 3" then selects 3 alone. A leading + extends the old
      // selection even when the flag is set.
      if (mode == '=' && fresh) selection.clear();
      selection.insert(selection.end(), picked.begin(), picked.end());
    }
    fresh = false;
  }
  if (value) {
    if (selection.empty()) return Feedback::Err("No fixtures selected");
    int applicable = 0;
    for (int s : selection) applicable += show_.HasAttribute(s, attr) ? 1 : 0;
    if (applicable == 0) {
      return Feedback::Err("No selected fixture has attribute " + show_.Attributes()[attr]);
    }
  }
  show_.SetSelection(std::move(selection));
  show_.selectionFresh = fresh;
  if (!value) {
    if (hasSelection) {
      return Feedback::Ok(std::to_string(show_.Selection().size()) + " selected");
    }
    return Feedback::Ok();
  }
  return ApplyValue(attr, *value);
}

// Reads the selection from the show, so Programmer has to store the new one first. Only Dimmer is
// held to 0..100. The values wait in the programmer, a later one replacing an earlier one for the
// same attribute, until StoreCue copies them into a cue.
Feedback Console::ApplyValue(int attr, double value) {
  const std::string& name = show_.Attributes()[static_cast<size_t>(attr)];
  if (name == "Dimmer") value = std::clamp(value, 0.0, 100.0);
  int count = 0;
  for (int s : show_.Selection()) {
    if (!show_.HasAttribute(s, attr)) continue;
    show_.programmer[s][attr] = value;
    ++count;
  }
  show_.selectionFresh = true;
  return Feedback::Ok(name + " " + FormatNum(value) + " on " + std::to_string(count) + " fixture" +
                      (count == 1 ? "" : "s"));
}

// Plain Clear works in two steps: it first drops the selection and keeps the values, and when
// repeated with nothing selected it empties the programmer. ClearActive empties the programmer and
// leaves the selection alone.
Feedback Console::Clear(Kw kw) {
  show_.selectionFresh = true;
  if (kw == Kw::ClearAll) {
    show_.SetSelection({});
    show_.programmer.clear();
    return Feedback::Ok("cleared all");
  }
  if (kw == Kw::ClearSelection || (kw == Kw::Clear && !show_.Selection().empty())) {
    show_.SetSelection({});
    return Feedback::Ok("selection cleared");
  }
  show_.programmer.clear();
  return Feedback::Ok("programmer cleared");
}

// ---------------------------------------------------------------------------------------
// Playback

namespace {

// Resolves an executor at t[pos]: "Executor <n>" on the current page, or "Page <p>.<e>".
// Advances pos. An empty error text means there is no executor address at pos.
std::expected<Object*, std::string> ParseExecutor(const Show& show, const std::vector<Token>& t,
                                                  size_t& pos) {
  if (pos >= t.size()) return std::unexpected("");
  Kw kw = KeywordOf(t[pos]);
  if (kw != Kw::Executor && kw != Kw::Page) return std::unexpected("");
  ++pos;
  auto nums = ParseNumList(t, pos);
  if (!nums) return std::unexpected(nums.error());
  if (nums->size() != 1 || (*nums)[0].thru) return std::unexpected("");
  const std::string& no = (*nums)[0].lo;
  auto dot = ParseDotNum(no);
  std::string what = std::string(KeywordName(kw)) + " " + no;
  if (kw == Kw::Page && (!dot || !dot->minor)) {
    return std::unexpected(what +
                           " is no executor (an executor of a page is Page <page>.<executor>)");
  }
  Address addr{Segment{kw, {}, *nums}};
  auto objs = Resolve(show, addr);
  if (!objs) return std::unexpected(objs.error());
  if (kw == Kw::Executor && dot && dot->minor) {
    // A dot moves down the tree: child <minor> of the executor. Executors hold no children here.
    if (objs->empty() || objs->front()->Class() != "Exec") {
      return std::unexpected(what + " does not exist: no child " + std::to_string(*dot->minor) +
                             " in Executor " + std::to_string(dot->major) +
                             " (an executor of a page is Page <page>.<executor>)");
    }
  }
  if (objs->empty()) return std::unexpected(what + " is empty");
  return objs->front();
}

// The Object property holds the sequence's address as text, resolved on each call. The result is
// nullptr unless it leads to exactly one object and that is a Sequence.
Object* SequenceOf(const Show& show, const Object& exec) {
  const Value* ref = exec.Find("Object");
  if (ref == nullptr) return nullptr;
  auto objs = ResolveText(show, ValueText(*ref));
  if (!objs || objs->size() != 1 || (*objs)[0]->Class() != "Sequence") return nullptr;
  return objs->front();
}

std::vector<Object*> CuesOf(const Object& seq) {
  std::vector<Object*> out;
  for (const auto& c : seq.Children()) {
    if (c->Class() == "Cue") out.push_back(c.get());
  }
  return out;
}

}  // namespace

// The executor state is written before the cue command runs, so a command that says Go+ on the
// same executor steps on from this cue. If the command fails, the executor stays on the new cue
// and only the answer is an error. The answer text is built beforehand, because the command may
// delete the cue.
Feedback Console::Arrive(Object& exec, Object& seq, Object& cue) {
  exec.Set("Active", true);
  // A cue whose No is not a number (possible in a loaded show) is remembered by its text.
  auto no = cue.No();
  const Value* raw = cue.Find("No");
  Value current;
  if (no) {
    // No is in thousandths: 2500 is remembered as 2.5, and Playback converts it back with
    // CueNoFromText to compare.
    current = *no / 1000;
  } else if (raw != nullptr) {
    current = *raw;
  }
  exec.Set("CurrentCue", std::move(current));
  std::string detail = ToAddr(show_, cue);
  if (!cue.Name().empty()) detail += " \"" + cue.Name() + "\"";
  Object* part = cue.ChildAt(0);
  const Value* cmd = part ? part->Find("Command") : nullptr;
  if (cmd && !ValueText(*cmd).empty() && Truthy(seq.Find("CommandEnable"))) {
    Feedback fb = RunNested(ValueText(*cmd));
    if (!fb.ok) return Feedback::Err(detail + ": cue command failed: " + fb.text);
  }
  return Feedback::Ok(detail);
}

// An executor that is off starts at the first cue with Go+ and at the last with Go-; an active one
// moves by one and wraps at both ends. Off needs no sequence, so it returns before one is looked
// up.
Feedback Console::Playback(std::string_view raw, const Tokens& t) {
  Kw verb = KeywordOf(t[0]);
  size_t pos = 1;
  if (pos < t.size() && KeywordOf(t[pos]) == Kw::Macro && verb == Kw::GoPlus) {
    // "Go+ Macro 1" runs like "Macro 1". Only the verb token is dropped; raw stays whole because
    // token offsets count from its start.
    return ExecuteOne(raw, Tokens(t.begin() + 1, t.end()));
  }
  auto exec = ParseExecutor(show_, t, pos);
  if (!exec) return exec.error().empty() ? Illegal(raw) : Feedback::Err(exec.error());
  if (pos != t.size()) return Illegal(raw);
  Object& ex = **exec;
  std::string execAddr = ToAddr(show_, ex);
  if (verb == Kw::Off) {
    ex.Set("Active", false);
    ex.Set("CurrentCue", std::monostate{});
    return Feedback::Ok(execAddr + " off");
  }
  Object* seq = SequenceOf(show_, ex);
  if (seq == nullptr) return Feedback::Err(execAddr + " has no sequence");
  std::vector<Object*> cues = CuesOf(*seq);
  if (cues.empty()) return Feedback::Err(ToAddr(show_, *seq) + " has no cues");
  const Value* cur = ex.Find("CurrentCue");
  bool active = Truthy(ex.Find("Active")) && cur != nullptr;
  size_t idx = 0;
  if (active) {
    auto isCurrent = [&](Object* c) {
      if (const double* d = std::get_if<double>(cur)) return c->No() == CueNoFromText(*d);
      const Value* raw = c->Find("No");
      return raw != nullptr && !c->No() && ValueText(*raw) == ValueText(*cur);
    };
    auto it = std::find_if(cues.begin(), cues.end(), isCurrent);
    size_t at = it == cues.end() ? 0 : static_cast<size_t>(it - cues.begin());
    if (verb == Kw::GoPlus) {
      idx = it == cues.end() ? 0 : (at + 1) % cues.size();
    } else {
      // The size is added before subtracting because size_t cannot go below zero: from index 0 of
      // three cues, (0 + 3 - 1) % 3 = 2. A current cue that was deleted counts as index 0 here,
      // while Go+ restarts at the first.
      idx = (at + cues.size() - 1) % cues.size();
    }
  } else {
    idx = verb == Kw::GoPlus ? 0 : cues.size() - 1;
  }
  return Arrive(ex, *seq, *cues[idx]);
}

Feedback Console::GotoCue(std::string_view raw, const Tokens& t) {
  // Goto Cue <c> Executor <e>   or   Goto Executor <e> Cue <c>
  size_t pos = 1;
  std::optional<double> cue;
  Object* exec = nullptr;
  // Two rounds take the parts in either order. Each branch requires its part to be unset, so a
  // repeated one is illegal and both are set after the loop.
  for (int part = 0; part < 2; ++part) {
    if (pos >= t.size()) return Illegal(raw);
    Kw kw = KeywordOf(t[pos]);
    if (kw == Kw::Cue && !cue) {
      if (pos + 1 >= t.size()) return Illegal(raw);
      cue = ParseNum(t[pos + 1].text);
      if (!cue || t[pos + 1].quoted) return Illegal(raw);
      pos += 2;
    } else if ((kw == Kw::Executor || kw == Kw::Page) && exec == nullptr) {
      auto e = ParseExecutor(show_, t, pos);
      if (!e) return e.error().empty() ? Illegal(raw) : Feedback::Err(e.error());
      exec = *e;
    } else {
      return Illegal(raw);
    }
  }
  if (pos != t.size()) return Illegal(raw);
  Object* seq = SequenceOf(show_, *exec);
  if (seq == nullptr) return Feedback::Err(ToAddr(show_, *exec) + " has no sequence");
  Object* target = seq->ChildByNo(CueNoFromText(*cue));
  if (target == nullptr) {
    return Feedback::Err(ToAddr(show_, *seq) + " Cue " + FormatNum(*cue) + " does not exist");
  }
  return Arrive(*exec, *seq, *target);
}

// The address alone selects the executor's sequence, which Store then uses for a cue given without
// one. With At it moves the fader, for which no sequence is needed; "At 120" ends up as 100.
Feedback Console::ExecutorLine(std::string_view raw, const Tokens& t) {
  size_t pos = 0;
  auto exec = ParseExecutor(show_, t, pos);
  if (!exec) return exec.error().empty() ? Illegal(raw) : Feedback::Err(exec.error());
  if (pos == t.size()) {
    // Selecting an executor selects its sequence.
    Object* seq = SequenceOf(show_, **exec);
    if (seq == nullptr) return Feedback::Err(ToAddr(show_, **exec) + " has no sequence");
    show_.selectedSequence = static_cast<int>(seq->No().value_or(0));
    return Feedback::Ok(ToAddr(show_, *seq) + " selected");
  }
  if (KeywordOf(t[pos]) != Kw::At || pos + 2 != t.size()) return Illegal(raw);
  auto level = ParseLevel(t[pos + 1]);
  if (!level) return Feedback::Err("Illegal value \"" + t[pos + 1].text + "\"");
  double v = std::clamp(*level, 0.0, 100.0);
  (*exec)->Set("Fader", v);
  return Feedback::Ok(ToAddr(show_, **exec) + " fader " + FormatNum(v));
}

// Entry for macro lines and cue commands. The limit stops macros that call each other: depths 1 to
// 8 run, the next is refused before the hooks are called. depth_ is lowered after endNested, so
// the hook gets the line's own depth.
Feedback Console::RunNested(std::string_view line) {
  if (depth_ >= kMaxDepth) return Feedback::Err("Commands nested too deeply");
  ++depth_;
  size_t slot = hooks_.beginNested ? hooks_.beginNested() : 0;
  Feedback fb = Execute(line);
  if (hooks_.endNested) hooks_.endNested(slot, line, fb, depth_);
  --depth_;
  return fb;
}

// Works by id because a line may delete the macro; the reference is not used once id and count are
// taken. The count is fixed at the start, so lines added during the run are not run. The first
// failure stops the macro and earlier lines stay in effect, each edit with its own undo entry.
Feedback Console::RunMacro(Object& macro) {
  uint64_t id = macro.Id();
  size_t lines = macro.Children().size();
  for (size_t i = 0; i < lines; ++i) {
    // A line may delete the macro itself; stop then.
    Object* m = show_.Lookup(id);
    if (m == nullptr || i >= m->Children().size()) break;
    const Value* cmd = m->ChildAt(i)->Find("Command");
    if (cmd == nullptr || ValueText(*cmd).empty()) continue;
    Feedback fb = RunNested(ValueText(*cmd));
    if (!fb.ok) {
      return Feedback::Err("Macro line " + std::to_string(i + 1) + " failed: " + fb.text);
    }
  }
  return Feedback::Ok("ran " + std::to_string(lines) + " line" + (lines == 1 ? "" : "s"));
}

// The sequence is kept by number, which "Store Cue 3" falls back on; if it has been deleted by
// then, StoreCue creates it again. An executor goes to ExecutorLine with the verb dropped.
Feedback Console::Select(std::string_view raw, const Tokens& t) {
  size_t pos = 1;
  if (pos < t.size() && (KeywordOf(t[pos]) == Kw::Executor || KeywordOf(t[pos]) == Kw::Page)) {
    return ExecutorLine(raw, Tokens(t.begin() + 1, t.end()));
  }
  auto addr = ParseAddress(t, pos);
  if (!addr || pos != t.size() || addr->size() != 1 || (*addr)[0].kw != Kw::Sequence) {
    return Illegal(raw);
  }
  auto objs = Resolve(show_, *addr);
  if (!objs) return Feedback::Err(objs.error());
  if (objs->size() != 1) return Feedback::Err(AddressText(*addr) + " does not exist");
  show_.selectedSequence = static_cast<int>((*objs)[0]->No().value_or(0));
  return Feedback::Ok(ToAddr(show_, *(*objs)[0]) + " selected");
}

}  // namespace tessaly::ma3sim
