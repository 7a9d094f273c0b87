#pragma once
// The one place that says whether the viewer is attached, and which viewer it is.
// Written by the main window (connect, disconnect, close event) and by callers that see a
// viewer call fail; read by every page and command. Core thread only.

#include "viewer-contract/viewer_interfaces.h"

namespace viewer {

class ViewerSession {
 public:
  static bool Connected() { return connected_ && viewer_ != nullptr; }
  static void SetConnected(bool connected) { connected_ = connected; }
  // The attached viewer; nullptr while none. Not owned.
  static ITelarion* Viewer() { return viewer_; }
  static void Attach(ITelarion* viewer) { viewer_ = viewer; connected_ = viewer != nullptr; }
  static void Detach() { connected_ = false; viewer_ = nullptr; }

 private:
  static inline bool connected_ = false;
  static inline ITelarion* viewer_ = nullptr;
};

}  // namespace viewer
