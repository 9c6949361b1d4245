/*
 * Runs small scripts in a real engine and checks the globals alert, require and mainWindow from
 * both the script's side and the C++ side. Scripts enter through Start and LoadScript or as short
 * code through Eval; alert texts come out in dialogs_, and window changes in the fields of a
 * FakeWindow. The window tests depend on an order: Start creates the engine, Publish makes
 * mainWindow visible to scripts, and Withdraw has to come before the window is destroyed. The
 * console dialogs are tested without an engine.
 */
#include "script/script_bindings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/script_fixture.h"
#include "support/case_name.h"

namespace vask {
namespace {

using test::ScriptTest;

// ---- alert and require ----

class ScriptFunctionsTest : public ScriptTest {};

struct AlertCase {
  std::string name;
  std::string script;
  std::string shown;
};

class ScriptAlertTest : public ScriptTest, public testing::WithParamInterface<AlertCase> {};

TEST_P(ScriptAlertTest, ShowsTheArgumentsTextsWithoutSeparators) {
  const AlertCase& row = GetParam();
  Start({{"Scripts/main.js", row.script}});
  const TScriptValue result = engine_->LoadScript("main.js");
  EXPECT_EQ(dialogs_.texts, std::vector<std::string>{row.shown});
  EXPECT_EQ(result.Type, svUndefined);  // alert's own result
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScriptAlertTest,
    testing::Values(AlertCase{"NumberLetterTrueNull", "alert(1, 'a', true, null);", "1atruenull"},
                    AlertCase{"NoArgument", "alert();", ""},
                    AlertCase{"UndefinedAndNumberForms",
                              "alert(undefined, ' ', 0.1, ' ', -0, ' ', 1e21, ' ', 1/3);",
                              "undefined 0.1 0 1e+21 0.3333333333333333"},
                    AlertCase{
                        "ObjectsByTheirStringConversion",
                        "alert({}, [1, [2, 3]], { toString: function () { return 'own'; } });",
                        "[object Object]1,2,3own"},
                    AlertCase{"Utf8SourceStaysUtf8", "alert('h\xC3\xA9llo \xE2\x98\x83');",
                              "h\xC3\xA9llo \xE2\x98\x83"},
                    AlertCase{"SurrogatesBecomeUtf8", "alert('\\uD83D\\uDE00', '|', '\\uDC00');",
                              "\xF0\x9F\x98\x80|\xEF\xBF\xBD"},
                    AlertCase{"ThroughCallAndApply", "alert.apply(null, ['x', 2]);", "x2"}),
    test::CaseName());

TEST_F(ScriptFunctionsTest, AlertMayBeCalledWhileTheScriptRequiresAndTheTextsKeepTheirOrder) {
  Start({{"Scripts/main.js", "alert('main'); require('b.js'); alert('main again');"},
         {"Scripts/b.js", "alert('b');"}});
  engine_->LoadScript("main.js");
  EXPECT_EQ(dialogs_.texts, (std::vector<std::string>{"main", "b", "main again"}));
}

TEST_F(ScriptFunctionsTest, AFailingDialogIsAnErrorTheScriptCanCatch) {
  Start({{"Scripts/main.js",
          "var outcome;\n"
          "try { alert('x'); outcome = 'shown'; } catch (e) { outcome = e.name + ': ' + e.message; "
          "}\n"
          "outcome;"}});
  // RecordingDialogs stores the text and then runs `during`, so this throws from inside the native
  // Alert call. The C++ exception has to come back as a script Error whose message is its what().
  dialogs_.during = [] { throw std::runtime_error("no display"); };
  EXPECT_EQ(engine_->LoadScript("main.js").Text, "Error: no display");
}

TEST_F(ScriptFunctionsTest, AlertAndRequireCannotBeReplacedListedOrDeleted) {
  Start({});
  // Writes to a read-only global are ignored in sloppy code but raise a TypeError in strict code,
  // so the first row still sees two functions while the third returns the error's name. Deleting a
  // property that is not configurable gives false.
  const struct {
    const char* code;
    const char* expected;
  } cases[] = {
      {"alert = 5; require = null; typeof alert + ' ' + typeof require", "function function"},
      {"String(delete alert) + ' ' + String(delete require)", "false false"},
      {"(function () { 'use strict'; try { alert = 5; } catch (e) { return e.name; } })()",
       "TypeError"},
      {"Object.keys(this).indexOf('alert') + ' ' + Object.keys(this).indexOf('require')", "-1 -1"},
      {"var d = Object.getOwnPropertyDescriptor(this, 'alert');"
       "[d.writable, d.enumerable, d.configurable].join()",
       "false,false,false"},
      {"var d = Object.getOwnPropertyDescriptor(this, 'require');"
       "[d.writable, d.enumerable, d.configurable].join()",
       "false,false,false"},
      {"alert.length + ' ' + require.length", "1 1"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(EvalText(row.code), row.expected);
  }
}

TEST(ConsoleDialogsTest, WritesOneLinePerAlert) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  TConsoleDialogs dialogs(out);
  dialogs.Alert("Hello");
  // An empty text still gives a whole line: the prefix, its blank and the line end.
  dialogs.Alert("");
  dialogs.Alert("h\xC3\xA9");
  // C requires a repositioning call between writing to a stream and reading from it; this one also
  // returns to the first line.
  std::rewind(out);
  std::string written;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) written.append(buffer, n);
  std::fclose(out);
  EXPECT_EQ(written, "Vask Patcher: Hello\nVask Patcher: \nVask Patcher: h\xC3\xA9\n");
}

// ---- mainWindow ----

class FakeWindow final : public TScriptWindow {
 public:
  // Only this getter looks at `broken`, so a test that sets it must read the title to get the
  // exception.
  std::string Title() const override {
    if (broken) throw std::runtime_error("the window is gone");
    return title;
  }
  void SetTitle(const std::string& value) override { title = value; }
  int Width() const override { return width; }
  void SetWidth(int value) override { width = value; }
  int Height() const override { return height; }
  void SetHeight(int value) override { height = value; }

