// The handles that own what the program puts into Tcl: a command goes
// with its handle, a timer is cancelled with its handle, a binding hands
// over Tk's substitutions as values and can stop the event.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gui_helpers.h"
#include "tk/binding.h"
#include "tk/command.h"
#include "tk/interp.h"
#include "tk/timer.h"

namespace varnello {
namespace {

using namespace std::chrono_literals;
using testing::pump;

// Gives each test an interpreter of its own, so commands, timers and bindings left by one test
// cannot be seen by another.
class HandleTest : public ::testing::Test {
 protected:
  // "info commands" answers an empty list for a name that matches no command, and the name itself
  // when it exists.
  bool command_exists(const std::string& name) { return !tk("info", "commands", name).str().empty(); }

  // Declared in the base fixture, so it outlives both the members of derived fixtures and the
  // handles local to a test body, which need it when they are destroyed.
  tk::Interp tk{"varnello"};
};

// ---- OwnedCommand ----------------------------------------------------------

TEST_F(HandleTest, ACommandLivesAsLongAsItsHandle) {
  int runs = 0;
  std::string name;
  {
    // The result is the argument count, so the call with "a" and "b" below gives 2 and shows that
    // the command's own name is not among the arguments.
    const tk::OwnedCommand command(tk, [&](tk::Args args) {
      ++runs;
      return tk::Obj(static_cast<int>(args.size()));
    });
    name = command.name();
    ASSERT_TRUE(command_exists(name));
    EXPECT_EQ(tk(name, "a", "b").to_int(), 2);
    const tk::OwnedCommand action = tk::OwnedCommand::action(tk, [&] { ++runs; });
    EXPECT_EQ(tk(action.name()).str(), "");
    // One run came from each command; the failed call after the block must leave this count at 2.
    EXPECT_EQ(runs, 2);
  }
  EXPECT_FALSE(command_exists(name));
  EXPECT_THROW(tk(name), tk::TclError);
  EXPECT_EQ(runs, 2);
}

TEST_F(HandleTest, AMovedFromCommandHandleDeletesNothing) {
  int runs = 0;
  // The optional lets the test destroy the moved-from handle with reset() while the handle that
  // took the command over is still alive.
  std::optional<tk::OwnedCommand> first(std::in_place, tk::OwnedCommand::action(tk, [&] { ++runs; }));
  const std::string name = first->name();
  tk::OwnedCommand second(std::move(*first));
  first.reset();
  ASSERT_TRUE(command_exists(name));
  tk(name);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(second.name(), name);

  // Taking another command over deletes the one held before.
  tk::OwnedCommand third = tk::OwnedCommand::action(tk, [&] { runs += 10; });
  const std::string other = third.name();
  second = std::move(third);
  EXPECT_FALSE(command_exists(name));
  EXPECT_TRUE(command_exists(other));
  tk(other);
  // The first command added 1 and this one adds 10, so 11 shows that each ran exactly once.
  EXPECT_EQ(runs, 11);

  // An empty handle holds nothing and dies quietly.
  const tk::OwnedCommand empty;
  EXPECT_FALSE(empty);
  EXPECT_TRUE(second);
}

// ---- Timer -----------------------------------------------------------------

class TimerTest : public HandleTest {
 protected:
  // The words of a timer that counts its runs under key.
  std::vector<tk::Obj> count(const std::string& key) { return {counter.name(), key}; }

