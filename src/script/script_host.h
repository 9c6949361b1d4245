// The script host: one Duktape engine in which the configuration's scripts
// (the archive's folder "Scripts/") run, and the two ways the program enters
// it: LoadScript runs a script, FunctionCall calls a global function (the UI
// events reach "OnEvent" that way). The natives scripts see are in
// script_bindings.h; the engine creates them.
//
// Ownership: TScriptEngine owns its Duktape heap, the natives (`alert`,
// `require`) and the "mainWindow" object. It borrows the configuration
// archive and the dialogs, which must outlive it; a window published through
// ScriptMainForm() must be withdrawn before the window dies.
//
// Threads: main thread only. Entries may nest: a script's `require`, or an
// event delivered while `alert` waits for the player.
//
// Errors: whatever stops a script (not found, syntax error, an uncaught
// exception, its time budget used up) reaches the C++ caller as TScriptError.
// Duktape unwinds with longjmp; it only ever does so inside the engine or
// across native functions written to allow it, never across a C++ frame
// that has destructors to run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct duk_hthread;  // Duktape's context; its header stays out of ours

namespace vask {

class TConfStream;
class TScriptBudget;
class TScriptDialogs;
class TScriptForm;
class TScriptFunctions;

enum TScriptValueType : uint8_t { svUndefined, svNull, svBoolean, svNumber, svString, svObject };

// A script value as C++ sees it. Strings are UTF-8. An object (functions and
// arrays too) is described by its string conversion, and passed back into
// the engine it travels as that string.
struct TScriptValue {
  TScriptValueType Type = svUndefined;
  bool Boolean = false;
  double Number = 0;
  std::string Text;  // a string's text, or an object's string conversion

  static TScriptValue Null();
  static TScriptValue FromBoolean(bool boolean);
  static TScriptValue FromNumber(double number);
  static TScriptValue FromString(std::string text);
};

// An error a script raised or met: the error's name ("SyntaxError",
// "Vask Patcher" ...) and message, both UTF-8. what() is "name: message", or
// the message alone when the script threw something without a name.
class TScriptError : public std::runtime_error {
 public:
  TScriptError(std::string name, std::string message);
  const std::string& Name() const { return fName; }
  const std::string& Message() const { return fMessage; }

 private:
  std::string fName;
  std::string fMessage;
};

class TScriptEngine {
 public:
  // How long one entry from C++ may run, nested entries included; time spent
  // waiting for the player (alert's message box) does not count.
  static constexpr std::chrono::milliseconds kDefaultBudget{10000};

  // Creates the engine and registers `alert` and `require`.
  TScriptEngine(TConfStream& conf, TScriptDialogs& dialogs,
                std::chrono::milliseconds budget = kDefaultBudget);
  ~TScriptEngine();
  TScriptEngine(const TScriptEngine&) = delete;
  TScriptEngine& operator=(const TScriptEngine&) = delete;

  // Runs "Scripts/" + Name in the global scope and returns its completion
  // value. The script is the archive's member ("\" in Name works as "/"), or
  // the loose file the archive falls back to, or else the file of that
  // relative path in the current folder; every call runs it anew. A script
  // that is nowhere raises "Vask Patcher": Could not load file "Name".
  TScriptValue LoadScript(const std::string& Name);

  // Calls the global function Name with `this` undefined and puts its result
  // into AResult. Without a callable global Name nothing happens and AResult
  // keeps its content.
  void FunctionCall(const std::string& Name, const std::vector<TScriptValue>& Arguments,
                    TScriptValue& AResult);

  // Calls "OnEvent" with the event name in upper case; the result is dropped.
  void OnEvent(const std::string& EventName);

  TScriptFunctions& ScriptFunctions() { return *fFunctions; }
  // The "mainWindow" object: the window publishes itself through it.
  TScriptForm& ScriptMainForm() { return *fMainForm; }

  // For the natives. The context, for registering them.
  duk_hthread* Context() const { return fContext.get(); }
  // Inside a native function only: runs script `name` as LoadScript does and
  // pushes its completion value onto `ctx`; a failure is thrown into the
  // calling script, which can catch it.
  void RequireScript(duk_hthread* ctx, const char* name, size_t size);
  // Inside a native function only: throws an error named "Vask Patcher"
  // whose message is the string on top of `ctx`.
  [[noreturn]] static void ThrowVaskPatcherError(duk_hthread* ctx);

  // While alive, the clock of the running entry stands still (the program
  // waits for the player); an entry made meanwhile gets a budget of its own.
  class TBudgetPause {
   public:
    explicit TBudgetPause(TScriptEngine& engine);
    ~TBudgetPause();
    TBudgetPause(const TBudgetPause&) = delete;
    TBudgetPause& operator=(const TBudgetPause&) = delete;

   private:
    TScriptBudget& fBudget;
    std::chrono::steady_clock::duration fLeft{};
    int fDepth = 0;
  };

 private:
  class TEntry;
  struct TContextDeleter {
    void operator()(duk_hthread* ctx) const;
  };
  enum class TReadResult { kFound, kNotFound, kDamaged, kFailed };

  // C++ only, no engine calls: the script's bytes into fSource, or the
  // reason into fHostError.
  TReadResult ReadScript(const char* name, size_t size) noexcept;
  // Takes the [value, description] pair a call left on top of the stack.
  TScriptValue TakeResult();
  // Takes the error a call left on top of the stack and throws it.
  [[noreturn]] void ThrowTopError();

  TConfStream& fConf;
  std::unique_ptr<TScriptBudget> fBudget;  // the heap's user data: outlives the heap
  std::unique_ptr<duk_hthread, TContextDeleter> fContext;
  std::unique_ptr<TScriptFunctions> fFunctions;
  std::unique_ptr<TScriptForm> fMainForm;
  // Hand-over slots between the C++ helpers and the engine code that calls
  // them (see ReadScript).
  std::string fSource;
  std::string fHostError;
};

}  // namespace vask
