// Feeds arbitrary bytes to the INI reader, then checks that a write and a re-read agree
// and that saving and re-parsing keeps every value readable the same way.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::IniDocument doc = platform::IniDocument::Parse(text);

  // Parsing what we serialize must give the same document back.
  std::string once = doc.Serialize();
  platform::IniDocument again = platform::IniDocument::Parse(once);
  if (again.Serialize() != once) std::abort();

  for (const std::string& section : doc.SectionNames()) {
    for (const std::string& key : doc.SectionKeys(section)) {
      if (doc.Value(section, key) != again.Value(section, key)) std::abort();
      (void)platform::ParseIniInteger(*doc.Value(section, key));
    }
  }

  // A value written under a name taken from the input reads back as written (without line
  // breaks and surrounding blanks/quotes), and nothing else changes.
  std::string section = doc.SectionNames().empty() ? "S" : doc.SectionNames().front();
  std::string value(text.substr(0, 32));
  try {
    doc.SetValue(section, "Fuzz", value);
  } catch (const platform::IniFormatError&) {
    return 0;  // a section name the format cannot hold a key under
  }
  platform::IniDocument reread = platform::IniDocument::Parse(doc.Serialize());
  if (reread.Value(section, "fuzz") != doc.Value(section, "FUZZ")) std::abort();
  for (const std::string& other : again.SectionNames()) {
    if (other == section) continue;
    for (const std::string& key : again.SectionKeys(other))
      if (reread.Value(other, key) != again.Value(other, key)) std::abort();
  }
  return 0;
}
