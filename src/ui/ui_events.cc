#include "ui/ui_events.h"

#include <utility>

#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace vask {
namespace {

constexpr size_t kChangePrefix = 6;  // "CHANGE"

// Checks the bytes strictly: the lead byte gives the number of continuation bytes and the smallest
// code that length may hold. For E2 82 AC that is 2 and 0x800, and the bits add up to 0x20AC,
// which passes.
bool ValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off at the end fails here, before the loop below can read past the text.
    if (i + extra >= text.size()) return false;
    uint32_t code = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // This rejects overlong forms (C0 80 decodes to 0, below 0x80), codes past the Unicode range
    // and UTF-16 surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool FlagOf(PTValue value) { return value != nullptr && value->GetAsBoolean(); }

uint32_t CountOf(PTValue value) {
  const int32_t count = value != nullptr ? value->GetAsInteger() : 0;
  return count < 0 ? 0 : static_cast<uint32_t>(count);
}

}  // namespace

std::string StatusLabelText(const std::string& Bytes) {
  return ValidUtf8(Bytes) ? Bytes : AnsiToUtf8(Bytes);
}

TUIEvents::TUIEvents(TUIEventManager& AManager, TThreadQueueList& Queue, TEmbedOptions& Options,
                     TUIActions& Actions, std::string ClientFolder)
    : fManager(AManager),
      fQueue(Queue),
      fOptions(Options),
      fActions(Actions),
      fClientFolder(std::move(ClientFolder)) {
  // Registered before any control: every "failed" handler runs first, then
  // the "complete" posted here reaches them all as after a good run.
  fManager.RegisterEvent(
      "failed",
      [this](TUIEventType, PTValue, void*) {
        if (fOptions.Main.FinishOnConnectionFailure()) {
          PostUIEvent(fQueue, fManager, "complete", ueNone);
        }
      },
      nullptr);
}

void TUIEvents::RegisterEvent(const std::string& EventName, TUICallBack CallBack, void* AData) {
  fManager.RegisterEvent(EventName, std::move(CallBack), AData);
}

void TUIEvents::ParseButton(TUIButtonControl& AButton, const TSection& Data) {
  const std::string hook = AsciiUpperCase(Data.Values.GetAsString("Hook"));
  TUIButtonControl* button = &AButton;
  if (hook.empty()) {
    AButton.SetOnClick([this, &Data] { Click(Data); });
  } else if (hook == "START") {
    AButton.SetVisible(false);
    AButton.SetOnClick([this, button] { Start(*button); });
    // A repair is a new run: the game waits for it as for the first.
    RegisterEvent(
        "repair", [button](TUIEventType, PTValue, void*) { button->SetVisible(false); }, button);
    RegisterEvent(
        "complete",
        [button](TUIEventType, PTValue, void*) {
          button->SetVisible(true);
          button->SetEnabled(true);
        },
        button);
    RegisterEvent(
        "failed",
        [button](TUIEventType, PTValue, void*) {
          button->SetVisible(true);
          button->SetEnabled(false);
        },
        button);
  } else if (hook == "EXIT") {
    AButton.SetVisible(false);
    AButton.SetOnClick([this] { fActions.Shutdown(); });
    RegisterEvent(
        "repair", [button](TUIEventType, PTValue, void*) { button->SetVisible(false); }, button);
    for (const char* name : {"complete", "failed"}) {
      RegisterEvent(
          name,
          [button](TUIEventType, PTValue, void*) {
            button->SetVisible(true);
            button->SetEnabled(true);
          },
          button);
    }
  } else if (hook == "CANCEL") {
    AButton.SetOnClick([this] { fActions.Shutdown(); });
    RegisterEvent(
        "repair",
        [button](TUIEventType, PTValue, void*) {
          button->SetVisible(true);
          button->SetEnabled(true);
        },
        button);
    for (const char* name : {"complete", "failed"}) {
      RegisterEvent(
          name,
          [button](TUIEventType, PTValue, void*) {
            button->SetVisible(false);
            button->SetEnabled(false);
          },
          button);
    }
    RegisterEvent(
        "LockUI",
        [this, button](TUIEventType, PTValue, void*) {
          fLocked = true;
          button->SetEnabled(false);
        },
        button);
    RegisterEvent(
        "UnlockUI",
        [this, button](TUIEventType, PTValue, void*) {
          fLocked = false;
          button->SetEnabled(true);
        },
        button);
  }
}

void TUIEvents::ParseProgressBar(TUIProgressControl& AProgressBar, const TSection& Data) {
  if (AsciiUpperCase(Data.Values.GetAsString("Hook")) != "PROGRESSCHANGE") return;
  TUIProgressControl* bar = &AProgressBar;
  RegisterEvent(
      "progress",
      [bar](TUIEventType type, PTValue value, void*) {
        switch (type) {
          case ueEnable: bar->SetEnabled(FlagOf(value)); break;
          case ueVisible: bar->SetVisible(FlagOf(value)); break;
          case uePart: bar->SetPartsComplete(CountOf(value)); break;
          case ueMax: bar->SetTotalParts(CountOf(value)); break;
          default: break;
        }
      },
      bar);
  for (const char* name : {"complete", "failed"}) {
    RegisterEvent(
        name,
        [this, bar](TUIEventType, PTValue, void*) {
          // The option is read when the event runs, so a change made after registration counts.
          if (fOptions.Misc.HideProgressBarWhenFinish()) bar->SetVisible(false);
        },
        bar);
  }
}

void TUIEvents::ParseLabel(TUILabelControl& ALabel, const TSection& Data) {
  if (AsciiUpperCase(Data.Values.GetAsString("Hook")) != "STATUSCHANGE") return;
  TUILabelControl* label = &ALabel;
  RegisterEvent(
      "status",
      [label](TUIEventType type, PTValue value, void*) {
        // Other event types and null values leave the last text standing.
        if (type != ueContext || value == nullptr) return;
        label->SetText(StatusLabelText(value->GetAsString()));
      },
      label);
}

void TUIEvents::Start(TUIButtonControl& Button) {
  // A disabled Start (after "failed") and the UI lock both refuse.
  if (fLocked || !Button.Enabled()) return;
  // Uses the settings as the last Click left them, not as they were when the button was wired.
  const std::string& client = fOptions.Main.ClientEXE();
  fActions.StartClient(fClientFolder + ResolveNameCase(fClientFolder, client),
                       fOptions.Main.ClientParameter());
  fActions.Shutdown();
}

void TUIEvents::Click(const TSection& Data) {
  for (const TValue& value : Data.Values) {
    const std::string& key = value.fKey;
    if (key.size() >= kChangePrefix && SameTextAscii(key.substr(0, kChangePrefix), "CHANGE")) {
      fActions.Navigate(key.substr(kChangePrefix), value.GetAsString());
    }
  }
  const std::string client = Data.Values.GetAsString("ClientEXE");
  if (!client.empty()) fOptions.Main.SetClientEXE(client);
  const std::string parameter = Data.Values.GetAsString("ClientParameter");
  if (!parameter.empty()) fOptions.Main.SetClientParameter(parameter);

  const std::string action = Data.Values.GetAsString("Action");
  switch (Data.Values.GetAsInteger("Mode")) {
    case 1: fActions.Open(action, true); break;
    case 2: fActions.Open(action, false); break;
    case 3: fActions.ShowMessage(action); break;
    case 4: fActions.Minimize(); break;
    case 5: fActions.Shutdown(); break;
    // Files are being replaced while the lock holds; a repair would race them.
    case 6:
      if (!fLocked && fRepair) fRepair();
      break;
    default: break;
  }
}

}  // namespace vask
