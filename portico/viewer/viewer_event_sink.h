#pragma once
// The viewer's event sink. The viewer announces what happens inside it (channel changes,
// recordings, its own closing, ...) as events 201 to 214; an events object connected to a
// ViewerClient runs the handler set for each. Handlers run on the thread that calls
// ViewerClient::Poll(), never on a thread of their own.

#include <functional>
#include <string_view>
#include <vector>

#include "viewer-contract/viewer_interfaces.h"

namespace viewer {

class ViewerClient;

// Event identifiers, in the viewer's order.
enum TelarionEventId : int {
  kOnChannelChange = 201,
  kOnRDS,
  kOnOSDWindow,
  kOnTelarionClose,  // 204, no arguments
  kOnStartRecord,
  kOnEndRecord,
  kOnPlaybackstart,
  kOnPlaybackEnd,
  kOnPlaystatechange,
  kOnAction,
  kOnPlaylist,
  kOnAddRecord,
  kOnControlChange,
  kOnSelectedItemChange,  // 214
};

using EventArgs = std::vector<ViewerValue>;
using EventHandler = std::function<void(const EventArgs&)>;

class ViewerEventSink {
 public:
  ViewerEventSink() = default;
  ~ViewerEventSink();
  ViewerEventSink(const ViewerEventSink&) = delete;
  ViewerEventSink& operator=(const ViewerEventSink&) = delete;

  // Handlers named as the viewer names its events; an unset handler ignores its event.
  EventHandler OnChannelChange;
  EventHandler onRDS;
  EventHandler onOSDWindow;
  EventHandler onTelarionClose;
  EventHandler onStartRecord;
  EventHandler onEndRecord;
  EventHandler onPlaybackstart;
  EventHandler OnPlaybackEnd;
  EventHandler OnPlaystatechange;
  EventHandler onAction;
  EventHandler onPlaylist;
  EventHandler onAddRecord;
  EventHandler onControlChange;
  EventHandler onSelectedItemChange;

  // Attaches to the viewer's event source; replaces an earlier attachment. From then on
  // viewer.Poll() delivers the events here. A lost connection raises onTelarionClose once.
  void Connect(ViewerClient& viewer);
  void Disconnect();
  bool Connected() const { return viewer_ != nullptr; }

  // Runs the handler of event `id` (201-214); other ids are ignored.
  void Dispatch(int id, const EventArgs& args);

  // Protocol names of the events ("onTelarionClose", ...): 0 / nullptr when unknown.
  static int EventIdByName(std::string_view name);
  static const char* EventName(int id);

 private:
  friend class ViewerClient;
  EventHandler* HandlerFor(int id);
  ViewerClient* viewer_ = nullptr;
};

}  // namespace viewer
