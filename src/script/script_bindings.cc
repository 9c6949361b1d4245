/*
 * Scripts reach C++ here through natives that carry a raw pointer to their C++ object. The alert
 * native and the window accessors convert their arguments on the Duktape stack, then hand the work
 * to a noexcept member, which leaves a result or a reason in fields; the native raises that reason
 * as a script error only after the member has returned. Setup goes the other way: C++ enters the
 * engine through duk_safe_call, whose single result slot holds either a value or the error.
 * Because the pointers are raw, both objects must exist as long as scripts can call the natives.
 */
#include "script/script_bindings.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "script/engine_text.h"
#include "script/script_host.h"

// The natives below run inside Duktape, which unwinds errors with longjmp:
// between two engine calls they hold no C++ object with a destructor, and
// every call into C++ that may throw goes through a noexcept helper that
// leaves its result or its reason in a member.

namespace vask {

namespace {

// The C++ object a native belongs to, kept on the function object under a
// key that scripts cannot reach.
template <class T>
T* Self(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, DUK_HIDDEN_SYMBOL("self"));
  void* self = duk_get_pointer(ctx, -1);
  // Drops the function and the property value, leaving the caller's stack as it was; the raw
  // pointer does not depend on either.
  duk_pop_2(ctx);
  return static_cast<T*>(self);
}

// [...] -> [..., function]
void PushNative(duk_context* ctx, duk_c_function native, duk_idx_t nargs, const char* name,
                duk_int_t length, void* self) {
  duk_push_c_function(ctx, native, nargs);
  duk_push_pointer(ctx, self);
  duk_put_prop_literal(ctx, -2, DUK_HIDDEN_SYMBOL("self"));
  // Set explicitly because a DUK_VARARGS function would otherwise report length 0, while alert and
  // require declare 1.
  duk_push_literal(ctx, "length");
  duk_push_int(ctx, length);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_ATTR_C | DUK_DEFPROP_FORCE);
  duk_push_literal(ctx, "name");
  duk_push_string(ctx, name);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_ATTR_C | DUK_DEFPROP_FORCE);
}

// A C++ failure, as an ordinary error in the calling script.
[[noreturn]] void ThrowHostError(duk_context* ctx, const std::string& reason) {
  // The "%s" keeps percent signs in the reason from being read as format directives. `reason` must
  // be a reference to a member: a temporary's destructor would be skipped by the longjmp.
  duk_error(ctx, DUK_ERR_ERROR, "%s", reason.c_str());
  std::abort();  // not reached: duk_error does not return
}

// Copying the text can itself run out of memory. The callers are noexcept, so an exception leaving
// here would end the process; an empty reason is kept instead.
void Keep(std::string& slot, const std::exception* error) {
  try {
    slot = error != nullptr ? error->what() : "unknown error";
  } catch (...) {
    slot.clear();
  }
}

}  // namespace

void TConsoleDialogs::Alert(const std::string& text) {
  std::fprintf(fOut, "Vask Patcher: %s\n", text.c_str());
  std::fflush(fOut);
}

// ---- alert and require ----

TScriptFunctions::TScriptFunctions(TScriptEngine& engine, TScriptDialogs& dialogs)
    : fBESEN(engine), fDialogs(dialogs) {
  duk_context* ctx = fBESEN.Context();
  // Asks for one result in both outcomes, so success and failure each leave exactly one value to
  // pop.
  if (duk_safe_call(ctx, Register, this, 0, 1) != DUK_EXEC_SUCCESS) {
    // Copied before the pop, after which the engine may free the string.
    const std::string reason = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    throw TScriptError("", "cannot register the natives: " + reason);
  }
  duk_pop(ctx);
}

int TScriptFunctions::Register(duk_context* ctx, void* self) {
  duk_push_global_object(ctx);
  duk_push_literal(ctx, "alert");
  PushNative(ctx, NativeAlert, DUK_VARARGS, "alert", 1, self);
  // With the key and the function on top, the global object is at -3.
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WEC);
  duk_push_literal(ctx, "require");
  PushNative(ctx, NativeRequire, DUK_VARARGS, "require", 1, self);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WEC);
  return 0;
}

// Converts the arguments in place and joins them, so alert("a", 1, true) shows "a1true" and
// alert() shows an empty text. The joined string stays on the stack, which keeps `text` valid
// during ShowAlert.
int TScriptFunctions::NativeAlert(duk_context* ctx) {
  const duk_idx_t count = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < count; ++i) duk_to_string(ctx, i);
  duk_concat(ctx, count);
  duk_size_t size = 0;
  const char* text = duk_get_lstring(ctx, -1, &size);
  TScriptFunctions* self = Self<TScriptFunctions>(ctx);
  if (!self->ShowAlert(text, size)) ThrowHostError(ctx, self->fError);
  return 0;
}

bool TScriptFunctions::ShowAlert(const char* text, size_t size) noexcept {
  try {
    const std::string utf8 = EngineTextToUtf8({text, size});
    // Being scoped, the pause also ends when Alert throws, before the reason is kept.
    TScriptEngine::TBudgetPause pause(fBESEN);  // the player reads at leisure
    fDialogs.Alert(utf8);
    return true;
  } catch (const std::exception& error) {
    Keep(fError, &error);
  } catch (...) {
    Keep(fError, nullptr);
  }
  return false;
}

