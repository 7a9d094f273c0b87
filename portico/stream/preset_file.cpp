/*
 * Moves presets between memory and the numbered sections of an ini file. ReadPresets and
 * WritePresets work on an IniFile already loaded, so a caller can change other sections and save
 * everything at once; LoadPresets and SavePresets add the file access.
 */
#include "portico/stream/preset_file.h"

#include "portico/stream/stream_choices.h"

namespace portico::stream {

namespace {

std::string SectionName(size_t index) { return "Preset." + std::to_string(index); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Indexes pass the table checks as 64-bit numbers before they shrink to a byte, so Muxer=257 gives
// the default 0 and not 1.
StreamPreset ReadPreset(const platform::IniFile& file, const std::string& section) {
  StreamPreset p;
  p.Name = file.ReadString(section, "Name", "");
  p.Muxer = ContainerIndex(file.ReadInt64(section, "Muxer", 0)).value_or(0);
  p.UseVideo = file.ReadBool(section, "UseVideo", false);
  p.VCodec = VideoCodecIndex(file.ReadInt64(section, "VCodec", 0)).value_or(0);
  p.VRate = file.ReadInteger(section, "VRate", 0);
  p.VSize = file.ReadString(section, "VSize", "1.00");
  p.UseAudio = file.ReadBool(section, "UseAudio", false);
  p.ACodec = AudioCodecIndex(file.ReadInt64(section, "ACodec", 0)).value_or(0);
  p.ARate = file.ReadInteger(section, "ARate", 128);
  p.AChannels = file.ReadInteger(section, "AChannels", 2);
  return p;
}

}  // namespace

// Bytes outside A to Z are compared as they are: "lan vlc" equals "LAN VLC", but accented letters
// must match exactly.
bool SamePresetName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

StreamPresets ReadPresets(const platform::IniFile& file) {
  StreamPresets presets;
  for (size_t i = 0; file.SectionExists(SectionName(i)); ++i) {
    StreamPreset p = ReadPreset(file, SectionName(i));
    // Goes on to the next number, so positions in the result can differ from those in the file:
    // with [Preset.0] nameless, [Preset.1] lands at position 0.
    if (p.Name.empty()) continue;
    bool repeated = false;
    for (const StreamPreset& q : presets) repeated = repeated || SamePresetName(q.Name, p.Name);
    if (!repeated) presets.push_back(std::move(p));
  }
  if (presets.empty()) presets = BuiltInPresets();
  return presets;
}

void WritePresets(platform::IniFile& file, const StreamPresets& presets) {
  // The old sections go first. With five in the file and three to write, [Preset.3] and [Preset.4]
  // would otherwise stay and be read back.
  for (size_t i = 0; file.SectionExists(SectionName(i)); ++i) file.EraseSection(SectionName(i));
  for (size_t i = 0; i < presets.size(); ++i) {
    const StreamPreset& p = presets[i];
    const std::string section = SectionName(i);
    file.WriteString(section, "Name", p.Name);
    file.WriteInteger(section, "Muxer", p.Muxer);
    file.WriteBool(section, "UseVideo", p.UseVideo);
    file.WriteInteger(section, "VCodec", p.VCodec);
    file.WriteInteger(section, "VRate", p.VRate);
    file.WriteString(section, "VSize", p.VSize);
    file.WriteBool(section, "UseAudio", p.UseAudio);
    file.WriteInteger(section, "ACodec", p.ACodec);
    file.WriteInteger(section, "ARate", p.ARate);
    file.WriteInteger(section, "AChannels", p.AChannels);
  }
}

StreamPresets LoadPresets(const std::string& path) { return ReadPresets(platform::IniFile(path)); }

void SavePresets(const std::string& path, const StreamPresets& presets) {
  // Loading the file first carries its other sections through to the save.
  platform::IniFile file(path);
  WritePresets(file, presets);
  file.Save();
}

}  // namespace portico::stream
