#pragma once
// The client of the viewer's automation server (docs/viewer-protocol.md).
//
// Use, on one thread (portico's asio thread):
//   viewer::ViewerClient viewer;
//   viewer.ConnectToRunning();        // throws ViewerError when no viewer runs; never starts one
//   viewer::ViewerEventSink events;
//   events.onTelarionClose = [&](const viewer::EventArgs&) { ... };
//   events.Connect(viewer);
//   ... viewer.GuideStore().GetEventArray(key, from, 0) ...   // synchronous, with a time-out
//   // whenever EventFd() is readable (or on a timer): viewer.Poll();
//
// Calls block until the answer comes or the time-out (default 5 s) passes; a failed,
// refused or timed-out call throws ViewerError. The viewer's events are queued, never run
// inside a call: they are delivered by Poll(), on the caller's thread. To drive Poll() from
// asio, call Poll() from a periodic timer, or wait for EventFd() to become readable
// (posix::stream_descriptor::async_wait with wait_read) and call Poll() then and whenever
// HasPendingEvents() is true after a call. When the connection is
// lost (viewer stopped or crashed), the next Poll() raises onTelarionClose once and the
// client is disconnected; attach again with ConnectToRunning() once the viewer runs again.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "viewer-contract/class_id.h"
#include "viewer-contract/viewer_interfaces.h"

namespace viewer {

class ViewerEventSink;


class ViewerClient final : public ITelarion {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  ViewerClient();
  ~ViewerClient() override;
  ViewerClient(const ViewerClient&) = delete;
  ViewerClient& operator=(const ViewerClient&) = delete;

  // Attaches to the viewer registered in the running-object table of this session
  // (the runtime folder). Throws ViewerError when none runs or it cannot be reached.
  void ConnectToRunning();
  // Attaches to the automation socket at `socketPath` (tests, tools).
  void ConnectTo(const std::string& socketPath);
  // Drops the connection; the viewer keeps running. Queued events are discarded.
  void Disconnect();
  bool Connected() const;

  void SetTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds Timeout() const;

  // HasEvents, GetEventArray and GetProperties answers are reused for this long (0: never);
  // the guide may then be this much behind the viewer's. Attaching or detaching drops them.
  static constexpr std::chrono::milliseconds kDefaultCacheLifetime{3000};
  void SetCacheLifetime(std::chrono::milliseconds lifetime);

  // Readable when the viewer has sent something (an event, or the connection closed);
  // -1 while not connected. The descriptor stays the client's: an asio wrapper must
  // release() it rather than close it. Events that arrived during a call are already read
  // and queued, so the descriptor is not readable for them: see HasPendingEvents().
  int EventFd() const;
  // True when Poll() has something to deliver without reading (queued events, or a lost
  // connection whose close event is owed).
  bool HasPendingEvents() const;
  // Reads what the viewer sent without blocking and runs the connected events' handlers.
  // Cheap when nothing is there; calling it from a periodic timer (a few times a second)
  // is the simplest way to drive it.
  void Poll();

  // A viewer that lets a call time out (stopped, hung) counts as not answering: every further
  // call fails at once, without waiting, until anything arrives from it again (read by a call
  // or by Poll()). So at most one call waits for a hung viewer. The attached viewer of
  // viewer::ViewerSession reports this to the session.
  bool Answering() const;
  // Without blocking: asks the viewer something small when it has been silent for
  // kProbeInterval, and counts it as not answering when a probe stays unanswered for
  // kProbeGrace. Call it from a periodic timer and keep Poll() running, so that a viewer
  // that stops is noticed before a request waits for it, and one that answers again is
  // noticed without any request.
  void Probe();
  static constexpr std::chrono::milliseconds kProbeInterval{1000};
  static constexpr std::chrono::milliseconds kProbeGrace{1500};
  // Without blocking: the same question now, however lately the viewer was heard, unless one
  // is still unanswered. For a caller that wants to learn that the viewer answers before it
  // makes calls that would wait.
  void ProbeNow();
  // When anything last arrived from the viewer; attaching does not count (the epoch before
  // anything arrived).
  std::chrono::steady_clock::time_point LastReceived() const;
  // Runs `handler` once, the next time anything arrives from the viewer (read by a call or by
  // Poll()); possibly inside a call, so it should only post work. Replaces an earlier one;
  // dropped on disconnection.
  void NotifyWhenHeard(std::function<void()> handler);
  // A caller that waited long enough for a probe's answer: counts as not answering, as a
  // timed-out call does.
  void MarkNotAnswering();

  // A raw call by method name with JSON parameters text, answering the result as JSON
  // text: for scripts, tests and benchmarks. Throws ViewerError like every call.
  std::string CallRaw(const std::string& method, const std::string& paramsJson);

  // ITelarion
  void SendCommand(int32_t command) override;
  IGuideStore& GuideStore() override;
  IVideotext& Videotext() override;
  IChannelStore& ChannelStore() override;
  ICurrentState& CurrentState() override;
  ITimerStore& TimerStore() override;
  IRecordingStore& RecordingStore() override;
  IFavouriteStore& FavouriteStore() override;
  std::string GetSetupValue(const std::string& section, const std::string& key,
                            const std::string& defaultValue) override;
  void SetSetupValue(const std::string& section, const std::string& key,
                     const std::string& value) override;
  int32_t GetCurrentChannel() override;
  void SetCurrentChannel(int32_t position) override;
  void SaveSetup() override;
  std::string GetProperties() override;

  struct Impl;

 private:
  friend class ViewerEventSink;
  void SetEvents(ViewerEventSink* events);

  struct Parts;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace viewer
