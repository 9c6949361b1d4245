// Taskbar progress on Linux desktops: the LauncherEntry signal that docks
// and taskbars (Plasma, Dash to Dock, Plank, ...) read from the session
// bus. It names the patcher's desktop entry; without a session bus nothing
// is sent.
#pragma once

#include <QString>

#include "ui/taskbar_progress.h"

namespace vask {

inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* kLauncherEntryPath = "/com/vask/Patcher";
inline constexpr const char* kLauncherEntryApp = "application://vaskpatcher.desktop";

class TLauncherEntrySink final : public TTaskbarSink {
 public:
  void SetState(TState State) override;
  void SetValue(uint32_t Done, uint32_t Total) override;

 private:
  void Send(double Progress, bool Visible);

  TState fState = TState::kNone;
  double fProgress = 0.0;
  // What the dock shows now, in thousandths: a change too small to see is
  // not sent (downloads report progress many times a second).
  int fShownPermille = -1;
  bool fShownVisible = false;
};

}  // namespace vask
