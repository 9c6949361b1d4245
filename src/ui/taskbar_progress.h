// Progress on the taskbar button (or dock entry): the decisions, apart from
// the desktop's interface, which sits behind TTaskbarSink. It starts as a
// moving marquee, shows parts done out of a total once a total is known, and
// is taken away when the run ends (if the options ask for it).
//
// Ownership: the window owns it and the sink. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "events/event_dispatch.h"

namespace vask {

class TTaskbarSink {
 public:
  enum class TState : uint8_t { kNone, kIndeterminate, kNormal };
  virtual ~TTaskbarSink() = default;
  virtual void SetState(TState State) = 0;
  virtual void SetValue(uint32_t Done, uint32_t Total) = 0;
};

class TVaskVirtualProgressbar {
 public:
  // `Sink` may be null where the desktop shows no taskbar progress; nothing
  // is shown then.
  explicit TVaskVirtualProgressbar(TTaskbarSink* Sink);
  TVaskVirtualProgressbar(const TVaskVirtualProgressbar&) = delete;
  TVaskVirtualProgressbar& operator=(const TVaskVirtualProgressbar&) = delete;

  void SetTotalParts(uint32_t Value);
  // A count equal to the last one touches nothing.
  void SetPartsComplete(uint32_t Value);
  void EndProgress();

  // The "progress" handler: parts, total, and the end of the display.
  void Progress(TUIEventType Type, PTValue Value);
  // The "complete" and "failed" handler.
  void Finish(bool HideProgressBarWhenFinish);

  uint32_t PartsComplete() const { return fPartsComplete; }
  uint32_t TotalParts() const { return fTotalParts; }

 private:
  void Update();

  TTaskbarSink* fSink;
  uint32_t fPartsComplete = 0;
  uint32_t fTotalParts = 0;
};

// Registers the taskbar progress's handlers with `Events`: "progress" to
// its progress handler, "complete" and "failed" to its finish handler. They
// act on whatever `Current` gives when they run (the shell may announce the
// button again, which makes a new one), and on nothing when it gives null.
void RegisterTaskbarEvents(TUIEventManager& Events,
                           const std::function<TVaskVirtualProgressbar*()>& Current,
                           bool HideProgressBarWhenFinish);

}  // namespace vask
