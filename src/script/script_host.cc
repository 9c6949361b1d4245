#include "script/script_host.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "config/conf_stream.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "script/engine_text.h"
#include "script/script_bindings.h"

namespace vask {

// The clock of the script entries. Only the outermost entry starts it;
// Duktape asks Spent() every few hundred thousand instructions and, once it
// says yes, keeps throwing until the script has unwound out of the engine.
class TScriptBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TScriptBudget(std::chrono::milliseconds limit) : fLimit(limit) {}

  void Enter() {
    if (fDepth++ == 0) fDeadline = Clock::now() + fLimit;
  }
  void Leave() { --fDepth; }
  bool Spent() const { return fDepth > 0 && Clock::now() >= fDeadline; }

  // Stops the clock: what is left and the depth go to the caller, and a new
  // entry meanwhile starts a clock of its own.
  void Pause(Clock::duration& left, int& depth) {
    left = fDeadline - Clock::now();
    depth = std::exchange(fDepth, 0);
  }
  void Resume(Clock::duration left, int depth) {
    fDeadline = Clock::now() + left;
    fDepth = depth;
  }

 private:
  const Clock::duration fLimit;
  Clock::time_point fDeadline;
  int fDepth = 0;
};

}  // namespace vask

// Duktape's execution-timeout hook (cmake/duktape.cmake points
// DUK_USE_EXEC_TIMEOUT_CHECK here); `udata` is the heap's TScriptBudget.
extern "C" duk_bool_t vask_duk_exec_timeout_check(void* udata) {
  return udata != nullptr && static_cast<const vask::TScriptBudget*>(udata)->Spent();
}

namespace vask {

namespace {

constexpr char kScriptFolder[] = "Scripts/";

[[noreturn]] void FatalError(void*, const char* message) {
  // Reached only when an error escapes every protected call: a bug of ours.
  std::fprintf(stderr, "vaskpatcher: script engine: %s\n", message ? message : "fatal error");
  std::abort();
}

// The stack top as the pair the results travel in: [value, description],
// where the description is an object's string conversion, else undefined.
duk_ret_t ReturnWithDescription(duk_context* ctx) {
  if (duk_check_type_mask(ctx, -1,
                          DUK_TYPE_MASK_OBJECT | DUK_TYPE_MASK_LIGHTFUNC | DUK_TYPE_MASK_BUFFER |
                              DUK_TYPE_MASK_POINTER)) {
    duk_dup(ctx, -1);
    duk_safe_to_string(ctx, -1);
  } else {
    duk_push_undefined(ctx);
  }
  return 2;
}

struct TLoadCall {
  TScriptEngine* engine;
  const char* name;
  size_t size;
};

duk_ret_t LoadScriptCall(duk_context* ctx, void* udata) {
  const auto* call = static_cast<const TLoadCall*>(udata);
  call->engine->RequireScript(ctx, call->name, call->size);
  return ReturnWithDescription(ctx);
}

void PushValue(duk_context* ctx, const TScriptValue& value) {
  switch (value.Type) {
    case svUndefined: duk_push_undefined(ctx); return;
    case svNull: duk_push_null(ctx); return;
    case svBoolean: duk_push_boolean(ctx, value.Boolean); return;
    case svNumber: duk_push_number(ctx, value.Number); return;
    case svString:
    case svObject: duk_push_lstring(ctx, value.Text.data(), value.Text.size()); return;
  }
  duk_push_undefined(ctx);
}

struct TFunctionCall {
  const char* name;
  size_t size;
  const std::vector<TScriptValue>* arguments;
  bool called;
};

duk_ret_t FunctionCallCall(duk_context* ctx, void* udata) {
  auto* call = static_cast<TFunctionCall*>(udata);
  duk_push_global_object(ctx);
  duk_get_prop_lstring(ctx, -1, call->name, call->size);
  if (!duk_is_callable(ctx, -1)) return 0;
  call->called = true;
  const size_t count = call->arguments->size();
  duk_require_stack(ctx, static_cast<duk_idx_t>(count) + 1);
  duk_push_undefined(ctx);  // this
  for (size_t i = 0; i < count; ++i) PushValue(ctx, (*call->arguments)[i]);
  duk_call_method(ctx, static_cast<duk_idx_t>(count));
  return ReturnWithDescription(ctx);
}

// [error] -> [name or undefined, message]. A safe call shares its caller's
// stack frame, so the error is found from the top, not at index 0.
duk_ret_t DescribeErrorCall(duk_context* ctx, void*) {
  const duk_idx_t error = duk_normalize_index(ctx, -1);
  if (!duk_is_object(ctx, error)) {
    duk_push_undefined(ctx);
    duk_dup(ctx, error);
    duk_to_string(ctx, -1);
    return 2;
  }
  duk_get_prop_literal(ctx, error, "name");
  const bool named = !duk_is_undefined(ctx, -1);
  if (named) duk_to_string(ctx, -1);
  duk_get_prop_literal(ctx, error, "message");
  if (!duk_is_undefined(ctx, -1)) {
    duk_to_string(ctx, -1);
  } else if (named) {
    duk_pop(ctx);
    duk_push_literal(ctx, "");
  } else {
    duk_pop(ctx);
    duk_dup(ctx, error);
    duk_to_string(ctx, -1);
  }
  return 2;
}

std::string StackText(duk_context* ctx, duk_idx_t index) {
  duk_size_t size = 0;
  const char* text = duk_get_lstring(ctx, index, &size);
  return text == nullptr ? std::string() : EngineTextToUtf8({text, size});
}

// Puts the value stack back to its height on entry, whatever happens in
// between.
class TStackMark {
 public:
  explicit TStackMark(duk_context* ctx) : fContext(ctx), fTop(duk_get_top(ctx)) {}
  ~TStackMark() { duk_set_top(fContext, fTop); }
  TStackMark(const TStackMark&) = delete;
  TStackMark& operator=(const TStackMark&) = delete;

