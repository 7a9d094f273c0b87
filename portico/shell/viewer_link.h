#pragma once
// How the main window reaches the viewer: whether it runs, attaching to it with its close
// event, and letting go. The program uses the automation client; tests put a fake behind it.

#include <functional>

#include "viewer-contract/viewer_interfaces.h"

namespace portico {

class IViewerLink {
 public:
  virtual ~IViewerLink() = default;
  // The viewer's automation object is in the running-object table.
  virtual bool ViewerIsRunning() = 0;
  // Attaches to the running viewer; `onClose` runs (on the core thread) when it closes or the
  // connection is lost. Throws viewer::ViewerError when it cannot attach.
  virtual viewer::ITelarion& Connect(std::function<void()> onClose) = 0;
  // Lets go of the viewer; it keeps running. No close event follows.
  virtual void Disconnect() = 0;
  // Without blocking: checks that the attached viewer still answers (see
  // viewer::ViewerClient::Probe); called periodically while the server is active.
  virtual void ProbeViewer() {}
  // Without blocking: calls `done` on the core thread with true once the attached viewer has
  // shown that it answers (at once when it just did), or later with false when it does not
  // answer soon enough. A link that cannot tell says true at once.
  virtual void WhenAnswering(std::function<void(bool answering)> done) { done(true); }
};

}  // namespace portico
