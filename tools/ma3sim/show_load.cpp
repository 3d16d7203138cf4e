/*
 * Turns a JSON document into a Show, or into an error text that names the offending element by its
 * path. Text and file input pass through the parser into LoadShow, which runs a Loader over the
 * top-level lists in a fixed order, because later lists look up what earlier ones created. Each
 * handler checks that its element is an object, creates the show object under its parent, sets
 * properties and applies "props" and "fail". The helpers report trouble by throwing, so handlers
 * carry no error returns, and LoadShow turns exceptions into error values. The first error ends
 * the load and the half-built show is discarded.
 */
#include "show_load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "syntax.h"

namespace tessaly::ma3sim {

namespace {

using nlohmann::json;

// Thrown inside the loader only; LoadShow turns it into an error value.
struct LoadError {
  std::string message;
};

// Being noreturn lets callers such as Num and ToValue end on a Fail call without a return value.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw LoadError{path + ": " + what};
}

// Joins a key to a path with a dot. An empty path gives the bare key, so top-level elements read
// "selection" and not ".selection".
std::string At(const std::string& path, const char* key) {
  return path.empty() ? std::string(key) : path + "." + key;
}
std::string At(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// A JSON null counts as an absent key here, so "no": null is reported as missing and an optional
// key set to null takes its default.
const json* Member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// The default covers only an absent or null key. A value of the wrong type fails even when a
// default exists, so "fader": "50" is an error and does not become 100.
double Num(const json& obj, const char* key, const std::string& path, std::optional<double> def) {
  const json* v = Member(obj, key);
  if (v == nullptr) {
    if (def) return *def;
    Fail(At(path, key), "missing");
  }
  if (!v->is_number()) Fail(At(path, key), "expected a number");
  return v->get<double>();
}

std::optional<std::string> Str(const json& obj, const char* key, const std::string& path) {
  const json* v = Member(obj, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) Fail(At(path, key), "expected a text");
  return v->get<std::string>();
}

const json& List(const json& obj, const char* key, const std::string& path) {
  // Callers loop over the returned reference, so the empty list must outlive the call; a local
  // array would leave them a dangling reference.
  static const json empty = json::array();
  const json* v = Member(obj, key);
  if (v == nullptr) return empty;
  if (!v->is_array()) Fail(At(path, key), "expected a list");
  return *v;
}

void RequireObject(const json& v, const std::string& path) {
  if (!v.is_object()) Fail(path, "expected an object");
}

// Lists and objects are rejected. Null becomes monostate, which ApplyExtras relies on to remove a
// property.
Value ToValue(const json& v, const std::string& path) {
  if (v.is_null()) return std::monostate{};
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  Fail(path, "expected a number, text, boolean or null");
}

// "props" (extra properties, null removes one) and "fail" (simulated failures).
void ApplyExtras(Object& obj, const json& src, const std::string& path) {
  if (const json* props = Member(src, "props")) {
    if (!props->is_object()) Fail(At(path, "props"), "expected an object");
    // Runs through Set like the handlers' own properties, so it overrides whatever was set before
    // the ApplyExtras call and is overridden by whatever is set after it.
    for (const auto& [k, v] : props->items()) obj.Set(k, ToValue(v, At(path, "props") + "." + k));
  }
  for (size_t i = 0; const json& f : List(src, "fail", path)) {
    if (!f.is_string()) Fail(At(At(path, "fail"), i), "expected a text");
    obj.failing.insert(f.get<std::string>());
    ++i;
  }
}

Object& Add(Show& show, Object& parent, const char* cls, double no, const json& src,
            const std::string& path) {
  // Numbers need to be unique only among the children of one parent: cue 1 may exist in every
  // sequence, but not twice in one.
  if (parent.ChildByNo(no) != nullptr)
    Fail(At(path, "no"), "number " + FormatNum(no) + " used twice");
  auto obj = show.Make(cls);
  if (auto name = Str(src, "name", path)) obj->Set("Name", *name);
  obj->Set("No", no);
  // The parent takes ownership; the returned reference lets the caller go on setting properties on
  // the object in place.
  return *parent.AddSorted(std::move(obj));
}

class Loader {
 public:
  explicit Loader(Show& show) : show_(show) {}

  // The order matters. Fixture types come before stages because TypeOf searches them, and
  // RebuildPatch runs once all stages exist and before Selection and Programmer, which find
  // fixtures by FID. Executors name their sequence only as a reference text, so they do not depend
  // on the sequences being there.
  void Load(const json& doc) {
    RequireObject(doc, "show");
    if (auto n = Str(doc, "name", "")) show_.name = *n;
    for (size_t i = 0; const json& t : List(doc, "fixtureTypes", ""))
      FixtureType(t, At("fixtureTypes", i++));
    for (size_t i = 0; const json& s : List(doc, "stages", "")) {
      // The index is needed twice in this call, and the order in which arguments are evaluated is
      // unspecified, so it is incremented in a separate statement.
      Stage(s, At("stages", i), i + 1);
      ++i;
    }
    show_.RebuildPatch();
    for (size_t i = 0; const json& g : List(doc, "groups", "")) Group(g, At("groups", i++));
    for (size_t i = 0; const json& s : List(doc, "sequences", ""))
      Sequence(s, At("sequences", i++));
    for (size_t i = 0; const json& m : List(doc, "macros", "")) Macro(m, At("macros", i++));
    for (size_t i = 0; const json& p : List(doc, "presetPools", ""))
      PresetPool(p, At("presetPools", i++));
    for (size_t i = 0; const json& e : List(doc, "executors", ""))
      Executor(e, At("executors", i++));
    show_.selectedSequence = static_cast<int>(Num(doc, "selectedSequence", "", 1.0));
    Selection(doc);
    Programmer(doc);
    for (size_t i = 0; const json& c : List(doc, "failCalls", "")) {
      if (!c.is_string()) Fail(At("failCalls", i), "expected a text");
      show_.failingCalls.insert(c.get<std::string>());
      ++i;
    }
  }

 private:
  void FixtureType(const json& t, const std::string& path) {
    RequireObject(t, path);
    // The default number is the count of types so far plus one, not the next free number. A list
    // whose first type has "no": 2 and whose second has none gives the second 1 + 1 = 2, which Add
    // rejects as used twice.
    double no = Num(t, "no", path, static_cast<double>(show_.FixtureTypes().Children().size() + 1));
    Object& ft = Add(show_, show_.FixtureTypes(), "FixtureType", no, t, path);
    if (ft.Name().empty()) Fail(At(path, "name"), "missing");
    std::string attrs;
    for (size_t i = 0; const json& a : List(t, "attributes", path)) {
      if (!a.is_string()) Fail(At(At(path, "attributes"), i), "expected a text");
      // Registers the name with the show, so that AttributeIndex can find it when the programmer
      // values are loaded.
      show_.AddAttribute(a.get<std::string>());
      attrs += (attrs.empty() ? "" : ",") + a.get<std::string>();
      ++i;
    }
    if (attrs.empty()) attrs = "Dimmer";
    ft.Set("Attributes", attrs);
    if (auto mode = Str(t, "mode", path)) ft.Set("Mode", *mode);
    // Without "channels" a type takes one channel per attribute: "Dimmer,Pan,Tilt" gives 3. Runs
    // of fixtures use this number as their address step.
    double channels = Num(t, "channels", path, static_cast<double>(SplitAttributes(attrs).size()));
    ft.Set("Channels", channels);
    ApplyExtras(ft, t, path);
  }

  // Accepts the type's number or its name. A value of any other kind leaves the pointer null and
  // ends in the same error as an unknown type.
  Object* TypeOf(const json& f, const std::string& path) {
    const json* t = Member(f, "type");
    if (t == nullptr) Fail(At(path, "type"), "missing");
    Object* type = nullptr;
    if (t->is_number()) {
      type = show_.FixtureTypes().ChildByNo(t->get<double>());
    } else if (t->is_string()) {
      type = show_.FixtureTypes().ChildNamed(t->get<std::string>());
    }
    if (type == nullptr) Fail(At(path, "type"), "no such fixture type");
    return type;
  }

  void AddFixture(Object& list, const json& f, const std::string& path, std::optional<double> fid,
                  std::optional<double> cid, const std::string& name, Object* type,
                  std::optional<std::string> patch) {
    auto fx = show_.Make("Fixture");
    fx->Set("Name", name);
    if (fid) {
      // The set spans all stages, so a FID used in one stage cannot return in another. In a run
      // the path is that of the run's element, and the number in the message tells which fixture
      // clashed.
      if (!fids_.insert(*fid).second) Fail(path, "fid " + FormatNum(*fid) + " used twice");
      fx->Set("FID", *fid);
    }
    if (cid) fx->Set("CID", *cid);
    fx->Set("FixtureType", Ref{"FixtureType " + FormatNum(*type->No())});
    std::optional<std::string> mode = Str(f, "mode", path);
    // The fixture's own mode wins over the type's; when neither has one, no Mode property is set.
    if (!mode && type->Find("Mode")) mode = ValueText(*type->Find("Mode"));
    if (mode) fx->Set("Mode", *mode);
    if (patch) fx->Set("Patch", *patch);
    // In a run this is called for every fixture with the same source element, so all of them get
    // the same extra properties and failures.
    ApplyExtras(*fx, f, path);
    list.Add(std::move(fx));
  }

  // The address is padded to three digits: universe 2, address 1 gives "2.001".
  static std::string PatchText(int universe, int address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%03d", universe, address);
    return buf;
  }

  // Fixtures hang under a "Fixtures" child of the stage, not under the stage itself. The position,
  // counted from 1, serves as the number when "no" is absent.
  void Stage(const json& s, const std::string& path, size_t position) {
    RequireObject(s, path);
    double no = Num(s, "no", path, static_cast<double>(position));
    Object& stage = Add(show_, show_.Stages(), "Stage", no, s, path);
    auto list = show_.Make("Fixtures");
    list->Set("Name", std::string("Fixtures"));
    Object& fixtures = *stage.Add(std::move(list));
    Show::AddUniversal(show_, fixtures);
    ApplyExtras(stage, s, path);
    for (size_t i = 0; const json& f : List(s, "fixtures", path)) {
      std::string fp = At(At(path, "fixtures"), i++);
      RequireObject(f, fp);
      Object* type = TypeOf(f, fp);
      std::optional<double> fid;
      std::optional<double> cid;
      // fid and cid stay unset when absent, which leaves the property off the fixture; no number
      // is made up.
      if (Member(f, "fid")) fid = Num(f, "fid", fp, std::nullopt);
      if (Member(f, "cid")) {
        const json& c = f["cid"];
        if (c.is_number()) {
          cid = c.get<double>();
        } else if (c.is_string() && ParseNum(c.get<std::string>())) {
          // A channel number may also be written as text, so "cid": "7" equals "cid": 7.
          cid = *ParseNum(c.get<std::string>());
        } else {
          Fail(At(fp, "cid"), "expected a number");
        }
      }
      std::string name = Str(f, "name", fp).value_or(type->Name());
      if (const json* count = Member(f, "count")) {
        // A run of fixtures: fid, cid and patch address count up.
        if (!count->is_number_integer() || count->get<int>() < 0) {
          Fail(At(fp, "count"), "expected a whole number");
        }
        int n = count->get<int>();
        int universe = static_cast<int>(Num(f, "universe", fp, 1.0));
        // Without an address the run stays unpatched, and "universe" then has no effect.
        bool patched = Member(f, "address") != nullptr;
        int address = static_cast<int>(Num(f, "address", fp, 1.0));
        // At least 1, so the address moves on with each fixture. Channels is read back from the
        // type, so a value given through the type's "props" counts too.
        int footprint =
            std::max(1, static_cast<int>(ParseNum(ValueText(*type->Find("Channels"))).value_or(1)));
        for (int k = 0; k < n; ++k) {
          std::optional<std::string> patch;
          if (patched) {
            // A fixture is not split across universes. With 3 channels at address 508 the first
            // takes 508 to 510; the next would need 511 to 513, so it starts at address 1 of the
            // following universe.
            if (address + footprint - 1 > 512) {
              ++universe;
              address = 1;
            }
            patch = PatchText(universe, address);
            address += footprint;
          }
          AddFixture(fixtures, f, fp, fid ? std::optional(*fid + k) : std::nullopt,
                     cid ? std::optional(*cid + k) : std::nullopt,
                     name + " " + std::to_string(k + 1), type, patch);
        }
      } else {
        // A single fixture takes its patch as text, stored as written; "universe" and "address"
        // are read only for runs.
        AddFixture(fixtures, f, fp, fid, cid, name, type, Str(f, "patch", fp));
      }
    }
  }

  // Gives the number-list text of the command line: [1, 2, 5] becomes "1 + 2 + 5". A text is
  // passed on unparsed, which allows ranges such as "1 Thru 10". Whether the fixtures exist is not
  // checked here.
  std::string FixtureList(const json& v, const std::string& path) {
    if (v.is_string()) return v.get<std::string>();
    if (!v.is_array()) Fail(path, "expected a text or a list of fids");
    std::string out;
    for (size_t i = 0; const json& f : v) {
      if (!f.is_number()) Fail(At(path, i), "expected a number");
      out += (out.empty() ? "" : " + ") + FormatNum(f.get<double>());
      ++i;
    }
    return out;
  }

  void Group(const json& g, const std::string& path) {
    RequireObject(g, path);
    Object& grp = Add(show_, show_.Groups(), "Group", Num(g, "no", path, std::nullopt), g, path);
    if (const json* f = Member(g, "fixtures"))
      grp.Set("Fixtures", FixtureList(*f, At(path, "fixtures")));
    ApplyExtras(grp, g, path);
  }

  void Sequence(const json& s, const std::string& path) {
    RequireObject(s, path);
    Object& seq =
        Add(show_, show_.Sequences(), "Sequence", Num(s, "no", path, std::nullopt), s, path);
    ApplyExtras(seq, s, path);
    for (size_t i = 0; const json& c : List(s, "cues", path))
      Cue(seq, c, At(At(path, "cues"), i++));
  }

  void Cue(Object& seq, const json& c, const std::string& path) {
    RequireObject(c, path);
    // Converted to thousandths before Add, so the duplicate check and the stored number both use
    // that unit: cue 2.5 is kept as 2500.
    double no = CueNoFromText(Num(c, "no", path, std::nullopt));
    Object& cue = Add(show_, seq, "Cue", no, c, path);
    // Pairs of JSON key and property name. Values keep their JSON type, so a trigger time may be a
    // number or a text.
    static const std::pair<const char*, const char*> kFields[] = {{"trigType", "TrigType"},
                                                                  {"trigTime", "TrigTime"},
                                                                  {"fade", "CueFade"},
                                                                  {"delay", "CueDelay"}};
    for (const auto& [key, prop] : kFields) {
      if (const json* v = Member(c, key)) cue.Set(prop, ToValue(*v, At(path, key)));
    }
    // Each cue gets one part numbered 0, and the command and the values are stored on that part,
    // not on the cue.
    auto part = show_.Make("Part");
    part->Set("No", 0.0);
    Object& p = *cue.Add(std::move(part));
    if (auto cmd = Str(c, "command", path)) p.Set("Command", *cmd);
    if (const json* values = Member(c, "values")) {
      if (!values->is_object()) Fail(At(path, "values"), "expected an object");
      // The keys are FIDs as text and go into the reference unchecked. JSON object keys are
      // visited in text order, so "11" comes before "2" whatever the order in the document.
      for (const auto& [fid, attrs] : values->items()) {
        std::string vp = At(path, "values") + "." + fid;
        if (!attrs.is_object()) Fail(vp, "expected an object");
        for (const auto& [attr, v] : attrs.items()) {
          if (!v.is_number()) Fail(vp + "." + attr, "expected a number");
          auto val = show_.Make("Value");
          val->Set("Fixture", "Fixture " + fid);
          val->Set("Attribute", attr);
          val->Set("Value", v.get<double>());
          p.Add(std::move(val));
        }
      }
    }
    // Comes after the trigger and timing fields, so "props" can replace or remove them. It affects
    // the cue, not its part.
    ApplyExtras(cue, c, path);
  }

  void Macro(const json& m, const std::string& path) {
    RequireObject(m, path);
    Object& mac = Add(show_, show_.Macros(), "Macro", Num(m, "no", path, std::nullopt), m, path);
    ApplyExtras(mac, m, path);
    for (size_t i = 0; const json& l : List(m, "lines", path)) {
      std::string lp = At(At(path, "lines"), i++);
      RequireObject(l, lp);
      // Lines carry no number from the document and are added in list order. Name, command and
      // wait are each optional and leave no property when absent.
      auto line = show_.Make("MacroLine");
      if (auto name = Str(l, "name", lp)) line->Set("Name", *name);
      if (auto cmd = Str(l, "command", lp)) line->Set("Command", *cmd);
      if (const json* w = Member(l, "wait")) line->Set("Wait", ToValue(*w, At(lp, "wait")));
      ApplyExtras(*line, l, lp);
      mac.Add(std::move(line));
    }
  }

  void PresetPool(const json& p, const std::string& path) {
    RequireObject(p, path);
    Object& pool =
        Add(show_, show_.PresetPools(), "PresetPool", Num(p, "no", path, std::nullopt), p, path);
    // Applies to the pool alone; each preset reads its own "props" and "fail" below.
    ApplyExtras(pool, p, path);
    for (size_t i = 0; const json& pr : List(p, "presets", path)) {
      std::string pp = At(At(path, "presets"), i++);
      RequireObject(pr, pp);
      Object& preset = Add(show_, pool, "Preset", Num(pr, "no", pp, std::nullopt), pr, pp);
      ApplyExtras(preset, pr, pp);
    }
  }

  void Executor(const json& e, const std::string& path) {
    RequireObject(e, path);
    double pageNo = Num(e, "page", path, 1.0);
    Object* page = show_.Pages().ChildByNo(pageNo);
    // Pages have no list of their own in the document: the first executor that names a page
    // creates it, and later ones reuse it. Executor numbers are therefore unique per page.
    if (page == nullptr) {
      auto obj = show_.Make("Page");
      obj->Set("Name", "Page " + FormatNum(pageNo));
      obj->Set("No", pageNo);
      page = show_.Pages().AddSorted(std::move(obj));
    }
    Object& exec = Add(show_, *page, "Exec", Num(e, "no", path, std::nullopt), e, path);
    // "sequence" is required, but its target is not looked up, so a show can hold an executor that
    // points to a sequence that does not exist.
    exec.Set("Object", Ref{"Sequence " + FormatNum(Num(e, "sequence", path, std::nullopt))});
    exec.Set("Fader", Num(e, "fader", path, 100.0));
    exec.Set("Active", false);
    ApplyExtras(exec, e, path);
  }

  // Accepts text as well as numbers because the programmer's FIDs are JSON object keys, which are
  // strings.
  int Sub(const json& fid, const std::string& path) {
    std::optional<double> v;
    if (fid.is_number()) v = fid.get<double>();
    if (fid.is_string()) v = ParseNum(fid.get<std::string>());
    if (!v) Fail(path, "expected a fid");
    auto subs = show_.ByFID(*v, *v);
    if (subs.empty()) Fail(path, "no fixture with fid " + FormatNum(*v));
    return subs.front();
  }

  void Selection(const json& doc) {
    std::vector<int> sel;
    for (size_t i = 0; const json& f : List(doc, "selection", ""))
      sel.push_back(Sub(f, At("selection", i++)));
    show_.SetSelection(std::move(sel));
    // Written after SetSelection, so this value is the one that stands: a show loaded with a
    // selection starts as not fresh, one without starts as fresh.
    show_.selectionFresh = show_.Selection().empty();
  }

  void Programmer(const json& doc) {
    const json* prog = Member(doc, "programmer");
    if (prog == nullptr) return;
    if (!prog->is_object()) Fail("programmer", "expected an object");
    for (const auto& [fid, attrs] : prog->items()) {
      std::string pp = "programmer." + fid;
      int sub = Sub(json(fid), pp);
      if (!attrs.is_object()) Fail(pp, "expected an object");
      for (const auto& [attr, v] : attrs.items()) {
        // Values are stored under the attribute's index, not its name, so a name the show does not
        // know has no place to go and is an error.
        int idx = show_.AttributeIndex(attr);
        if (idx < 0) Fail(pp + "." + attr, "unknown attribute");
        if (!v.is_number()) Fail(pp + "." + attr, "expected a number");
        // Creates the entry if needed. A value of 0 is stored as well and differs from an
        // attribute with no entry.
        show_.programmer[sub][idx] = v.get<double>();
      }
    }
  }

  Show& show_;
  // FIDs handed out so far, across all stages.
  std::set<double> fids_;
};

}  // namespace

std::expected<std::unique_ptr<Show>, std::string> LoadShow(const nlohmann::json& doc) {
  auto show = std::make_unique<Show>();
  try {
    Loader(*show).Load(doc);
  } catch (const LoadError& e) {
    // LoadError does not derive from std::exception, so it needs its own handler. Its message
    // already starts with a path and is passed on unchanged.
    return std::unexpected(e.message);
  } catch (const std::exception& e) {
    // Catches what the checks above do not, such as exceptions from the JSON library; without a
    // path, the text only gets the prefix "show: ".
    return std::unexpected(std::string("show: ") + e.what());
  }
  return show;
}

std::expected<std::unique_ptr<Show>, std::string> LoadShowText(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which has to be tested before
  // use.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::unexpected("show: not valid JSON");
  return LoadShow(doc);
}

std::expected<std::unique_ptr<Show>, std::string> LoadShowFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected("cannot read show file " + p.string());
  std::stringstream buf;
  buf << in.rdbuf();
  auto show = LoadShowText(buf.str());
  // Puts the file name in front of the element path, so the message tells both which file and
  // which place in it. An empty file ends here too, as invalid JSON.
  if (!show) return std::unexpected(p.string() + ": " + show.error());
  return show;
}

// Does not return an error: the text is compiled in, so a failure is a defect in the program and
// aborts it. Callers can use the pointer without a check.
std::unique_ptr<Show> DemoShow() {
  auto show = LoadShowText(DemoShowText());
  if (!show) {
    std::fprintf(stderr, "ma3sim: built-in demo show is broken: %s\n", show.error().c_str());
    std::abort();
  }
  return std::move(*show);
}

}  // namespace tessaly::ma3sim