int TScriptFunctions::NativeRequire(duk_context* ctx) {
  // Tests the argument count, not the value: require(undefined) passes and asks for a script named
  // "undefined".
  if (duk_get_top(ctx) == 0) {
    duk_push_literal(ctx, "Too few arguments");
    TScriptEngine::ThrowVaskPatcherError(ctx);
  }
  duk_size_t size = 0;
  const char* name = duk_to_lstring(ctx, 0, &size);
  // The converted name remains at index 0, so the pointer stays valid while the script runs. The
  // completion value ends up on top, where returning 1 picks it up.
  Self<TScriptFunctions>(ctx)->fBESEN.RequireScript(ctx, name, size);
  return 1;
}

// ---- mainWindow ----

TScriptForm::TScriptForm(TScriptEngine& engine) : fEngine(engine) {}

void TScriptForm::Publish(TScriptWindow& window) {
  fForm = &window;
  duk_context* ctx = fEngine.Context();
  if (duk_safe_call(ctx, Define, this, 0, 1) != DUK_EXEC_SUCCESS) {
    // Unbinds again, so a failed Publish leaves no window behind.
    fForm = nullptr;
    const std::string reason = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    throw TScriptError("", "cannot publish mainWindow: " + reason);
  }
  duk_pop(ctx);
}

void TScriptForm::Withdraw() {
  // Cleared first, so accessors a script still holds stop reaching the window whatever happens to
  // the global.
  fForm = nullptr;
  duk_context* ctx = fEngine.Context();
  // Deleting a configurable own property does not fail; a script that made
  // it non-configurable keeps an object that no longer reaches the window.
  duk_safe_call(ctx, Delete, this, 0, 1);
  duk_pop(ctx);
}

int TScriptForm::Define(duk_context* ctx, void* self) {
  duk_push_global_object(ctx);
  duk_push_literal(ctx, "mainWindow");
  duk_push_object(ctx);
  const struct {
    const char* name;
    duk_c_function get;
    duk_c_function set;
  } properties[] = {
      {"title", Get<TField::kTitle>, Set<TField::kTitle>},
      {"width", Get<TField::kWidth>, Set<TField::kWidth>},
      {"height", Get<TField::kHeight>, Set<TField::kHeight>},
  };
  for (const auto& property : properties) {
    duk_push_string(ctx, property.name);
    PushNative(ctx, property.get, 0, property.name, 0, self);
    PushNative(ctx, property.set, 1, property.name, 1, self);
    // Key, getter and setter lie above the new object, hence -4; the call consumes all three, so
    // each round starts with the object on top.
    duk_def_prop(ctx, -4,
                 DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE |
                     DUK_DEFPROP_CLEAR_CONFIGURABLE);
  }
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_ATTR_WC);
  return 0;
}

int TScriptForm::Delete(duk_context* ctx, void*) {
  duk_push_global_object(ctx);
  duk_del_prop_literal(ctx, -1, "mainWindow");
  return 0;
}

// Duktape passes a native only its context, so the field is fixed at compile time, one
// instantiation per accessor. Returning 0 makes the script read undefined.
template <TScriptForm::TField field>
int TScriptForm::Get(duk_context* ctx) {
  TScriptForm* self = Self<TScriptForm>(ctx);
  switch (self->Read(field)) {
    case TAccess::kNoWindow: return 0;
    case TAccess::kFailed: ThrowHostError(ctx, self->fError);
    case TAccess::kDone: break;
  }
  if (field == TField::kTitle) {
    duk_push_lstring(ctx, self->fText.data(), self->fText.size());
  } else {
    duk_push_int(ctx, self->fNumber);
  }
  return 1;
}

template <TScriptForm::TField field>
int TScriptForm::Set(duk_context* ctx) {
  const char* text = nullptr;
  duk_size_t size = 0;
  int number = 0;
  // Conversion comes before the window is touched because it may run the script's own toString or
  // valueOf, which can throw. For sizes, "12.9" becomes 12 and NaN becomes 0.
  if (field == TField::kTitle) {
    text = duk_to_lstring(ctx, 0, &size);
  } else {
    number = duk_to_int(ctx, 0);
  }
  TScriptForm* self = Self<TScriptForm>(ctx);
  // Only a failure is raised; without a window the write is silently dropped.
  if (self->Write(field, text, size, number) == TAccess::kFailed) {
    ThrowHostError(ctx, self->fError);
  }
  return 0;
}

TScriptForm::TAccess TScriptForm::Read(TField field) noexcept {
  // Checked on each access, since a script can keep the object after Withdraw.
  if (fForm == nullptr) return TAccess::kNoWindow;
  try {
    switch (field) {
      case TField::kTitle: fText = fForm->Title(); break;
      case TField::kWidth: fNumber = fForm->Width(); break;
      case TField::kHeight: fNumber = fForm->Height(); break;
    }
    return TAccess::kDone;
  } catch (const std::exception& error) {
    Keep(fError, &error);
  } catch (...) {
    Keep(fError, nullptr);
  }
  return TAccess::kFailed;
}

TScriptForm::TAccess TScriptForm::Write(TField field, const char* text, size_t size,
                                        int number) noexcept {
  if (fForm == nullptr) return TAccess::kNoWindow;
  try {
    switch (field) {
      // `text` is set for the title alone; for the sizes it is null and stays unused.
      case TField::kTitle: fForm->SetTitle(EngineTextToUtf8({text, size})); break;
      case TField::kWidth: fForm->SetWidth(number); break;
      case TField::kHeight: fForm->SetHeight(number); break;
    }
    return TAccess::kDone;
  } catch (const std::exception& error) {
    Keep(fError, &error);
  } catch (...) {
    Keep(fError, nullptr);
  }
  return TAccess::kFailed;
}

}  // namespace vask
