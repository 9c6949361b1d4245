/*
 * Drives a TScriptEngine from the C++ side: loading scripts, calling their functions, sending them
 * events and letting them run past their time budget. A typical test calls Start with archive
 * members, runs main.js through LoadScript, and compares the TScriptValue returned or the
 * TScriptError thrown. What a script leaves in the global scope stays in the engine, so a later
 * FunctionCall, OnEvent or Eval in the same test builds on it. Tests that need a damaged archive,
 * or none, construct their own engine instead of calling Start.
 */
#include "script/script_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/event_dispatch.h"
#include "platform/fs.h"
#include "script/script_fixture.h"
#include "support/case_name.h"

namespace vask {
namespace {

using namespace std::chrono_literals;
using test::Members;
using test::ScriptTest;

// ---- finding and running scripts ----

class ScriptLoadTest : public ScriptTest {};

// All scripts share one global scope: second.js appends to main.js's `order` and leaves `helper`
// behind for main.js to call. That call runs third.js, whose value 21 is doubled to 42, so the
// list ends as main, second, from second, 42.
TEST_F(ScriptLoadTest, RequireRunsTheChainAndReturnsEachScriptsCompletionValue) {
  Start({{"Scripts/main.js",
          "var order = ['main'];\n"
          "var got = require('second.js');\n"
          "order.push(got, helper());\n"
          "order.join(',');"},
         {"Scripts/second.js",
          "order.push('second');\n"
          "function helper() { return require('third.js') * 2; }\n"
          "'from second';"},
         {"Scripts/third.js", "20 + 1;"}});
  const TScriptValue value = engine_->LoadScript("main.js");
  EXPECT_EQ(value.Type, svString);
  EXPECT_EQ(value.Text, "main,second,from second,42");
}

TEST_F(ScriptLoadTest, AScriptRequiredTwiceRunsTwice) {
  Start({{"Scripts/main.js", "var runs = 0; require('count.js'); require('count.js');"},
         {"Scripts/count.js", "runs++;"}});
  // runs++ yields the value before the increment, so the second require returns 1 although `runs`
  // is then 2.
  EXPECT_EQ(engine_->LoadScript("main.js").Number, 1);  // the last completion value: runs++
  EXPECT_EQ(Eval("runs").Number, 2);
  engine_->LoadScript("count.js");
  EXPECT_EQ(Eval("runs").Number, 3);
}

struct CompletionCase {
  std::string name;
  std::string script;
  TScriptValueType type;
  std::string text;  // string value, or an object's string form
  // The defaults are what a result of another type is expected to hold, so a row also checks that
  // the fields its type does not use stay at 0 and false.
  double number = 0;
  bool boolean = false;
};

class ScriptCompletionTest : public ScriptTest,
                             public testing::WithParamInterface<CompletionCase> {};

TEST_P(ScriptCompletionTest, ReachesTheCaller) {
  const CompletionCase& row = GetParam();
  Start({{"Scripts/main.js", row.script}});
  const TScriptValue value = engine_->LoadScript("main.js");
  EXPECT_EQ(value.Type, row.type);
  EXPECT_EQ(value.Text, row.text);
  EXPECT_EQ(value.Number, row.number);
  EXPECT_EQ(value.Boolean, row.boolean);
}

// A declaration gives no completion value, while an if statement gives that of the branch taken,
// here 7 / 2. Objects are reported by their string form: null in an array joins as an empty piece,
// hence "1,b,". When toString throws, the error's own text takes its place and LoadScript does not
// fail.
INSTANTIATE_TEST_SUITE_P(
    Values, ScriptCompletionTest,
    testing::Values(CompletionCase{"Declarations", "var a = 1; function f() {}", svUndefined, ""},
                    CompletionCase{"Empty", "", svUndefined, ""},
                    CompletionCase{"Null", "null", svNull, ""},
                    CompletionCase{"Boolean", "1 < 2", svBoolean, "", 0, true},
                    CompletionCase{"Number", "if (true) { 7 / 2 } else { 0 }", svNumber, "", 3.5},
                    CompletionCase{"NonBmpString", "'\\uD83D\\uDE00'", svString,
                                   "\xF0\x9F\x98\x80"},
                    CompletionCase{"Array", "[1, 'b', null]", svObject, "1,b,"},
                    CompletionCase{"ObjectWithThrowingToString",
                                   "({ toString: function () { throw new Error('no'); } })",
                                   svObject, "Error: no"}),
    test::CaseName());

// Where a script is found: the archive first (with "/" between folders),
// then the loose file the archive falls back to (its debug folder), then the
// current folder.
struct PlaceCase {
  std::string name;
  // The text is pasted into a JavaScript string literal, so a backslash is escaped twice: four in
  // the C++ source are two in the script and one in the name that require receives.
  std::string require;  // the name the script passes to require
  Members members;
  Members debug_files;  // relative to the archive's debug folder
  Members cwd_files;    // relative to the current folder
  std::string expected;
};

class ScriptPlaceTest : public ScriptTest, public testing::WithParamInterface<PlaceCase> {};

TEST_P(ScriptPlaceTest, RequireFindsTheScript) {
  const PlaceCase& row = GetParam();
  Members members = row.members;
  // main.js is added as an archive member in every row, so only the lookup of the required script
  // varies.
  members.push_back({"Scripts/main.js", "require('" + row.require + "');"});
  test::TempDir debug_dir;
  for (const auto& [name, bytes] : row.debug_files) debug_dir.Write(name, bytes);
  for (const auto& [name, bytes] : row.cwd_files) cwd_.Write(name, bytes);
  Start(members);
  // The debug folder is set after the engine exists and still counts, because the places are
  // searched when a script is requested.
  conf_.DebugPath = debug_dir.path();
  EXPECT_EQ(engine_->LoadScript("main.js").Text, row.expected);
}

// Each place holds a script with a different value, so the result names the place that was used.
// Taking the member away from the second row uncovers the debug file, and taking that away as well
// uncovers the one in the current folder.
INSTANTIATE_TEST_SUITE_P(
    Places, ScriptPlaceTest,
    testing::Values(PlaceCase{"BackslashesFindTheForwardSlashMember",
                              "lib\\\\util.js",
                              {{"Scripts/lib/util.js", "'member'"}},
                              {},
                              {},
                              "member"},
                    PlaceCase{"MemberBeforeLooseFiles",
                              "x.js",
                              {{"Scripts/x.js", "'member'"}},
                              {{"Scripts/x.js", "'debug'"}},
                              {{"Scripts/x.js", "'cwd'"}},
                              "member"},
                    PlaceCase{"DebugFolderWhenNoMember",
                              "x.js",
                              {},
                              {{"Scripts/x.js", "'debug'"}},
                              {{"Scripts/x.js", "'cwd'"}},
                              "debug"},
                    PlaceCase{
                        "CurrentFolderLast", "x.js", {}, {}, {{"Scripts/x.js", "'cwd'"}}, "cwd"},
                    PlaceCase{"CurrentFolderWithBackslashes",
                              "sub\\\\x.js",
                              {},
                              {},
                              {{"Scripts/sub/x.js", "'cwd'"}},
                              "cwd"}),
    test::CaseName());

TEST_F(ScriptLoadTest, MainScriptFromTheCurrentFolderWithoutAnyArchive) {
  cwd_.Write("Scripts/main.js", "'loose main'");
  // The engine works on this object, so it is declared first and destroyed last.
  TConfStream no_archive;  // nothing loaded: every name is a loose file
  TScriptEngine engine(no_archive, dialogs_);
  EXPECT_EQ(engine.LoadScript("main.js").Text, "loose main");
}

TEST_F(ScriptLoadTest, MissingMainScriptRaisesTheNotFoundError) {
  // The member "main.js" outside the Scripts folder must not be found, since script names are
  // taken relative to that folder. The error message still quotes the name as the caller gave it.
  Start({{"main.js", "'not in Scripts/'"}, {"Scripts/other.js", "1"}});
  try {
    engine_->LoadScript("main.js");
    FAIL() << "no error";
  } catch (const TScriptError& error) {
    EXPECT_EQ(error.Name(), "Vask Patcher");
    EXPECT_EQ(error.Message(), "Could not load file \"main.js\"");
    EXPECT_STREQ(error.what(), "Vask Patcher: Could not load file \"main.js\"");
  }
}

TEST_F(ScriptLoadTest, ErrorsInsideRequireAreExceptionsTheScriptCanCatch) {
  // The four calls cover a missing file, a missing argument, a script that throws while running
  // and one that does not parse. Errors raised by require itself carry the name "Vask Patcher",
  // while those of the loaded script keep their own name. For the syntax error only the name is
  // compared, which leaves the parser's wording open.
  Start({{"Scripts/main.js",
          "function attempt(f) {\n"
          "  try { f(); return 'no error'; }\n"
          "  catch (e) { return e.name + '|' + e.message + '|' + (e instanceof Error); }\n"
          "}\n"
          "[attempt(function () { require('nope.js'); }),\n"
          " attempt(function () { require(); }),\n"
          " attempt(function () { require('throws.js'); }),\n"
          " attempt(function () { require('broken.js'); }).split('|')[0]].join('\\n');"},
         {"Scripts/broken.js", "var = ;"},
         {"Scripts/throws.js", "throw new TypeError('thrown inside');"}});
  EXPECT_EQ(engine_->LoadScript("main.js").Text,
            "Vask Patcher|Could not load file \"nope.js\"|true\n"
            "Vask Patcher|Too few arguments|true\n"
            "TypeError|thrown inside|true\n"
            "SyntaxError");
}

TEST_F(ScriptLoadTest, UncaughtErrorsOfNestedScriptsReachTheCaller) {
  // The error crosses two require calls without being caught. It must name the file that is really
  // missing, not middle.js, which was found and was running.
  Start({{"Scripts/main.js", "require('middle.js');"},
         {"Scripts/middle.js", "require('missing.js');"}});
  try {
    engine_->LoadScript("main.js");
    FAIL() << "no error";
  } catch (const TScriptError& error) {
    EXPECT_EQ(error.Name(), "Vask Patcher");
    EXPECT_EQ(error.Message(), "Could not load file \"missing.js\"");
  }
  // The engine is still usable afterwards.
  EXPECT_EQ(Eval("typeof require").Text, "function");
}

TEST_F(ScriptLoadTest, DamagedMemberIsReportedAndNotReplacedByALooseFile) {
  ConfArchiveWriter writer;
  writer.Add("Scripts/main.js", "'member'");
  MemoryStream out;
  ASSERT_TRUE(writer.WriteTo(out).ok());
  std::string archive = out.Take();
  // These offsets depend on the layout ConfArchiveWriter produces and must follow it if the space
  // before the first member changes. Two FF bytes cannot start a zlib stream, as they name
  // compression method 15 where zlib knows only 8. The archive still loads; the damage shows when
  // the member is read.
  archive[18] = '\xFF';  // the first member's zlib header
  archive[19] = '\xFF';
  archive_dir_.Write("patcher.conf", archive);
  ASSERT_TRUE(conf_.Load(archive_dir_ / "patcher.conf"));
  // A good loose copy lies where the fallback would look. Running it would hide the damage, so the
  // error has to win over the fallback.
  cwd_.Write("Scripts/main.js", "'loose'");
  TScriptEngine engine(conf_, dialogs_);
  try {
    engine.LoadScript("main.js");
    FAIL() << "no error";
  } catch (const TScriptError& error) {
    EXPECT_EQ(error.Name(), "Vask Patcher");
    // rfind with start 0 tests for a prefix: the message must begin like the plain not-found one,
    // and the detail after the colon is left open.
    EXPECT_EQ(error.Message().rfind("Could not load file \"main.js\": ", 0), 0u) << error.Message();
  }
}

// ---- calling script functions ----

class ScriptCallTest : public ScriptTest {};

TEST_F(ScriptCallTest, ArgumentsAndResultCrossInBothDirections) {
  Start({{"Scripts/main.js",
          "function Describe() {\n"
          "  var out = [this === undefined ? 'undefined this' : 'global this'];\n"
          "  for (var i = 0; i < arguments.length; i++)\n"
          "    out.push(typeof arguments[i] + ' ' + arguments[i]);\n"
          "  return out.join('; ');\n"
          "}\n"
          "function Add(a, b) { return a + b; }"}});
  engine_->LoadScript("main.js");
  TScriptValue result;
  // The default TScriptValue arrives as undefined and Null() as null, which typeof reports as
  // "object". The arguments object is used so that an undefined argument still counts as passed.
  engine_->FunctionCall("Describe",
                        {TScriptValue(), TScriptValue::Null(), TScriptValue::FromBoolean(true),
                         TScriptValue::FromNumber(-2.5), TScriptValue::FromString("\xC3\xA9")},
                        result);
  EXPECT_EQ(result.Type, svString);
  // `this` undefined becomes the global object in sloppy code.
  EXPECT_EQ(result.Text,
            "global this; undefined undefined; object null; boolean true; number -2.5; "
            "string \xC3\xA9");
  // The same result object is used again, so the call must replace the earlier string's type as
  // well as set the number.
  engine_->FunctionCall("Add", {TScriptValue::FromNumber(40), TScriptValue::FromNumber(2)}, result);
  EXPECT_EQ(result.Type, svNumber);
  EXPECT_EQ(result.Number, 42);
}

TEST_F(ScriptCallTest, NothingHappensWithoutACallableGlobal) {
  Start({{"Scripts/main.js", "var NotAFunction = 5; var calls = 0;"}});
  engine_->LoadScript("main.js");
  for (const char* name : {"Missing", "NotAFunction"}) {
    SCOPED_TRACE(name);
    // The result is filled beforehand to show that a call to a missing or non-callable global
    // leaves the caller's value alone instead of setting it to undefined.
    TScriptValue result = TScriptValue::FromString("kept");
    engine_->FunctionCall(name, {}, result);
    EXPECT_EQ(result.Type, svString);
    EXPECT_EQ(result.Text, "kept");
  }
}

struct ThrowCase {
  std::string name;
  std::string statement;
  std::string error_name;
  std::string message;
  // what() joins name and message as "name: message", or is the message alone when the name is
  // empty.
  std::string what;
};

class ScriptThrowTest : public ScriptTest, public testing::WithParamInterface<ThrowCase> {};

TEST_P(ScriptThrowTest, ReachesTheCallerAsTScriptError) {
  const ThrowCase& row = GetParam();
  // Defining Fail does not throw, so LoadScript succeeds and the error can come only from
  // FunctionCall.
  Start({{"Scripts/main.js", "function Fail() { " + row.statement + " }"}});
  engine_->LoadScript("main.js");
  TScriptValue result;
  try {
    engine_->FunctionCall("Fail", {}, result);
    FAIL() << "no error";
  } catch (const TScriptError& error) {
    EXPECT_EQ(error.Name(), row.error_name);
    EXPECT_EQ(error.Message(), row.message);
    EXPECT_EQ(error.what(), row.what);
  }
}

// JavaScript can throw a value of any type. An object's own name and message are used even if it
// is no Error; a primitive, or an object without them, gives an empty name and its string form as
// the message. In NonBmpMessage the surrogate pair becomes one character and the lone D800 becomes
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Thrown, ScriptThrowTest,
    testing::Values(ThrowCase{"TypeError", "throw new TypeError('bad type');", "TypeError",
                              "bad type", "TypeError: bad type"},
                    ThrowCase{"String", "throw 'plain text';", "", "plain text", "plain text"},
                    ThrowCase{"Number", "throw 42;", "", "42", "42"},
                    ThrowCase{"NamedObject", "throw { name: 'Custom', message: 'own' };", "Custom",
                              "own", "Custom: own"},
                    ThrowCase{"PlainObject", "throw {};", "", "[object Object]", "[object Object]"},
                    ThrowCase{"NonBmpMessage", "throw new Error('\\uD83D\\uDE00 \\uD800');",
                              "Error", "\xF0\x9F\x98\x80 \xEF\xBF\xBD",
                              "Error: \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
                    ThrowCase{"FromRequire", "require('absent.js');", "Vask Patcher",
                              "Could not load file \"absent.js\"",
                              "Vask Patcher: Could not load file \"absent.js\""}),
    test::CaseName());

// ---- OnEvent ----

class ScriptEventTest : public ScriptTest {};

TEST_F(ScriptEventTest, EventsReachOnEventInOrderWithUpperCaseNames) {
  Start({{"Scripts/main.js", "var seen = []; function OnEvent(name) { seen.push(name); }"}});
  engine_->LoadScript("main.js");
  TUIEventManager manager;
  manager.SetScriptHook([this](const std::string& name) { engine_->OnEvent(name); });
  int callbacks = 0;
  // The callback is registered for "status" alone and so runs once, whereas the script hook
  // receives all five signalled events.
  manager.RegisterEvent(
      "status", [&](TUIEventType, PTValue, void*) { ++callbacks; }, nullptr);
  for (const char* name : {"status", "progress", "LockUI", "UnlockUI", "complete"}) {
    manager.SignalEvent(name, ueNone, nullptr);
  }
  engine_->OnEvent("Direct_call-9");  // upper-cased by the engine itself as well
  EXPECT_EQ(EvalText("seen.join(',')"), "STATUS,PROGRESS,LOCKUI,UNLOCKUI,COMPLETE,DIRECT_CALL-9");
  EXPECT_EQ(callbacks, 1);
}

TEST_F(ScriptEventTest, WithoutOnEventEventsAreNoError) {
  // A script without an OnEvent function is valid. The event is dropped just as FunctionCall
  // ignores a missing global.
  Start({{"Scripts/main.js", "var ran = true;"}});
  engine_->LoadScript("main.js");
  EXPECT_NO_THROW(engine_->OnEvent("status"));
  EXPECT_NO_THROW(engine_->OnEvent("complete"));
}

TEST_F(ScriptEventTest, AThrowingOnEventFailsThatEventOnly) {
  Start({{"Scripts/main.js",
          "var seen = [];\n"
          "function OnEvent(name) {\n"
          "  seen.push(name);\n"
          "  if (name === 'FAILED') throw new Error('handler broke on ' + name);\n"
          "}"}});
  engine_->LoadScript("main.js");
  try {
    engine_->OnEvent("failed");
    FAIL() << "no error";
  } catch (const TScriptError& error) {
    EXPECT_STREQ(error.what(), "Error: handler broke on FAILED");
  }
  engine_->OnEvent("complete");

  // Through the event manager the error is contained and later events go on.
  TUIEventManager manager;
  manager.SetScriptHook([this](const std::string& name) { engine_->OnEvent(name); });
  // OnEvent throws inside the hook here, and SignalEvent must not pass that on. The final list
  // holds FAILED and COMPLETE from the direct calls, then FAILED and STATUS from the manager.
  manager.SignalEvent("failed", ueNone, nullptr);
  manager.SignalEvent("status", ueContext, nullptr);
  EXPECT_EQ(EvalText("seen.join(',')"), "FAILED,COMPLETE,FAILED,STATUS");
}

// ---- the time budget ----

class ScriptBudgetTest : public ScriptTest {
 protected:
  // A test with an endless script waits at least this long for each timeout, so a larger value
  // slows the suite.
  static constexpr std::chrono::milliseconds kBudget{200};

