/*
 * Loads shared libraries as plug-ins and drives them with start, tune, untune and stop events.
 * Each accepted plug-in receives the address of the host's window and sends its requests back
 * through SendMessage, which adds or removes packet filters on the shared packet source. A channel
 * change builds a tuner record, silences the source, announces the record to the plug-ins and then
 * plays the channel's file. The started flag pairs start with stop, so a repeated stop has no
 * effect. A static registration at the end lets the viewer create the host when plug-ins were
 * named.
 */
#include "viewer-sim/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "viewer-sim/ts_service_scan.h"

namespace sim {

// Owns the library handle. The function pointers are valid only while the handle is open, so they
// must not be copied out and called after the Plugin is gone. A library that Load rejects is
// closed by this destructor as well.
struct PluginHost::Plugin {
  void* library = nullptr;
  std::string name;
  RelaycastSetAppHandleFunction setAppHandle = nullptr;
  RelaycastSetMenuHandleFunction setMenuHandle = nullptr;
  RelaycastEventMsgFunction eventMsg = nullptr;
  ~Plugin() {
    if (library) dlclose(library);
  }
};

namespace {

// A tuned channel's PID, if the stream file's PMT carries it; else the first stream of that kind.
uint16_t PickPid(uint16_t fixturePid, const ScannedService& service, bool (*kind)(uint8_t)) {
  // With fixture PID 101 and a file whose streams are 201 (video) and 202 (audio), asking for
  // video gives 201. If 101 is among the streams it stays, whatever its type; if no stream of the
  // kind exists, the fixture's value stays too.
  for (const auto& s : service.streams)
    if (s.pid == fixturePid) return fixturePid;
  for (const auto& s : service.streams)
    if (kind(s.type)) return s.pid;
  return fixturePid;
}

// Unset, empty and exactly "0" mean off; other text, even "no", means on.
bool FastDelivery() {
  const char* env = std::getenv("TELARION_SIM_FAST");
  return env && *env && std::strcmp(env, "0") != 0;
}

}  // namespace

// The fixture's values go in first and stand when the channel has no file or the scan finds no
// such service. The service ID is never replaced, since it is the key the scan searches by.
relaycast::TunerRecord MakeTunerRecord(const SimChannel& channel) {
  relaycast::TunerRecord r;
  r.SetServiceID(channel.serviceID);
  r.SetTransportStreamID(channel.transportStreamID);
  r.SetPmtPID(channel.pmtPID);
  r.SetVideoPID(channel.videoPID);
  r.SetAudioPID(channel.audioPID);
  r.SetPcrPID(channel.pcrPID);
  // The scan can raise this flag but not clear it: a fixture that says H.264 keeps it even if the
  // file's video stream has another type.
  bool h264 = channel.h264;
  if (!channel.tsFile.empty()) {
    if (auto service = ScanService(channel.tsFile, channel.serviceID)) {
      r.SetTransportStreamID(service->transportStreamID);
      r.SetPmtPID(service->pmtPID);
      r.SetPcrPID(service->pcrPID);
      r.SetVideoPID(PickPid(channel.videoPID, *service, &IsVideoStreamType));
      r.SetAudioPID(PickPid(channel.audioPID, *service, &IsAudioStreamType));
      for (const auto& s : service->streams)
        if (s.pid == r.VideoPID() && s.type == 0x1B) h264 = true;
    }
  }
  // High nibble 1 marks H.264 video.
  r.SetVideoFormat(h264 ? 0x10 : 0x00);
  return r;
}

PluginHost::PluginHost(const std::vector<std::filesystem::path>& plugins, bool fast) : source_(fast) {
  for (const auto& path : plugins) {
    // A path that does not exist counts as no directory here and goes on to Load, where dlopen
    // reports it.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".so") files.push_back(entry.path());
      // Directory iteration has no fixed order. Sorting makes the load order, and with it the
      // order in which plug-ins receive events, the same on each start.
      std::sort(files.begin(), files.end());
      for (const auto& f : files) Load(f);
    } else {
      Load(path);
    }
  }
}

// The source must stop before the plug-ins are cleared, because its filter callbacks point into
// library code that dlclose may unmap. Left to the members' own destruction, plugins_ would go
// first, being declared after source_.
PluginHost::~PluginHost() {
  if (started_) OnStop();
  source_.Stop();
  plugins_.clear();
}