 private:
  duk_context* fContext;
  duk_idx_t fTop;
};

}  // namespace

TScriptValue TScriptValue::Null() {
  TScriptValue value;
  value.Type = svNull;
  return value;
}

TScriptValue TScriptValue::FromBoolean(bool boolean) {
  TScriptValue value;
  value.Type = svBoolean;
  value.Boolean = boolean;
  return value;
}

TScriptValue TScriptValue::FromNumber(double number) {
  TScriptValue value;
  value.Type = svNumber;
  value.Number = number;
  return value;
}

TScriptValue TScriptValue::FromString(std::string text) {
  TScriptValue value;
  value.Type = svString;
  value.Text = std::move(text);
  return value;
}

TScriptError::TScriptError(std::string name, std::string message)
    : std::runtime_error(name.empty() ? message : name + ": " + message),
      fName(std::move(name)),
      fMessage(std::move(message)) {}

// One entry from C++: starts the budget unless an outer entry runs already.
class TScriptEngine::TEntry {
 public:
  explicit TEntry(TScriptEngine& engine) : fBudget(*engine.fBudget) { fBudget.Enter(); }
  ~TEntry() { fBudget.Leave(); }
  TEntry(const TEntry&) = delete;
  TEntry& operator=(const TEntry&) = delete;

 private:
  TScriptBudget& fBudget;
};

TScriptEngine::TBudgetPause::TBudgetPause(TScriptEngine& engine) : fBudget(*engine.fBudget) {
  fBudget.Pause(fLeft, fDepth);
}

TScriptEngine::TBudgetPause::~TBudgetPause() { fBudget.Resume(fLeft, fDepth); }

void TScriptEngine::TContextDeleter::operator()(duk_hthread* ctx) const { duk_destroy_heap(ctx); }

TScriptEngine::TScriptEngine(TConfStream& conf, TScriptDialogs& dialogs,
                             std::chrono::milliseconds budget)
    : fConf(conf), fBudget(std::make_unique<TScriptBudget>(budget)) {
  fContext.reset(duk_create_heap(nullptr, nullptr, nullptr, fBudget.get(), FatalError));
  if (!fContext) throw std::bad_alloc();
  fFunctions = std::make_unique<TScriptFunctions>(*this, dialogs);
  fMainForm = std::make_unique<TScriptForm>(*this);
}

TScriptEngine::~TScriptEngine() {
  // Destroying the heap runs the scripts' pending finalizers: on a budget,
  // and while the natives they may call still exist.
  TEntry entry(*this);
  fContext.reset();
}

TScriptValue TScriptEngine::LoadScript(const std::string& Name) {
  duk_context* ctx = fContext.get();
  TStackMark mark(ctx);
  TEntry entry(*this);
  TLoadCall call{this, Name.data(), Name.size()};
  if (duk_safe_call(ctx, LoadScriptCall, &call, 0, 2) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx);
    ThrowTopError();
  }
  return TakeResult();
}

void TScriptEngine::FunctionCall(const std::string& Name,
                                 const std::vector<TScriptValue>& Arguments,
                                 TScriptValue& AResult) {
  duk_context* ctx = fContext.get();
  TStackMark mark(ctx);
  TEntry entry(*this);
  TFunctionCall call{Name.data(), Name.size(), &Arguments, false};
  if (duk_safe_call(ctx, FunctionCallCall, &call, 0, 2) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx);
    ThrowTopError();
  }
  if (call.called) AResult = TakeResult();
}