  // Runs `entry` and expects the engine to stop it with the timeout error. FAIL returns from this
  // helper only, so the calling test goes on after a failure.
  void ExpectTimeout(const std::function<void()>& entry) {
    try {
      entry();
      FAIL() << "the script was not stopped";
    } catch (const TScriptError& error) {
      EXPECT_EQ(error.Name(), "RangeError");
      EXPECT_EQ(error.Message(), "execution timeout");
    }
  }
};

TEST_F(ScriptBudgetTest, EndlessMainScriptIsAbandonedAndTheEngineStaysUsable) {
  Start({{"Scripts/main.js", "var before = 'ran'; for (;;) {}"}, {"Scripts/next.js", "'next'"}},
        kBudget);
  ExpectTimeout([&] { engine_->LoadScript("main.js"); });
  // Stopping a script undoes nothing: what it did before the loop remains. The calls from here on
  // must also not be held to the budget that has already run out.
  EXPECT_EQ(EvalText("before"), "ran");
  EXPECT_EQ(engine_->LoadScript("next.js").Text, "next");
}

TEST_F(ScriptBudgetTest, CatchingTheTimeoutDoesNotKeepAScriptAlive) {
  // The nested loop.js uses up the budget and the timeout passes through a try block inside an
  // endless loop. If the script could catch it, `caught` would grow and OnEvent would never
  // return. Ping then reads the counter through a fresh call, which also shows that functions
  // defined earlier still work.
  Start({{"Scripts/main.js",
          "var caught = 0;\n"
          "function OnEvent(name) {\n"
          "  for (;;) { try { require('loop.js'); } catch (e) { caught++; } }\n"
          "}\n"
          "function Ping() { return 'pong ' + caught; }"},
         {"Scripts/loop.js", "while (true) {}"}},
        kBudget);
  engine_->LoadScript("main.js");
  ExpectTimeout([&] { engine_->OnEvent("status"); });
  TScriptValue result;
  engine_->FunctionCall("Ping", {}, result);
  EXPECT_EQ(result.Text, "pong 0");  // the catch block never got to run
}

TEST_F(ScriptBudgetTest, WaitingForThePlayerDoesNotCount) {
  // While the first alert is open an event arrives whose handler loops: it
  // is stopped after a budget of its own. The script that called alert then
  // still has (nearly) its whole budget for a loop long enough to meet the
  // engine's timeout checks, which it would not survive were the wait
  // counted. The budget is generous so that a loaded machine under a
  // sanitizer still runs the loop well within it.
  constexpr std::chrono::milliseconds kPlayerBudget{2000};
  Start({{"Scripts/main.js",
          "function OnEvent(name) { for (;;) {} }\n"
          "alert('welcome');\n"
          "var sum = 0;\n"
          "for (var i = 0; i < 100000; i++) { sum += i; }\n"
          "sum;"}},
        kPlayerBudget);
  int nested_timeouts = 0;
  dialogs_.during = [&] {
    // The timeout is caught here, inside the dialog. Let out of Alert, it would reach the waiting
    // script as an error from its alert call and end it before the sum.
    ExpectTimeout([&] { engine_->OnEvent("status"); });
    ++nested_timeouts;
  };
  // The numbers 0 to 99999 add up to 99999 * 100000 / 2 = 4999950000, so this value proves that
  // the loop ran to its end.
  EXPECT_EQ(engine_->LoadScript("main.js").Number, 4999950000.0);
  EXPECT_EQ(nested_timeouts, 1);
}

TEST_F(ScriptBudgetTest, PendingFinalizersCannotHangTheEngineDestruction) {
  // The global `keep` holds the object until the engine is destroyed, so its finalizer first runs
  // during that destruction, when no LoadScript or FunctionCall is active.
  Start({{"Scripts/main.js", "var keep = {}; Duktape.fin(keep, function () { for (;;) {} });"}},
        kBudget);
  engine_->LoadScript("main.js");
  // Destroying the engine here, not in the fixture's destructor, puts the wait inside the test
  // while conf_ and dialogs_ still exist.
  engine_.reset();  // returns: the finalizer is stopped like any other script
}

}  // namespace
}  // namespace vask
