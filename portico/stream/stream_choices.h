#pragma once
// The fixed tables a preset's indexes point into, the values the stream page offers, and the
// presets the program brings along. Each table entry pairs the value given to the transcoder
// with the label the page shows.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "portico/stream/stream_preset.h"

namespace portico::stream {

struct Choice {
  std::string_view value;  // as the transcoder names it
  std::string_view label;  // as the page shows it
};

std::span<const Choice> Containers();   // Muxer
std::span<const Choice> VideoCodecs();  // VCodec
std::span<const Choice> AudioCodecs();  // ACodec

// Offered on the page, in this order; each text is both value and label.
std::span<const std::string_view> OfferedVideoRates();
std::span<const std::string_view> OfferedScales();
std::span<const std::string_view> OfferedAudioRates();
std::span<const std::string_view> OfferedAudioChannels();

// An index is taken only when it names an entry of its table; nullopt otherwise, so the caller
// keeps the field's value instead of reading past a table later.
std::optional<uint8_t> ContainerIndex(int64_t value);
std::optional<uint8_t> VideoCodecIndex(int64_t value);
std::optional<uint8_t> AudioCodecIndex(int64_t value);

// "LAN VLC", "LAN WMP", then "Browser": what a settings file that yields no preset gets.
StreamPresets BuiltInPresets();
// H.264 and AAC in TS, which a browser plays through Media Source Extensions.
StreamPreset BrowserPreset();
// Whether a broadcast made with the preset plays in a browser's <video> element. Without
// transcoding the source's codecs pass through, and a broadcast's MPEG-2 video or MPEG audio
// does not play there, so only a preset that transcodes to H.264 and AAC in TS counts.
bool PlaysInBrowser(const StreamPreset& preset);

// A scale factor as the transcoder takes it: digits with at most one ".", at least one digit.
bool IsScaleText(std::string_view text);

}  // namespace portico::stream
