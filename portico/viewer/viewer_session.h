#pragma once
// The one place that says whether the viewer is attached, and which viewer it is.
// Written by the main window (connect, disconnect, close event), by callers that see a
// viewer call fail, and by the attached client when the viewer stops or resumes answering;
// read by every page and command. Core thread only.

#include "viewer-contract/viewer_interfaces.h"

namespace viewer {

class ViewerSession {
 public:
  // A viewer that does not answer counts as not connected, so that pages do not wait for it.
  static bool Connected() { return connected_ && answering_ && viewer_ != nullptr; }
  static void SetConnected(bool connected) { connected_ = connected; }
  // Whether the attached viewer answers calls (see ViewerClient::Answering).
  static bool Answering() { return answering_; }
  static void SetAnswering(bool answering) { answering_ = answering; }
  // The attached viewer; nullptr while none. Not owned.
  static ITelarion* Viewer() { return viewer_; }
  static void Attach(ITelarion* viewer) {
    viewer_ = viewer;
    connected_ = viewer != nullptr;
    answering_ = true;
  }
  static void Detach() {
    connected_ = false;
    answering_ = true;
    viewer_ = nullptr;
  }

 private:
  static inline bool connected_ = false;
  static inline bool answering_ = true;
  static inline ITelarion* viewer_ = nullptr;
};

}  // namespace viewer
