/*
 * Builds the answers of the stream pages: a settings form, a player page, downloadable playlists
 * and a relayed stream. StreamConfigPage applies the query to the ini file and the web settings,
 * then shows the form or, on a start, goes on to PlayerPage, which checks the port, starts the
 * broadcast and holds its answer back until the broadcast serves. StreamRequest stops a broadcast
 * or writes the playlist for an external player, and LiveRelayPage feeds a player through this
 * server. Start, stop and relay go by the peer address of the request.
 */
#include "portico/stream/stream_pages.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ini_file.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/language.h"
#include "portico/pages/viewer_commands.h"
#include "portico/stream/broadcast_probe.h"
#include "portico/stream/preset_fields.h"
#include "portico/stream/preset_file.h"
#include "portico/stream/stream_choices.h"
#include "portico/template/page_template.h"
#include "viewer-contract/viewer_interfaces.h"

namespace portico::stream {

namespace {

constexpr const char* kMain = "Main";
constexpr int32_t kDefaultPort = 3335;
// On Unix systems an ordinary process may not bind lower ports by default.
constexpr int64_t kLowestPort = 1024;
constexpr int64_t kHighestPort = 65535;

// NotAllowed is a port refused whoever holds it; InUse is one that would do but is taken at the
// moment. The form shows a different notice for each.
enum class PortProblem { None, NotAllowed, InUse };

std::string Escaped(std::string_view text) { return EscapeHtml(0, text); }

// Whether nothing else holds `port` on IPv4. The library would otherwise serve on IPv6 only,
// without a word, and a player (or the relay) reaching the IPv4 address would get another
// program's answer.
bool FreeOnIpv4(int32_t port) {
  // A port that cannot be tested counts as taken, so nothing is started on it.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Without this option, connections of an earlier broadcast still in TIME_WAIT could make the
  // port look taken. On Linux a socket listening there makes the bind fail all the same.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Binding is test enough. The socket is closed at once so that the broadcast can take the port.
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

// Text that is no integer reads like a missing key instead of throwing, and each caller picks its
// own fallback.
std::optional<int64_t> QueryInteger(const Query& query, std::string_view name) {
  if (!query.Has(name)) return std::nullopt;
  try {
    return RequiredInteger(query.Text(name));
  } catch (const QueryValueError&) {
    return std::nullopt;
  }
}

// The order matters: the client's running broadcast holds its own port, so a bind test ahead of
// that check would report a restart on the same port as InUse. A missing or malformed PORT arrives
// as nullopt and is NotAllowed.
PortProblem CheckBroadcastPort(const PageContext& context, const StreamService& service, std::optional<int64_t> port) {
  // Both the port this request came in on and the configured one are refused, as the two can
  // differ. The range is tested before FreeOnIpv4 narrows the number to 16 bits, where 65537 would
  // turn into 1.
  if (!port || *port < kLowestPort || *port > kHighestPort || *port == kRelayPluginPort ||
      *port == context.request.localPort || std::to_string(*port) == context.settings.Port)
    return PortProblem::NotAllowed;
  // The client's own broadcast on that port is replaced by the start.
  if (service.Broadcasts().PortOf(context.request.peerAddress) == *port) return PortProblem::None;
  return FreeOnIpv4(static_cast<int32_t>(*port)) ? PortProblem::None : PortProblem::InUse;
}

// Port, player and the Internal switch come from the file object, the preset fields from the
// current settings, so changes to either must be made before this call to show in the form. In the
// loops, NewBlock opens an entry and the Assign calls after it fill that entry, so their order has
// to stay.
void FillSettingsForm(PageContext& context, platform::IniFile& file, PortProblem problem) {
  PageTemplate& page = context.page;
  const StreamPreset& current = context.settings.CurrentPreset;
  page.AssignGlobal("PORT", std::to_string(file.ReadInteger(kMain, "Port", kDefaultPort)));
  page.AssignGlobal("recid", Escaped(context.query.Text("recid")));
  page.AssignGlobal("chid", Escaped(context.query.Text("chid")));
  page.AssignGlobal("intactive", file.ReadBool(kMain, "Internal", true) ? "checked" : "");
  page.AssignGlobal("SPRESET", Escaped(current.Name));
  if (problem == PortProblem::NotAllowed) page.NewBlock("badport");
  if (problem == PortProblem::InUse) page.NewBlock("portbusy");

  const std::string player = file.ReadString(kMain, "Player", "VLC");
  for (const char* choice : {"VLC", "WMP"}) {
    page.NewBlock("playerloop");
    page.Assign("id", choice);
    page.Assign("selected", player == choice ? "selected" : "");
    page.Assign("name", choice);
  }
  const StreamPresets& presets = context.settings.Presets;
  // The chosen preset is found by its exact name, because the current preset is a copy that can
  // carry edits and knows no position.
  for (size_t i = 0; i < presets.size(); ++i) {
    page.NewBlock("presetloop");
    page.Assign("id", std::to_string(i));
    page.Assign("name", Escaped(presets[i].Name));
    page.Assign("selected", presets[i].Name == current.Name ? "selected" : "");
  }
  auto table = [&page](const char* block, std::span<const Choice> choices, uint8_t chosen) {
    for (size_t i = 0; i < choices.size(); ++i) {
      page.NewBlock(block);
      page.Assign("id", std::to_string(i));
      page.Assign("name", choices[i].label);
      page.Assign("selected", i == chosen ? "selected" : "");
    }
  };
  auto offered = [&page](const char* block, std::span<const std::string_view> values, auto isChosen) {
    for (std::string_view value : values) {
      page.NewBlock(block);
      page.Assign("id", value);
      page.Assign("name", value);
      page.Assign("selected", isChosen(value) ? "selected" : "");
    }
  };
  // Compares the plain decimal text: a rate of 1024 marks "1024", while 1000 marks nothing. The
  // scale is compared as text too, so "0.5" does not mark "0.50".
  auto sameNumber = [](int32_t number) {
    return [number](std::string_view value) { return std::to_string(number) == value; };
  };
  table("muxloop", Containers(), current.Muxer);
  page.AssignGlobal("videoactive", current.UseVideo ? "checked" : "");
  table("videocodecloop", VideoCodecs(), current.VCodec);
  offered("videobitrateloop", OfferedVideoRates(), sameNumber(current.VRate));
  offered("videosizeloop", OfferedScales(), [&current](std::string_view v) { return v == current.VSize; });
  page.AssignGlobal("audioactive", current.UseAudio ? "checked" : "");
  table("audiocodecloop", AudioCodecs(), current.ACodec);
  offered("audiobitrateloop", OfferedAudioRates(), sameNumber(current.ARate));
  offered("audiochannelloop", OfferedAudioChannels(), sameNumber(current.AChannels));
}

// The recording's file, when a recording with that ID has one that exists.
std::optional<std::string> RecordingFile(viewer::ITelarion& viewer, int64_t id) {
  // The query carries an ID while the store hands out entries by position, hence the linear
  // search. A match whose file is missing does not end it.
  viewer::IRecordingStore& store = viewer.RecordingStore();
  const int32_t count = store.Count();
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<viewer::IRecordingEntry> item = store.Item(i);
    if (item->ID() != id) continue;
    std::string file = item->Filename();
    // With an error_code a file system error does not throw; it counts as no file.
    std::error_code ec;
    if (!file.empty() && std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

// Works in a fixed order: preset fields, port check, player template, broadcast, save, answer.
// Port and template come before the start, so a refused port or a missing page starts no
// broadcast. Returns Later when a callback is to send the page, and otherwise the result itself.
PageResult PlayerPage(PageContext& context, StreamService& service, platform::IniFile& file) {
  const Query& query = context.query;
  WebSettings& settings = context.server.MutableSettings();
  const bool internal = query.Has("Internal");
  file.WriteBool(kMain, "Internal", internal);
  ReadPresetFields(query, settings.CurrentPreset);

  // Starts nothing on a port that is not ours to take: the form comes back with the reason.
  const PortProblem problem = CheckBroadcastPort(context, service, QueryInteger(query, "PORT"));
  if (problem != PortProblem::None) {
    file.Save();
    FillSettingsForm(context, file, problem);
    return PageResult::Filled();
  }
  // The port check has refused a missing or malformed PORT, so the optional holds a value here, at
  // most 65535.
  const int32_t port = static_cast<int32_t>(*QueryInteger(query, "PORT"));

  // The player pages lie beside the page that was asked for.
  std::filesystem::path folder = std::filesystem::path(settings.Root) /
                                 std::filesystem::path(context.request.pageName).relative_path().parent_path();
  // Joining an absolute path would discard Root, hence relative_path above: Root "/srv/www" and
  // page "/stream/config.html" give "/srv/www/stream/streamint.html".
  const std::filesystem::path player = folder / (internal ? "streamint.html" : "streamext.html");
  PageTemplate& page = context.page;
  // The player page takes the place of the template loaded for this request, so the block and
  // assign calls for it must follow the load and Prepare.
  page.ClearTemplate();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(player, ec) || !page.LoadFromFile(player)) return PageResult::NotFound();
  page.Prepare();
  ApplyLanguage(context.language, context.viewer, page);

  // A browser plays H.264 and AAC only: the in-page player gets a broadcast made for it.
  StreamPreset preset = settings.CurrentPreset;
  if (internal) {
    page.NewBlock(query.Text("Player") == "VLC" ? "vlc" : "wmp");
    // Only the local copy is swapped; CurrentPreset stays as the user chose it. A stored preset
    // named "Browser" wins over the built-in one as long as it still plays in a browser, so its
    // rates can be adjusted.
    if (!PlaysInBrowser(preset)) {
      page.NewBlock("browserpreset");
      page.Assign("preset", Escaped(preset.Name));
      preset = BrowserPreset();
      for (const StreamPreset& p : settings.Presets)
        if (p.Name == preset.Name && PlaysInBrowser(p)) preset = p;
    }
  }
  // Reuses the host name the client itself asked for: "myhost:8080" with PORT 3335 gives
  // "myhost:3335".
  page.AssignGlobal("streamip", Escaped(HostWithoutPort(context.request.host) + ":" + query.Text("PORT")));
  if (!internal) page.AssignGlobal("player", Escaped(query.Text("Player")));

  const std::string& client = context.request.peerAddress;
  const std::string& recid = query.Text("recid");
  const std::string& chid = query.Text("chid");
  bool started = false;
  if (!recid.empty()) {
    // An ID that is unknown, or whose file is gone, starts nothing, and the page is still sent.
    // `chid` counts only when `recid` is empty.
    const int64_t id = query.Int64Or("recid", -1);
    if (id >= 0 && context.viewer)
      if (auto recording = RecordingFile(*context.viewer, id)) {
        service.StartBroadcast(client, *recording, port, preset);
        started = true;
      }
  } else if (!chid.empty()) {
    // The channel is switched and the relay plugin started before the broadcast is told to use the
    // plugin as its input.
    SwitchChannel(context.viewer, settings.UseFav, query.IntOr("chid", 0));
    service.StartRelayPlugin();
    service.StartBroadcast(client, kRelayPluginInput, port, preset);
    started = true;
  }
  file.Save();

  // Waiting makes sense only when the service lists a broadcast for this client on this port;
  // otherwise the page goes out at once.
  if (!started || service.Broadcasts().PortOf(client) != port) return PageResult::Filled();
  // The player is sent to the broadcast only once it serves: a player that connects while the
  // library still opens its stream gets 404 and gives up.
  std::shared_ptr<DeferredAnswer> answer = context.defer();
  // The page is rendered now, and the callback keeps the text and the deferred answer alive. Its
  // flag is ignored: the page is also sent when the wait runs out.
  WhenBroadcastServes(service.Io(), static_cast<uint16_t>(port), service.FirstDataWait(),
                      [answer, html = page.RenderToStream()](bool) {
                        answer->Send(PageResult::TextAnswer(html, "text/html; charset=utf-8"));
                      });
  return PageResult::Later();
}

bool HasControlCharacter(std::string_view text) {
  // As plain char, which is signed on many platforms, UTF-8 bytes from 0x80 up would be negative
  // and count as control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

// An IPv6 address has colons of its own and stands in brackets, so the cut comes after the
// bracket: "[::1]:8080" gives "[::1]" and "myhost:8080" gives "myhost". Text without a port, or
// with a bracket that never closes, comes back whole.
std::string HostWithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

PageResult StreamConfigPage(PageContext& context, StreamService& service) {
  if (!context.ViewerConnected()) return PageResult::Filled();
  const Query& query = context.query;
  WebSettings& settings = context.server.MutableSettings();
  // One file object gathers the changes of the whole request. On `start` it goes to PlayerPage
  // with changes still unsaved, and the saving is done there.
  platform::IniFile file(service.SettingsFile());

  if (query.Has("Player")) file.WriteString(kMain, "Player", query.Text("Player"));
  if (query.Has("PORT"))
    file.WriteInteger(kMain, "Port",
                      QueryInteger(query, "PORT").value_or(file.ReadInteger(kMain, "Port", kDefaultPort)));
  if (query.Has("source")) {
    // An unticked box sends no key, so only `source` tells that the form was sent and that a
    // missing `Internal` means off.
    file.WriteBool(kMain, "Internal", query.Has("Internal"));
    // An index outside the list leaves the current preset as it is.
    const int64_t index = QueryInteger(query, "Preset").value_or(0);
    if (index >= 0 && static_cast<uint64_t>(index) < settings.Presets.size())
      settings.CurrentPreset = settings.Presets[static_cast<size_t>(index)];
  }
  if (query.Has("savepreset")) {
    file.WriteBool(kMain, "Internal", query.Has("Internal"));
    if (query.Has("SPRESET")) {
      // A name is one line of the file.
      std::string name;
      for (char c : query.Text("SPRESET"))
        if (c != '\r' && c != '\n') name.push_back(c);
      settings.CurrentPreset.Name = name;
      ReadPresetFields(query, settings.CurrentPreset);
      // A preset of the same name, whatever its case, is overwritten in place and takes the new
      // spelling; otherwise one is appended. emplace_back can move the elements, but the pointer
      // is taken from its result and so stays valid.
      StreamPreset* target = nullptr;
      for (StreamPreset& p : settings.Presets)
        if (!target && SamePresetName(p.Name, name)) target = &p;
      if (!target) target = &settings.Presets.emplace_back();
      *target = settings.CurrentPreset;
      WritePresets(file, settings.Presets);
      file.Save();
    }
  }
  if (query.Has("start")) return PlayerPage(context, service, file);
  file.Save();
  FillSettingsForm(context, file, PortProblem::None);
  return PageResult::Filled();
}

PageResult StreamRequest(PageContext& context, StreamService& service) {
  const std::string& value = context.query.Text("stream");
  if (value == "stop") {
    service.StopBroadcast(context.request.peerAddress);
    return PageResult::Filled();  // then the file asked for, as after any command
  }
  if (value != "start") return PageResult::NotFound();
  const std::string& ip = context.query.Text("ip");
  // A player executes its playlist line by line: a line break would add entries of its own.
  if (HasControlCharacter(ip)) return PageResult::BadRequest("The address holds a control character.");
  const std::string& player = context.query.Text("player");
  std::string body, fileName, type;
  if (player == "VLC") {
    body = "#EXTM3U\r\nhttp://" + ip + "\n";
    fileName = "streaming.vlc";
    type = "video/mpeg4; charset=utf-8";
  } else if (player == "WMP") {
    body = "http://" + ip + "\n";
    fileName = "streaming.asx";
    type = "video/x-ms-asf; charset=utf-8";
  } else {
    return PageResult::NotFound();
  }
  return PageResult::TextAnswer(std::move(body), std::move(type),
                                "Content-Disposition: attachment; filename=\"" + fileName +
                                    "\"\r\nCache-Control: private\r\nAccept-Ranges: bytes\r\n");
}

PageResult LiveRelayPage(PageContext& context, StreamService& service) {
  const std::string& ip = context.query.Text("ip");
  // The last colon is taken, as an IPv6 address has several: "[::1]:3335" gives 3335. The host
  // part is ignored; OpenRelay gets the address of the asking client instead.
  const size_t colon = ip.rfind(':');
  std::optional<int64_t> port;
  if (colon != std::string::npos) {
    try {
      port = RequiredInteger(std::string_view(ip).substr(colon + 1));
    } catch (const QueryValueError&) {
    }
  }
  if (!port || *port <= 0 || *port > kHighestPort) return PageResult::NotFound();
  std::shared_ptr<StreamingBody> body = service.OpenRelay(context.request.peerAddress, static_cast<int32_t>(*port));
  if (!body) return PageResult::NotFound();
  // The type is fixed to MPEG-TS, the container PlaysInBrowser asks for.
  return PageResult::Streaming(std::move(body), "video/mp2t", "Cache-Control: no-store\r\n");
}

}  // namespace portico::stream
