/*
 * Copies preset fields from a page query into an existing preset, one by one, so that an absent or
 * unusable value leaves its field alone. The two switches differ: a browser sends a checkbox only
 * when it is ticked, so a missing key turns the switch off.
 */
#include "portico/stream/preset_fields.h"

#include <limits>

#include "portico/stream/stream_choices.h"

namespace portico::stream {

namespace {

// Absent and malformed values look alike to the caller: both give nullopt.
std::optional<int64_t> Integer(const Query& query, std::string_view name) {
  if (!query.Has(name)) return std::nullopt;
  try {
    return RequiredInteger(query.Text(name));
  } catch (const QueryValueError&) {
    return std::nullopt;
  }
}

void TakeIndex(const Query& query, std::string_view name, std::optional<uint8_t> (*inTable)(int64_t),
               uint8_t& field) {
  if (auto value = Integer(query, name))
    if (auto index = inTable(*value)) field = *index;
}

void TakeInt32(const Query& query, std::string_view name, int32_t& field) {
  auto value = Integer(query, name);
  // Compared in 64 bits before the cast, so 4294967297 is passed over instead of wrapping to 1.
  if (value && *value >= std::numeric_limits<int32_t>::min() && *value <= std::numeric_limits<int32_t>::max())
    field = static_cast<int32_t>(*value);
}

}  // namespace

void ReadPresetFields(const Query& query, StreamPreset& preset) {
  TakeIndex(query, "Mux", ContainerIndex, preset.Muxer);
  TakeIndex(query, "VCodec", VideoCodecIndex, preset.VCodec);
  TakeIndex(query, "ACodec", AudioCodecIndex, preset.ACodec);
  TakeInt32(query, "vrate", preset.VRate);
  TakeInt32(query, "arate", preset.ARate);
  TakeInt32(query, "achannels", preset.AChannels);
  preset.UseVideo = query.Has("usevideo");
  preset.UseAudio = query.Has("useaudio");
  if (query.Has("vsize") && IsScaleText(query.Text("vsize"))) preset.VSize = query.Text("vsize");
}

}  // namespace portico::stream
