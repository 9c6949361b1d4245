// What the steps of a run (the fetcher, the patch worker) are given instead
// of the main worker: a description of the client they update, and the
// run's services (status line, UI events, the patch number, whether to stop,
// connections, the archives it changed), which the main worker provides.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/value.h"
#include "events/event_dispatch.h"
#include "pipeline/network.h"

namespace vask {

// The client a run updates.
struct TRunTarget {
  // Where the client lives, with a trailing separator (normalised once, at
  // start-up): patches, client updates and downloads go here.
  std::string ClientFolder;
  // The archive patches go into unless they name another.
  std::string DefaultGRF;
  // The server publishes a client manifest: damage a patch meets can be
  // repaired.
  bool Repairable = false;
};

// The run as its steps see it. Every call may come from any thread.
class TRunServices {
 public:
  TRunServices() = default;
  TRunServices(const TRunServices&) = delete;
  TRunServices& operator=(const TRunServices&) = delete;
  virtual ~TRunServices() = default;

  // Replaces the status text and posts "status" with it.
  virtual void SetStatus(const std::string& Text) = 0;
  // Posts a UI event; the event takes AValue.
  virtual void SignalUI(const std::string& EventName, TUIEventType AnEventType,
                        std::unique_ptr<TValue> AValue = nullptr) = 0;
  // Keeps the number of the last patch applied and stores it.
  virtual void SetPatchID(uint32_t Value) = 0;
  // The player left: no further file is fetched.
  virtual bool StopRequested() const = 0;
  // A client for `URL`'s scheme, made to give up once a stop is requested;
  // null when no client speaks it.
  virtual std::unique_ptr<TNetworkComponent> CreateConnection(const std::string& URL) = 0;
  // An archive of the client that this run wrote to (its path as opened); after a run that ends
  // complete, those past the remote configuration's FragmentLimit are repacked.
  virtual void NoteArchiveChanged(const std::string& Path) { (void)Path; }
};

}  // namespace vask
