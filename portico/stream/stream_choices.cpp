/*
 * Holds the tables that give a preset's numeric fields their meaning, the checks that guard them
 * and the presets used when none are stored. Presets and the settings file keep only positions
 * into the container and codec tables, so reordering or removing an entry changes what saved
 * presets mean; new entries belong at the end. kTs, kH264 and kMp4Audio repeat three of these
 * positions and must follow them.
 */
#include "portico/stream/stream_choices.h"

#include <array>

namespace portico::stream {

namespace {

constexpr std::array<Choice, 4> kContainers{{{"ts", "TS"}, {"ps", "PS"}, {"ogg", "OGG"}, {"asf", "ASF"}}};
constexpr std::array<Choice, 7> kVideoCodecs{{{"mp1v", "MPEG-1"},
                                              {"mp2v", "MPEG-2"},
                                              {"mp4v", "MPEG-4"},
                                              {"WMV1", "WMV1"},
                                              {"WMV2", "WMV2"},
                                              {"H263", "H/I 263"},
                                              {"h264", "H.264/MPEG-4 AVC"}}};
constexpr std::array<Choice, 5> kAudioCodecs{
    {{"mpga", "MPEG 1"}, {"mp2a", "mp2"}, {"mp3", "mp3"}, {"mp4a", "MPEG 4"}, {"a52", "AC 3"}}};

// A preset stores a rate, scale or channel count as the value itself, not as a position, so these
// lists can be reordered without harm to saved presets.
constexpr std::array<std::string_view, 12> kVideoRates{"2048", "1024", "768", "512", "384", "256",
                                                       "192",  "128",  "96",  "64",  "32",  "16"};
constexpr std::array<std::string_view, 4> kScales{"1.00", "0.75", "0.50", "0.25"};
constexpr std::array<std::string_view, 8> kAudioRates{"256", "192", "128", "96", "64", "32", "16", "8"};
constexpr std::array<std::string_view, 4> kAudioChannels{"1", "2", "4", "6"};

constexpr uint8_t kTs = 0;
constexpr uint8_t kH264 = 6;
constexpr uint8_t kMp4Audio = 3;

// The sign is tested first, since -1 cast to unsigned would be a huge number. The tables have far
// fewer than 256 entries, so the narrowing loses nothing. With four containers, 0 to 3 pass and 4
// gives nullopt.
std::optional<uint8_t> IndexInto(size_t size, int64_t value) {
  if (value < 0 || static_cast<uint64_t>(value) >= size) return std::nullopt;
  return static_cast<uint8_t>(value);
}

}  // namespace

std::span<const Choice> Containers() { return kContainers; }
std::span<const Choice> VideoCodecs() { return kVideoCodecs; }
std::span<const Choice> AudioCodecs() { return kAudioCodecs; }

std::span<const std::string_view> OfferedVideoRates() { return kVideoRates; }
std::span<const std::string_view> OfferedScales() { return kScales; }
std::span<const std::string_view> OfferedAudioRates() { return kAudioRates; }
std::span<const std::string_view> OfferedAudioChannels() { return kAudioChannels; }

std::optional<uint8_t> ContainerIndex(int64_t value) { return IndexInto(kContainers.size(), value); }
std::optional<uint8_t> VideoCodecIndex(int64_t value) { return IndexInto(kVideoCodecs.size(), value); }
std::optional<uint8_t> AudioCodecIndex(int64_t value) { return IndexInto(kAudioCodecs.size(), value); }

StreamPreset BrowserPreset() {
  // 2 Mbit/s at three quarters of the picture keeps a standard-definition channel sharp on a
  // home network while the encoder stays affordable on a small machine.
  StreamPreset p;
  // The player page looks for a stored preset by this name before it falls back on these values.
  p.Name = "Browser";
  p.Muxer = kTs;
  p.UseVideo = true;
  p.VCodec = kH264;
  p.VRate = 2048;
  p.VSize = "0.75";
  p.UseAudio = true;
  p.ACodec = kMp4Audio;
  p.ARate = 128;
  p.AChannels = 2;
  return p;
}

StreamPresets BuiltInPresets() {
  // With both switches off the output chain has no transcode step; the codec and rate fields then
  // only decide what the form marks as chosen.
  StreamPreset vlc;
  vlc.Name = "LAN VLC";
  vlc.Muxer = 0;
  vlc.UseVideo = false;
  vlc.VCodec = 1;
  vlc.VRate = 1024;
  vlc.VSize = "1.00";
  vlc.UseAudio = false;
  vlc.ACodec = 1;
  vlc.ARate = 128;
  vlc.AChannels = 2;

  // The indexes name asf, WMV2 and mp3.
  StreamPreset wmp;
  wmp.Name = "LAN WMP";
  wmp.Muxer = 3;
  wmp.UseVideo = true;
  wmp.VCodec = 4;
  wmp.VRate = 1024;
  wmp.VSize = "1.00";
  wmp.UseAudio = true;
  wmp.ACodec = 2;
  wmp.ARate = 128;
  wmp.AChannels = 2;

  return {vlc, wmp, BrowserPreset()};
}

// The switches count as much as the codecs: with UseVideo off the output chain ignores VCodec, so
// a matching index alone says nothing.
bool PlaysInBrowser(const StreamPreset& preset) {
  return preset.Muxer == kTs && preset.UseVideo && preset.VCodec == kH264 && preset.UseAudio &&
         preset.ACodec == kMp4Audio;
}

// "0.75", ".5" and "1." pass, while "", ".", "1.2.3" and "-1" do not. Commas and braces, which
// have a meaning in the option text, are refused too.
bool IsScaleText(std::string_view text) {
  int digits = 0, dots = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++dots;
    else
      return false;
  }
  return digits > 0 && dots <= 1;
}

}  // namespace portico::stream