  // Runs counted by the word each timer passed. It is declared before counter, so it is still
  // there while the command that writes to it is being deleted.
  std::map<std::string, int> fired;
  tk::OwnedCommand counter{tk, [this](tk::Args args) {
                             ++fired[tk::Obj(args[0]).str()];
                             return tk::Obj();
                           }};
};

TEST_F(TimerTest, ATimerWhoseHandleDiesNeverFires) {
  struct Case {
    std::string name;
    bool idle;
  };
  // Timed and idle callbacks are created by different Tcl subcommands, so cancelling is checked
  // for both.
  for (const Case& c : {Case{"after", false}, Case{"idle", true}}) {
    {
      const tk::Timer timer = c.idle ? tk::Timer::when_idle(tk, count(c.name)) : tk::Timer::after(tk, 20, count(c.name));
      EXPECT_TRUE(timer) << c.name;
      // "after info" without an id lists the pending callbacks, idle ones included. One entry
      // proves that the timer was really scheduled before its handle dies.
      EXPECT_EQ(tk("after", "info").elements().size(), 1u) << c.name;
    }
    // Pumps well past the 20 ms delay, so a timer that was not cancelled would have had time to
    // fire.
    pump(tk, 100ms);
    EXPECT_EQ(fired[c.name], 0) << c.name;
    EXPECT_EQ(tk("after", "info").str(), "") << c.name;
  }
}

TEST_F(TimerTest, AKeptOrMovedTimerFiresOnceWithItsWords) {
  const tk::Timer kept = tk::Timer::after(tk, 20, count("kept"));
  // The braces, brackets and dollar sign would be split or substituted if the words were joined
  // into a script and parsed again; the key must come back unchanged.
  std::optional<tk::Timer> first(std::in_place, tk::Timer::when_idle(tk, count("we{ir}d [x] $y")));
  const tk::Timer moved(std::move(*first));
  first.reset();
  pump(tk, 150ms);
  EXPECT_EQ(fired["kept"], 1);
  EXPECT_EQ(fired["we{ir}d [x] $y"], 1);
  // A mangled word would have been counted under a key of its own and made this more than 2. The
  // check has to come before "done" adds its key.
  EXPECT_EQ(fired.size(), 2u);
  // Cancelling what has fired does nothing.
  tk::Timer done = tk::Timer::after(tk, 0, count("done"));
  pump(tk, 50ms);
  done.cancel();
  EXPECT_FALSE(done);
  EXPECT_EQ(fired["done"], 1);
}

TEST_F(TimerTest, ATimerGivenAnotherCancelsTheOneItHeld) {
  tk::Timer timer = tk::Timer::after(tk, 20, count("old"));
  // Both timers have the same delay, so if the assignment did not cancel the old one, both would
  // fire during the pump.
  timer = tk::Timer::after(tk, 20, count("new"));
  pump(tk, 150ms);
  EXPECT_EQ(fired["old"], 0);
  EXPECT_EQ(fired["new"], 1);
  timer = {};
  EXPECT_FALSE(timer);
}

// ---- Binding ---------------------------------------------------------------

class BindingTest : public HandleTest {
 protected:
  // Packing the frame and running update lets Tk create and lay out the window before the tests
  // send events to it.
  BindingTest() {
    tk("frame", ".f", "-width", 50, "-height", 50);
    tk("pack", ".f");
    tk.update();
  }

  // A handler that keeps the values it was given and answers "answered".
  tk::Command recorder() {
    return [this](tk::Args args) {
      std::vector<std::string> values;
      // Copies each value into a std::string, so what was recorded can be compared after the
      // handler has returned.
      for (Tcl_Obj* a : args) values.emplace_back(tk::Obj(a).str());
      seen.push_back(values);
      return tk::Obj("answered");
    };
  }
  // "bind" with a target and an event but no script answers the script bound now, or an empty
  // string when there is none.
  std::string bound(const std::string& target, const std::string& event) { return tk("bind", target, event).str(); }

  // One entry for each handler run, holding that run's values in order; a run without
  // substitutions adds an empty entry.
  std::vector<std::vector<std::string>> seen;
};

TEST_F(BindingTest, TheHandlerGetsTheSubstitutedValuesInOrder) {
  // For the press generated below, these give the position 7 and 9, button 1 and the widget path
  // .f, in the order listed here.
  const tk::Binding press(tk, {.target = ".f", .event = "<ButtonPress-1>", .substitutions = {"%x", "%y", "%b", "%W"}},
                          recorder());
  const tk::Binding poke(tk, {.target = ".f", .event = "<<Custom>>", .substitutions = {"%d"}}, recorder());
  const tk::Binding plain(tk, {.target = ".f", .event = "<ButtonRelease-1>"}, recorder());
  EXPECT_EQ(press.script(), bound(".f", "<ButtonPress-1>"));

  tk("event", "generate", ".f", "<ButtonPress-1>", "-x", 7, "-y", 9);
  // A value with every character Tcl would read as script arrives as it is.
  const std::string data = "we{ir}d [exec touch PWNED] $env(HOME) \\ \"; break";
  tk("event", "generate", ".f", "<<Custom>>", "-data", data);
  tk("event", "generate", ".f", "<ButtonRelease-1>", "-x", 1, "-y", 1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"7", "9", "1", ".f"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{data}));
  EXPECT_EQ(seen[2], (std::vector<std::string>{}));
  // The file would appear in the working directory if the bracketed part of the data had been run
  // as a command.
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

// "break" keeps the event from the target's later bind tags.
TEST_F(BindingTest, BreakStopsTheLaterBindTags) {
  int later = 0;
  const tk::OwnedCommand count_later = tk::OwnedCommand::action(tk, [&] { ++later; });
  tk("bind", "Later", "<ButtonPress-1>", count_later.name());
  // Replaces the frame's whole tag list, so the event goes to .f first and then only to Later,
  // where the counting command is bound.
  tk("bindtags", ".f", tk::Obj::list({".f", "Later"}));
  struct Case {
    bool then_break;
    int later;
  };
  // The last case repeats the first to show that a break does not linger once the binding that
  // asked for it is gone.
  for (const Case& c : {Case{false, 1}, Case{true, 0}, Case{false, 1}}) {
    later = 0;
    seen.clear();
    const tk::Binding binding(tk, {.target = ".f", .event = "<ButtonPress-1>", .then_break = c.then_break}, recorder());
    tk("event", "generate", ".f", "<ButtonPress-1>", "-x", 2, "-y", 2);
    EXPECT_EQ(seen.size(), 1u) << c.then_break;
    EXPECT_EQ(later, c.later) << c.then_break;
  }
}

TEST_F(BindingTest, TheHandlersResultIsTheBindingsResult) {
  const tk::Binding binding(tk, {.target = ".f", .event = "<<Drop>>", .substitutions = {"%D"}}, recorder());
  // As tkdnd runs a drop's binding: the script with its tokens replaced.
  const std::string script = bound(".f", "<<Drop>>");
  // The script is the command's name, a space and the token. The next line cuts it at that space
  // and passes the drop text in place of the token.
  ASSERT_EQ(script.substr(script.find(' ')), " %D");
  EXPECT_EQ(tk(script.substr(0, script.find(' ')), "{/tmp/a b.png}").str(), "answered");
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"{/tmp/a b.png}"}}));
}

