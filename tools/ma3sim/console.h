// The console's command line: executes command-line texts against a Show, as the console
// does for lines arriving over OSC. Single-threaded: call from the loop that owns the show.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "show.h"
#include "syntax.h"

namespace tessaly::ma3sim {

// The console's answer to one command: ok (with an optional detail) or an error message.
struct Feedback {
  bool ok = true;
  std::string text;

  static Feedback Ok(std::string detail = {}) { return {true, std::move(detail)}; }
  static Feedback Err(std::string message) { return {false, std::move(message)}; }
  // "ok", "ok (detail)" or "Error: message": the text the log shows after "->".
  std::string Text() const;
};

struct ConsoleHooks {
  // Runs the named plugin once. Unset: the trigger answers with an error.
  std::function<Feedback(std::string_view name)> runPlugin;
  // Imports the named plugin from the library into the show's Plugins pool. Unset: Import
  // answers with an error.
  std::function<Feedback(std::string_view name)> importPlugin;
  // Around every line run on the console's own behalf (macro lines, cue commands):
  // beginNested is called before it runs and returns a slot; endNested gets that slot with
  // the line, its feedback and its nesting depth (1 for a line run by a typed command). The
  // slots let a log keep the lines in the order they started.
  std::function<size_t()> beginNested;
  std::function<void(size_t slot, std::string_view line, const Feedback& fb, int depth)> endNested;
};

class Console {
 public:
  explicit Console(Show& show, ConsoleHooks hooks = {}) : show_(show), hooks_(std::move(hooks)) {}

  // Executes one command line. Commands separated by ';' run in order; the first failing
  // command stops the line. A line that fails changes nothing that its failing command would
  // have changed.
  Feedback Execute(std::string_view line);

  Show& show() { return show_; }

 private:
  using Tokens = std::vector<Token>;

  Feedback ExecuteOne(std::string_view raw, const Tokens& t);
  Feedback Illegal(std::string_view raw) const;

  // Programmer: selection, At, Attribute, Clear.
  Feedback Programmer(std::string_view raw, const Tokens& t);
  Feedback Clear(Kw kw);
  std::expected<std::vector<int>, std::string> GroupFixtures(const NumList& nums) const;
  Feedback ApplyValue(int attr, double value);

  // Playback: executors and macros.
  Feedback Playback(std::string_view raw, const Tokens& t);
  Feedback GotoCue(std::string_view raw, const Tokens& t);
  Feedback ExecutorLine(std::string_view raw, const Tokens& t);
  Feedback Arrive(Object& exec, Object& seq, Object& cue);
  Feedback RunMacro(Object& macro);
  Feedback RunNested(std::string_view line);
  Feedback Select(std::string_view raw, const Tokens& t);

  // Editing: Store, Label, Set, Delete, ChangeDestination, Insert.
  // What Store does with an existing cue: without an option the console asks (nothing is
  // stored); /NoConfirmation merges.
  enum class StoreMode { Ask, Merge, Overwrite, Remove, NoConfirmation };
  Feedback Store(std::string_view raw, const Tokens& t);
  Feedback StoreCue(Object* seqOrNull, int seqNo, double cueNo, const std::string* name,
                    StoreMode mode);

  // Show changes: NewShow, Import, and Oops with the undo list every change adds to.
  Feedback NewShow(std::string_view raw, const Tokens& t);
  Feedback Import(std::string_view raw, const Tokens& t);
  Feedback Oops(std::string_view raw, const Tokens& t);
  Feedback Changing(std::string_view raw, const std::function<Feedback()>& change);
  Feedback Label(std::string_view raw, const Tokens& t);
  Feedback SetProperty(std::string_view raw, const Tokens& t);
  Feedback Delete(std::string_view raw, const Tokens& t);
  Feedback ChangeDestination(std::string_view raw, const Tokens& t);
  Feedback Insert(std::string_view raw, const Tokens& t);

  // The value of Set or Label at t[i]: a quoted value is that token alone, since the console
  // ends a quoted value at the first inner quote (then cutAt_ marks where the rest of the line
  // begins); an unquoted value is the rest of the line.
  std::string ValueAt(std::string_view raw, const Tokens& t, size_t i);

  Show& show_;
  ConsoleHooks hooks_;
  int depth_ = 0;
  std::optional<size_t> cutAt_;  // byte offset in the current command
  struct Undo {
    std::string line;
    std::unique_ptr<Show> before;
  };
  std::vector<Undo> undo_;  // oldest first
};

// The text from tokens[i] to the end of the line, with one pair of enclosing double quotes
// removed; used for names and values that may themselves hold quotes.
std::string RestOfLine(std::string_view raw, const std::vector<Token>& t, size_t i);

// Parses a value after At: Full (100), Off or Zero (0), or a number with an optional '%'.
std::optional<double> ParseLevel(const Token& t);

}  // namespace tessaly::ma3sim
