/*
 * Turns the pipeline's part counts into calls on a taskbar sink. RegisterTaskbarEvents ties the
 * event manager to whichever progress object is current, and that object's handler feeds the
 * counts through the setters to Update, which clamps them and passes them on. Without a sink the
 * counts are still kept, but nothing is shown.
 */
#include "ui/taskbar_progress.h"

namespace vask {

TVaskVirtualProgressbar::TVaskVirtualProgressbar(TTaskbarSink* Sink) : fSink(Sink) {
  if (fSink) fSink->SetState(TTaskbarSink::TState::kIndeterminate);
}

void TVaskVirtualProgressbar::SetTotalParts(uint32_t Value) {
  fTotalParts = Value;
  if (fSink) {
    fSink->SetState(Value > 0 ? TTaskbarSink::TState::kNormal : TTaskbarSink::TState::kNone);
  }
  Update();
}

void TVaskVirtualProgressbar::SetPartsComplete(uint32_t Value) {
  if (Value == fPartsComplete) return;
  fPartsComplete = Value;
  Update();
}

void TVaskVirtualProgressbar::EndProgress() {
  if (fSink) fSink->SetState(TTaskbarSink::TState::kNone);
}

void TVaskVirtualProgressbar::Update() {
  // The count is clamped to the total, so 7 of 5 becomes 5 of 5. A count that arrives while the
  // total is still 0 becomes 0 and is not remembered for the total that follows.
  if (fTotalParts < fPartsComplete) fPartsComplete = fTotalParts;
  if (fTotalParts > 0 && fSink) fSink->SetValue(fPartsComplete, fTotalParts);
}

void TVaskVirtualProgressbar::Progress(TUIEventType Type, PTValue Value) {
  const int32_t number = Value != nullptr ? Value->GetAsInteger() : 0;
  // Negative numbers become 0 before the cast, which would turn -1 into 4294967295.
  const uint32_t count = number < 0 ? 0 : static_cast<uint32_t>(number);
  switch (Type) {
    case uePart: SetPartsComplete(count); break;
    case ueMax: SetTotalParts(count); break;
    case ueVisible:
      if (Value == nullptr || !Value->GetAsBoolean()) EndProgress();
      break;
    default: break;
  }
}

void TVaskVirtualProgressbar::Finish(bool HideProgressBarWhenFinish) {
  if (HideProgressBarWhenFinish) EndProgress();
}

void RegisterTaskbarEvents(TUIEventManager& Events,
                           const std::function<TVaskVirtualProgressbar*()>& Current,
                           bool HideProgressBarWhenFinish) {
  Events.RegisterEvent(
      "progress",
      [Current](TUIEventType type, PTValue value, void*) {
        if (TVaskVirtualProgressbar* progress = Current()) progress->Progress(type, value);
      },
      nullptr);
  for (const char* name : {"complete", "failed"}) {
    Events.RegisterEvent(
        name,
        [Current, HideProgressBarWhenFinish](TUIEventType, PTValue, void*) {
          if (TVaskVirtualProgressbar* progress = Current()) {
            progress->Finish(HideProgressBarWhenFinish);
          }
        },
        nullptr);
  }
}

}  // namespace vask