TEST_F(BindingTest, ABindingAndItsCommandGoWithTheHandle) {
  std::string command;
  {
    const tk::Binding binding(tk, {.target = ".f", .event = "<ButtonPress-1>", .substitutions = {"%x"}}, recorder());
    // With a substitution the script is longer than the command's name, so the name is what stands
    // before the first space.
    command = binding.script().substr(0, binding.script().find(' '));
    ASSERT_TRUE(command_exists(command));
  }
  EXPECT_EQ(bound(".f", "<ButtonPress-1>"), "");
  EXPECT_FALSE(command_exists(command));
  // With the binding gone the event must reach no handler, and seen stays empty.
  tk("event", "generate", ".f", "<ButtonPress-1>", "-x", 2, "-y", 2);
  EXPECT_TRUE(seen.empty());
}

TEST_F(BindingTest, AMovedFromBindingRemovesNothing) {
  std::optional<tk::Binding> first(std::in_place, tk, tk::Binding::Params{.target = ".f", .event = "<ButtonPress-1>"},
                                   recorder());
  const std::string script = first->script();
  tk::Binding second(std::move(*first));
  first.reset();
  // Destroying the moved-from handle must leave the very same script bound, and the event after it
  // shows that the command behind it still exists too.
  EXPECT_EQ(bound(".f", "<ButtonPress-1>"), script);
  tk("event", "generate", ".f", "<ButtonPress-1>", "-x", 2, "-y", 2);
  EXPECT_EQ(seen.size(), 1u);

  // Given another, it lets go of the binding it held.
  second = tk::Binding(tk, {.target = ".f", .event = "<KeyPress>"}, recorder());
  EXPECT_EQ(bound(".f", "<ButtonPress-1>"), "");
  EXPECT_EQ(bound(".f", "<KeyPress>"), second.script());
}

// The handle removes only its own binding, and outlives its window quietly.
TEST_F(BindingTest, WhatTheHandleNoLongerOwnsIsLeftAlone) {
  int others = 0;
  const tk::OwnedCommand other = tk::OwnedCommand::action(tk, [&] { ++others; });
  {
    const tk::Binding binding(tk, {.target = ".f", .event = "<ButtonPress-1>"}, recorder());
    // Binding directly through Tcl replaces the handle's script while the handle is alive. Its
    // destructor must leave this newer script in place.
    tk("bind", ".f", "<ButtonPress-1>", other.name());
  }
  EXPECT_EQ(bound(".f", "<ButtonPress-1>"), other.name());
  tk("event", "generate", ".f", "<ButtonPress-1>", "-x", 2, "-y", 2);
  EXPECT_EQ(others, 1);

  std::string command;
  {
    tk("frame", ".g");
    const tk::Binding binding(tk, {.target = ".g", .event = "<ButtonPress-1>"}, recorder());
    command = binding.script();
    // The window goes before the handle does, so the destructor runs with no .g left to unbind,
    // and must still delete the command.
    tk("destroy", ".g");
  }
  EXPECT_FALSE(command_exists(command));
}

TEST_F(BindingTest, OnlyPercentTokensAreTakenAsSubstitutions) {
  for (const std::string token : {"x", "%", "%xy", "[exec touch PWNED]", "$x", "% ", "%%"}) {
    // A valid %x comes first, so the bad token has to be found further along the list. "%%" is
    // refused as well, although it starts with a percent sign.
    EXPECT_THROW(tk::Binding(tk, {.target = ".f", .event = "<ButtonPress-1>", .substitutions = {"%x", token}}, recorder()),
                 std::invalid_argument)
        << token;
    // A refused binding must leave nothing behind, not even a script with the valid part.
    EXPECT_EQ(bound(".f", "<ButtonPress-1>"), "") << token;
  }
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

}  // namespace
}  // namespace varnello
