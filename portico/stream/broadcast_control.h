#pragma once
// The running broadcasts of the transcoding library: one per client, named after the client's
// address, each reading an input (a recording's file or the plug-in's local stream),
// transcoding it as a preset says and serving it over HTTP on a port.
//
// The library is bound and its one instance made at the first start, not at program start;
// a failed attempt is repeated at the next start. A failed library call is cleared and the next
// step runs as if it had succeeded, so a start always leaves its name in the list.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "portico/stream/stream_preset.h"
#include "portico/stream/vlc_library.h"

namespace portico::stream {

class BroadcastControl {
 public:
  // Gives the bound library, or nullptr when there is none (tests give a fake); an empty one
  // stands for the system's libvlc.
  using Binder = std::function<const VlcFunctions*()>;

  BroadcastControl();  // the system's libvlc
  explicit BroadcastControl(Binder bind);
  // Stops every broadcast, then releases the instance.
  ~BroadcastControl();
  BroadcastControl(const BroadcastControl&) = delete;
  BroadcastControl& operator=(const BroadcastControl&) = delete;

  // A broadcast already running under `name` is stopped first. `input` is a URL or a file's
  // path. Nothing happens for an empty name or input, or without the library.
  void StartBroadcast(const std::string& name, const std::string& input, int32_t port, const StreamPreset& preset);
  void StopBroadcast(const std::string& name);

  // Names of the broadcasts started and not yet stopped, in order of their start.
  const std::vector<std::string>& Broadcasts() const { return names_; }
  bool Running(const std::string& name) const;
  // The port a running broadcast serves on.
  std::optional<int32_t> PortOf(const std::string& name) const;
  bool HasInstance() const { return instance_ != nullptr; }
  // The library's text for the last failed call (for diagnosis only).
  const std::string& LastError() const { return lastError_; }

  // The instance's arguments: options only (anything else would become a playlist item), no
  // interface, no statistics, no subtitle search, a short muxer cache for a quick first byte.
  static std::vector<std::string> InstanceOptions();

 private:
  void InitVlc();
  void CheckVlcError(int result, const char* call);

  Binder bind_;
  const VlcFunctions* vlc_ = nullptr;
  VlcInstance* instance_ = nullptr;
  std::vector<std::string> names_;
  std::vector<int32_t> ports_;  // beside names_
  std::string lastError_;
};

// A file's path as the library's input: a file:// URL, so that no character of the name is
// read as part of a URL; anything else unchanged.
std::string BroadcastInput(const std::string& input);

}  // namespace portico::stream