void TScriptEngine::OnEvent(const std::string& EventName) {
  TScriptValue ignored;
  FunctionCall("OnEvent", {TScriptValue::FromString(AsciiUpperCase(EventName))}, ignored);
}

void TScriptEngine::RequireScript(duk_hthread* ctx, const char* name, size_t size) {
  // No C++ object with a destructor lives in this frame: every call below
  // may unwind through it into the calling script.
  const TReadResult read = ReadScript(name, size);
  if (read == TReadResult::kFailed) duk_error(ctx, DUK_ERR_ERROR, "%s", fHostError.c_str());
  if (read != TReadResult::kFound) {
    duk_push_literal(ctx, "Could not load file \"");
    duk_push_lstring(ctx, name, size);
    duk_push_literal(ctx, "\"");
    if (read == TReadResult::kDamaged) {
      duk_push_literal(ctx, ": ");
      duk_push_lstring(ctx, fHostError.data(), fHostError.size());
      duk_concat(ctx, 5);
    } else {
      duk_concat(ctx, 3);
    }
    ThrowVaskPatcherError(ctx);
  }
  duk_push_lstring(ctx, fSource.data(), fSource.size());
  fSource.clear();
  fSource.shrink_to_fit();
  duk_push_lstring(ctx, name, size);  // the file name in messages and stack traces
  duk_compile(ctx, 0);                // global code: its declarations become globals
  duk_call(ctx, 0);                   // the completion value
}

void TScriptEngine::ThrowVaskPatcherError(duk_hthread* ctx) {
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", duk_get_string(ctx, -1));
  // The message again from the stack: it may hold zero bytes.
  duk_dup(ctx, -2);
  duk_put_prop_literal(ctx, -2, "message");
  duk_push_literal(ctx, "Vask Patcher");
  duk_put_prop_literal(ctx, -2, "name");
  duk_throw(ctx);
  std::abort();  // not reached: duk_throw does not return
}

TScriptEngine::TReadResult TScriptEngine::ReadScript(const char* name, size_t size) noexcept {
  try {
    const std::string path = kScriptFolder + std::string(name, size);
    MemoryStream content;
    if (fConf.Get(path, content)) {
      fSource = content.Take();
      return TReadResult::kFound;
    }
    if (fConf.Contains(path)) {
      // A damaged member is reported, never replaced by a loose file.
      fHostError = fConf.LastError();
      return TReadResult::kDamaged;
    }
    if (!FileExists(path)) return TReadResult::kNotFound;
    auto file =
        FileStream::Open(path, FileAccess::kRead, FileShare::kReadWrite, FileCreate::kOpenExisting);
    if (!file) {
      fHostError = file.message();
      return TReadResult::kFailed;
    }
    std::string bytes;
    if (!(*file)->ReadRest(bytes)) {
      fHostError = "cannot read " + path;
      return TReadResult::kFailed;
    }
    fSource = std::move(bytes);
    return TReadResult::kFound;
  } catch (const std::exception& error) {
    fHostError = error.what();
  } catch (...) {
    fHostError = "cannot read the script";
  }
  return TReadResult::kFailed;
}

TScriptValue TScriptEngine::TakeResult() {
  duk_context* ctx = fContext.get();
  TScriptValue value;
  switch (duk_get_type(ctx, -2)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED: break;
    case DUK_TYPE_NULL: value.Type = svNull; break;
    case DUK_TYPE_BOOLEAN: value = TScriptValue::FromBoolean(duk_get_boolean(ctx, -2)); break;
    case DUK_TYPE_NUMBER: value = TScriptValue::FromNumber(duk_get_number(ctx, -2)); break;
    case DUK_TYPE_STRING: value = TScriptValue::FromString(StackText(ctx, -2)); break;
    default:
      value.Type = svObject;
      value.Text = StackText(ctx, -1);
      break;
  }
  duk_pop_2(ctx);
  return value;
}

void TScriptEngine::ThrowTopError() {
  duk_context* ctx = fContext.get();
  // [error] -> [error, name, message]
  duk_dup(ctx, -1);
  if (duk_safe_call(ctx, DescribeErrorCall, nullptr, 1, 2) != DUK_EXEC_SUCCESS) {
    // Reading the error failed in turn: fall back to its plain string form.
    duk_pop_2(ctx);
    duk_push_undefined(ctx);
    duk_dup(ctx, -2);
    duk_safe_to_string(ctx, -1);
  }
  std::string name = StackText(ctx, -2);
  std::string message = StackText(ctx, -1);
  duk_pop_3(ctx);
  throw TScriptError(std::move(name), std::move(message));
}

}  // namespace vask
