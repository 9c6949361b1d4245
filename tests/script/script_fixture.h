// The setting of the script tests: a configuration archive written by our own
// writer into a real file, an engine over it, and a fresh, empty current
// folder for every test (the engine falls back to files there).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/conf_stream.h"
#include "config/conf_writer.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "script/script_bindings.h"
#include "script/script_host.h"
#include "support/temp_dir.h"

namespace vask::test {

using Members = std::vector<std::pair<std::string, std::string>>;

// Keeps every alert text; `during` runs while the "message box" is open.
class RecordingDialogs final : public TScriptDialogs {
 public:
  void Alert(const std::string& text) override {
    texts.push_back(text);
    if (during) during();
  }

  std::vector<std::string> texts;
  std::function<void()> during;
};

class ScriptTest : public testing::Test {
 protected:
  ScriptTest() : previous_dir_(GetCurrentDir()) { EXPECT_TRUE(SetCurrentDir(cwd_.path())); }
  ~ScriptTest() override { SetCurrentDir(previous_dir_); }

  // Writes the archive with `members` (full names, "Scripts/main.js") and
  // creates the engine over it.
  TScriptEngine& Start(const Members& members,
                       std::chrono::milliseconds budget = TScriptEngine::kDefaultBudget) {
    ConfArchiveWriter writer;
    for (const auto& [name, bytes] : members) writer.Add(name, bytes);
    MemoryStream out;
    const Status written = writer.WriteTo(out);
    EXPECT_TRUE(written.ok()) << written.message();
    archive_dir_.Write("patcher.conf", out.Take());
    EXPECT_TRUE(conf_.Load(archive_dir_ / "patcher.conf")) << conf_.LastError();
    engine_ = std::make_unique<TScriptEngine>(conf_, dialogs_, budget);
    return *engine_;
  }

  // Evaluates `code` in the global scope through the global `eval`.
  TScriptValue Eval(const std::string& code) {
    TScriptValue result;
    engine_->FunctionCall("eval", {TScriptValue::FromString(code)}, result);
    return result;
  }
  std::string EvalText(const std::string& code) { return Eval(code).Text; }

  TempDir cwd_;
  TempDir archive_dir_;
  std::string previous_dir_;
  RecordingDialogs dialogs_;
  TConfStream conf_;
  std::unique_ptr<TScriptEngine> engine_;
};

}  // namespace vask::test
