/*
 * Routes numbered viewer events to the handler members of a sink. Connect registers this object
 * with a client, and Dispatch turns an id into a member through HandlerFor and runs what is set
 * there. The two static lookups translate between ids and protocol names by position alone, so the
 * name table, the enum and the switch have to change together.
 */
#include "portico/viewer/viewer_event_sink.h"

#include <array>

#include "portico/viewer/viewer_client.h"

namespace viewer {

namespace {
// Entry i belongs to id 201 + i, so onTelarionClose at index 3 is 204. The match is exact, mixed
// case included.
constexpr std::array<const char*, 14> kEventNames = {
    "OnChannelChange",   "onRDS",       "onOSDWindow", "onTelarionClose", "onStartRecord",
    "onEndRecord",       "onPlaybackstart", "OnPlaybackEnd", "OnPlaystatechange", "onAction",
    "onPlaylist",        "onAddRecord", "onControlChange", "onSelectedItemChange"};
}  // namespace

// The client was given this object's address, so it is told to drop it before the handlers are
// destroyed. A non-null viewer_ must therefore still point to a living client here.
ViewerEventSink::~ViewerEventSink() { Disconnect(); }

void ViewerEventSink::Connect(ViewerClient& viewer) {
  // Releases an earlier client first; otherwise it would keep a pointer to a sink that now follows
  // another viewer.
  Disconnect();
  viewer_ = &viewer;
  viewer.SetEvents(this);
}

void ViewerEventSink::Disconnect() {
  if (viewer_) viewer_->SetEvents(nullptr);
  viewer_ = nullptr;
}

EventHandler* ViewerEventSink::HandlerFor(int id) {
  switch (id) {
    case kOnChannelChange: return &OnChannelChange;
    case kOnRDS: return &onRDS;
    case kOnOSDWindow: return &onOSDWindow;
    case kOnTelarionClose: return &onTelarionClose;
    case kOnStartRecord: return &onStartRecord;
    case kOnEndRecord: return &onEndRecord;
    case kOnPlaybackstart: return &onPlaybackstart;
    case kOnPlaybackEnd: return &OnPlaybackEnd;
    case kOnPlaystatechange: return &OnPlaystatechange;
    case kOnAction: return &onAction;
    case kOnPlaylist: return &onPlaylist;
    case kOnAddRecord: return &onAddRecord;
    case kOnControlChange: return &onControlChange;
    case kOnSelectedItemChange: return &onSelectedItemChange;
    default: return nullptr;
  }
}

void ViewerEventSink::Dispatch(int id, const EventArgs& args) {
  EventHandler* handler = HandlerFor(id);
  // Two different misses: an unknown id gives a null pointer, an unset handler an empty function,
  // and calling an empty std::function throws.
  if (handler && *handler) {
    // A copy: the handler may replace itself or destroy the connection it came from.
    EventHandler run = *handler;
    run(args);
  }
}

int ViewerEventSink::EventIdByName(std::string_view name) {
  for (size_t i = 0; i < kEventNames.size(); ++i)
    if (name == kEventNames[i]) return kOnChannelChange + static_cast<int>(i);
  return 0;
}

const char* ViewerEventSink::EventName(int id) {
  if (id < kOnChannelChange || id > kOnSelectedItemChange) return nullptr;
  return kEventNames[static_cast<size_t>(id - kOnChannelChange)];
}

}  // namespace viewer