// A library that fails to load or lacks the required functions is reported and skipped, and the
// remaining ones are still tried.
void PluginHost::Load(const std::filesystem::path& file) {
  auto plugin = std::make_unique<Plugin>();
  plugin->library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!plugin->library) {
    std::cerr << "telarion-sim: plug-in not loaded: " << dlerror() << "\n";
    return;
  }
  // A missing symbol and a null result both read as empty text, so the type check below simply
  // fails for an ordinary library.
  auto text = [&](const char* symbol) -> std::string {
    auto f = reinterpret_cast<RelaycastTextFunction>(dlsym(plugin->library, symbol));
    const char* value = f ? f() : nullptr;
    return value ? value : "";
  };
  plugin->setAppHandle = reinterpret_cast<RelaycastSetAppHandleFunction>(dlsym(plugin->library, "SetAppHandle"));
  plugin->setMenuHandle = reinterpret_cast<RelaycastSetMenuHandleFunction>(dlsym(plugin->library, "SetMenuHandle"));
  plugin->eventMsg = reinterpret_cast<RelaycastEventMsgFunction>(dlsym(plugin->library, "EventMsg"));
  // SetMenuHandle is optional and is tested again before its call; the other two are called
  // without a test later on.
  if (text("LibTyp") != "Plugin" || !plugin->setAppHandle || !plugin->eventMsg) {
    std::cerr << "telarion-sim: " << file.string() << " is not a plug-in\n";
    return;
  }
  plugin->name = text("PluginName");
  std::cout << "telarion-sim: plug-in " << plugin->name << " " << text("Version") << " from " << file.string() << std::endl;
  if (plugin->setMenuHandle) plugin->setMenuHandle(0);
  // The handle is the address of a member, so the host must stay at its place in memory while
  // plug-ins are loaded. A message sent from within this call can be answered, since SendMessage
  // needs source_ but not the plugins_ list.
  plugin->setAppHandle(reinterpret_cast<uintptr_t>(&window_.abi), 0);
  plugins_.push_back(std::move(plugin));
}

intptr_t PluginHost::SendMessage(RelaycastHostWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // The plug-in passes back a pointer to abi. The cast works because abi is the first member of
  // HostWindow and so shares its address; host must stay behind it.
  PluginHost* host = reinterpret_cast<HostWindow*>(window)->host;
  if (message != RELAYCAST_HOST_MESSAGE) return 0;
  switch (wparam) {
    case RELAYCAST_HOST_CHECK:
      return kCheckAnswer;
    case RELAYCAST_HOST_ADD_FILTER:
    case RELAYCAST_HOST_REMOVE_FILTERS: {
      if (!lparam) return 0;
      RelaycastFilterRequest request;
      // lparam carries the address of the plug-in's request. It is copied here, so the plug-in's
      // memory is not needed after the call.
      std::memcpy(&request, reinterpret_cast<const void*>(lparam), sizeof request);
      if (wparam == RELAYCAST_HOST_ADD_FILTER)
        host->source_.AddFilter(request.Callback, request.Pid);
      else
        host->source_.RemoveFilters(request.Callback);
      return 1;
    }
    default:
      return 0;
  }
}

// Plug-ins see the start event before the first tune. Without a current channel they get no tune
// until the channel changes.
void PluginHost::OnStart(const SimChannel* current) {
  started_ = true;
  for (auto& p : plugins_) p->eventMsg(RELAYCAST_EVENT_START, nullptr);
  if (current) Tune(*current);
}

void PluginHost::OnChannelChange(const SimChannel& channel) { Tune(channel); }

void PluginHost::Tune(const SimChannel& channel) {
  relaycast::TunerRecord record = MakeTunerRecord(channel);
  // No packet of the old channel may follow the new tuner record: a plug-in would take the
  // old stream's tables for the new service's (a PAT without the service makes the relay
  // plug-in stop rebuilding its tables).
  source_.Stop();
  for (auto& p : plugins_) p->eventMsg(RELAYCAST_EVENT_TUNE, record.bytes);
  // Playing starts after the tune events, so filters a plug-in adds while handling its event are
  // in place for the first packet. The PCR PID comes from the record, which may hold the scanned
  // value instead of the fixture's.
  source_.Play(channel.tsFile, record.PcrPID());
}

// Every plug-in is untuned before the first one is told to stop. Clearing the flag first makes the
// destructor's check skip a second round after a normal stop.
void PluginHost::OnStop() {
  if (!started_) return;
  started_ = false;
  for (auto& p : plugins_) p->eventMsg(RELAYCAST_EVENT_UNTUNE, nullptr);
  for (auto& p : plugins_) p->eventMsg(RELAYCAST_EVENT_STOP, nullptr);
  source_.Stop();
}

namespace {

// The initialiser runs before main and adds the factory. With no plug-ins named it returns null
// and no host is created; either the option or the environment variable turns on fast delivery.
const bool registered = RegisterChannelObserverFactory([](const ObserverContext& context) -> std::unique_ptr<ChannelObserver> {
  if (context.plugins.empty()) return nullptr;
  return std::make_unique<PluginHost>(context.plugins, context.fast || FastDelivery());
});

}  // namespace
}  // namespace sim