  std::string title = "Patcher";
  int width = 640;
  int height = 480;
  bool broken = false;
};

class ScriptFormTest : public ScriptTest {
 protected:
  // window_ belongs to the derived class and is destroyed before the base class's engine_. Without
  // the withdrawal the form would still refer to a dead window while the engine shuts down.
  // engine_ is null when Start was not called.
  ~ScriptFormTest() override {
    if (engine_) engine_->ScriptMainForm().Withdraw();  // as the window does before it dies
  }

  FakeWindow window_;
};

TEST_F(ScriptFormTest, MainWindowExistsOnlyOnceTheWindowPublishedIt) {
  Start({{"Scripts/main.js", "mainWindow.title = 'too early';"},
         {"Scripts/events.js",
          "var titles = [];\n"
          "function OnEvent(name) { titles.push(name + ' ' + mainWindow.title); }"}});
  try {
    engine_->LoadScript("main.js");
    FAIL() << "mainWindow was there before the window";
  } catch (const TScriptError& error) {
    EXPECT_EQ(error.Name(), "ReferenceError");
  }
  // events.js can load before the window is published because mainWindow is named only inside
  // OnEvent's body, where it is looked up when the event runs.
  engine_->LoadScript("events.js");
  engine_->ScriptMainForm().Publish(window_);
  EXPECT_EQ(engine_->ScriptMainForm().Form(), &window_);
  engine_->OnEvent("status");
  EXPECT_EQ(EvalText("titles.join()"), "STATUS Patcher");
  EXPECT_EQ(window_.title, "Patcher");
}

TEST_F(ScriptFormTest, ReadsAndWritesReachTheWindowEveryTime) {
  Start({});
  engine_->ScriptMainForm().Publish(window_);
  const std::string read = "[mainWindow.title, mainWindow.width, mainWindow.height].join('|')";
  EXPECT_EQ(EvalText(read), "Patcher|640|480");
  // Changing the fields from C++ and reading again shows that the script object keeps no copy of
  // the values.
  window_.title = "Changed by the window";
  window_.width = 800;
  EXPECT_EQ(EvalText(read), "Changed by the window|800|480");

  // Values are converted on their way in: the string '300.7' becomes the number 300.7 and is cut
  // to the int 300. The number 42 below becomes the text "42" in the same way.
  Eval(
      "mainWindow.title = 'Sn\\u00F6 \\uD83D\\uDE00'; mainWindow.width = 1024;"
      "mainWindow.height = '300.7';");
  EXPECT_EQ(window_.title, "Sn\xC3\xB6 \xF0\x9F\x98\x80");
  EXPECT_EQ(window_.width, 1024);
  EXPECT_EQ(window_.height, 300);
  Eval("mainWindow.title = 42;");
  EXPECT_EQ(window_.title, "42");
  EXPECT_EQ(EvalText("typeof mainWindow.width + ' ' + typeof mainWindow.title"), "number string");
}

TEST_F(ScriptFormTest, MainWindowIsWritableAndConfigurableButNotEnumerable) {
  Start({});
  engine_->ScriptMainForm().Publish(window_);
  EXPECT_EQ(EvalText("var d = Object.getOwnPropertyDescriptor(this, 'mainWindow');"
                     "[d.writable, d.enumerable, d.configurable].join()"),
            "true,false,true");
  EXPECT_EQ(Eval("Object.keys(this).indexOf('mainWindow')").Number, -1);
  // The assignment replaces the global variable and does not touch the window, so the title stays
  // as it was.
  EXPECT_EQ(Eval("mainWindow = 5; mainWindow").Number, 5);
  EXPECT_EQ(window_.title, "Patcher");
}

TEST_F(ScriptFormTest, AWithdrawnWindowIsNoLongerReached) {
  Start({});
  TScriptForm& form = engine_->ScriptMainForm();
  form.Publish(window_);
  // A second reference outlives the global name that Withdraw removes. Writes through it are then
  // dropped and reads give undefined, without an exception.
  Eval("var kept = mainWindow;");
  form.Withdraw();
  EXPECT_EQ(form.Form(), nullptr);
  EXPECT_EQ(EvalText("typeof mainWindow"), "undefined");
  EXPECT_EQ(Eval("kept.width = 5; kept.title = 'x'; kept.width").Type, svUndefined);
  EXPECT_EQ(window_.width, 640);
  EXPECT_EQ(window_.title, "Patcher");

  form.Publish(window_);  // a new window publishes itself again
  EXPECT_EQ(Eval("mainWindow.width").Number, 640);
}

TEST_F(ScriptFormTest, AFailingWindowIsAnErrorTheScriptCanCatch) {
  Start({});
  engine_->ScriptMainForm().Publish(window_);
  window_.broken = true;
  EXPECT_EQ(EvalText("try { mainWindow.title; } catch (e) { e.message }"), "the window is gone");
}

}  // namespace
}  // namespace vask
