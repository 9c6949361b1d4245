// What the program puts into the scripts' global scope next to the engine's
// own library: the natives `alert` and `require` (TScriptFunctions) and the
// object "mainWindow" (TScriptForm) with the window's title, width and
// height. The engine (script_host.h) creates and owns both; the front ends
// supply the two interfaces below.
//
// Ownership: TScriptFunctions borrows the dialogs, which must outlive the
// engine. TScriptForm borrows the published window until Withdraw. Main
// thread only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct duk_hthread;

namespace vask {

class TScriptEngine;

// How `alert` shows its text: the window shows a message box captioned
// "Vask Patcher" and returns when the player has closed it.
class TScriptDialogs {
 public:
  virtual ~TScriptDialogs() = default;
  // `text` is UTF-8.
  virtual void Alert(const std::string& text) = 0;
};

// The console front end's dialogs: one line "Vask Patcher: TEXT" per alert.
class TConsoleDialogs final : public TScriptDialogs {
 public:
  explicit TConsoleDialogs(std::FILE* out = stderr) : fOut(out) {}
  void Alert(const std::string& text) override;

 private:
  std::FILE* fOut;
};

// The window as "mainWindow" shows it to scripts. Texts are UTF-8; sizes are
// in pixels.
class TScriptWindow {
 public:
  virtual ~TScriptWindow() = default;
  virtual std::string Title() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual int Width() const = 0;
  virtual void SetWidth(int width) = 0;
  virtual int Height() const = 0;
  virtual void SetHeight(int height) = 0;
};

// `alert` and `require` on the global object: declared length 1, neither
// writable nor enumerable nor configurable.
class TScriptFunctions {
 public:
  // Registers both natives on the engine's global object.
  TScriptFunctions(TScriptEngine& engine, TScriptDialogs& dialogs);
  TScriptFunctions(const TScriptFunctions&) = delete;
  TScriptFunctions& operator=(const TScriptFunctions&) = delete;

 private:
  // alert(...): every argument's string form, without separators.
  static int NativeAlert(duk_hthread* ctx);
  // require(name): runs the script and returns its completion value.
  static int NativeRequire(duk_hthread* ctx);
  static int Register(duk_hthread* ctx, void* self);
  // No engine calls: shows the text, or keeps the reason in fError.
  bool ShowAlert(const char* text, size_t size) noexcept;

  TScriptEngine& fBESEN;
  TScriptDialogs& fDialogs;
  std::string fError;
};

// "mainWindow": a plain object whose `title`, `width` and `height` are
// accessors reaching the bound window on every read and write. Writing
// converts the value first (to a string, or to an integer).
class TScriptForm {
 public:
  explicit TScriptForm(TScriptEngine& engine);
  TScriptForm(const TScriptForm&) = delete;
  TScriptForm& operator=(const TScriptForm&) = delete;

  // Binds `window` and defines the global "mainWindow" (writable and
  // configurable, not enumerable). The window calls it once it is built.
  void Publish(TScriptWindow& window);
  // Deletes the global and unbinds the window; a reference a script kept
  // then reads undefined and its writes are dropped. The window calls it
  // before it dies.
  void Withdraw();

  TScriptWindow* Form() const { return fForm; }

 private:
  enum class TField { kTitle, kWidth, kHeight };
  enum class TAccess { kDone, kNoWindow, kFailed };

  static int Define(duk_hthread* ctx, void* self);
  static int Delete(duk_hthread* ctx, void* self);
  template <TField field>
  static int Get(duk_hthread* ctx);
  template <TField field>
  static int Set(duk_hthread* ctx);
  // No engine calls: between the window and fText / fNumber, or the reason
  // into fError.
  TAccess Read(TField field) noexcept;
  TAccess Write(TField field, const char* text, size_t size, int number) noexcept;

  TScriptEngine& fEngine;
  TScriptWindow* fForm = nullptr;
  std::string fText;
  int fNumber = 0;
  std::string fError;
};

}  // namespace vask
