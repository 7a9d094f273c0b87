#pragma once
// The presets' part of the stream settings file "webstreaming.ini": one section [Preset.<n>]
// per preset, numbered from 0 without gaps. Other sections ([Main] among them) belong to the
// stream page and are kept as they stand.

#include <string>

#include "platform/ini_file.h"
#include "portico/stream/stream_preset.h"

namespace portico::stream {

// Reads [Preset.0], [Preset.1], ... up to the first missing number. A preset without a name, or
// with the name of one read before (without regard to case), is passed over. An index outside
// its table reads as the default. No preset at all gives the built-in ones.
StreamPresets ReadPresets(const platform::IniFile& file);

// Replaces the preset sections of `file` (in memory) by `presets`, keys in record order.
void WritePresets(platform::IniFile& file, const StreamPresets& presets);

// The whole file: a missing or unreadable one reads as empty.
StreamPresets LoadPresets(const std::string& path);
// Reads the file, replaces its preset sections and writes it back atomically. Throws
// platform::FileWriteError when the file cannot be written; the old file is then untouched.
void SavePresets(const std::string& path, const StreamPresets& presets);

// Names are told apart without regard to (ASCII) case.
bool SamePresetName(std::string_view a, std::string_view b);

}  // namespace portico::stream
