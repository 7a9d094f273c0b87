#pragma once
// Settings files in the INI format with the rules the programs' settings rely on:
// sections and keys match without regard to (ASCII) case, the whole file is read once,
// the first of duplicate sections or keys wins, writing a key keeps every other line of
// the file (other sections, their order, comments) as it stands, booleans are "1"/"0",
// and saving replaces the file atomically. Lines that are neither a section, a comment nor
// key=value are kept but never read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct IniFormatError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class IniDocument {
 public:
  IniDocument() = default;
  static IniDocument Parse(std::string_view text);
  std::string Serialize() const;

  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  // Replaces the first matching key (taking the given spelling of the key), else appends it to
  // the first matching section, else appends a new section. Throws IniFormatError for a section
  // or key name that the format cannot hold; line breaks in a value are dropped, so a value can
  // never add lines of its own.
  void SetValue(std::string_view section, std::string_view key, std::string_view value);
  bool DeleteKey(std::string_view section, std::string_view key);
  bool EraseSection(std::string_view section);  // every section of that name
  bool SectionExists(std::string_view section) const;
  std::vector<std::string> SectionKeys(std::string_view section) const;  // first section, file order
  std::vector<std::string> SectionNames() const;                         // each name once

 private:
  struct Line {
    std::string text;  // as it stands in the file (without the line break)
    std::string key;   // trimmed key, empty when the line holds no key
    std::string value;
  };
  struct Section {
    std::string name;  // empty for the lines before the first section header
    bool hasHeader = false;
    std::string header;
    std::vector<Line> lines;
  };
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;

  std::vector<Section> sections_;
  std::string newline_ = "\n";
  bool bom_ = false;
};

class IniFile {
 public:
  // Reads the whole file; a missing or unreadable file reads as empty. One that exists but
  // cannot be read (or is no regular file) is never overwritten: Save throws then.
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }

  // While on, every write and erase saves the file at once, as a profile API would.
  void SetWriteThrough(bool on) { writeThrough_ = on; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // A value that is not a decimal integer in range reads as the fallback.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  int64_t ReadInt64(std::string_view section, std::string_view key, int64_t fallback) const;
  // Read as an integer, non-zero meaning true; so "true" reads as the fallback.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);
  bool SectionExists(std::string_view section) const { return doc_.SectionExists(section); }
  bool ValueExists(std::string_view section, std::string_view key) const {
    return doc_.Value(section, key).has_value();
  }
  std::vector<std::string> ReadSection(std::string_view section) const { return doc_.SectionKeys(section); }
  std::vector<std::string> ReadSections() const { return doc_.SectionNames(); }

  // Writes the file atomically; throws FileWriteError naming the file.
  void Save() const;

 private:
  void Changed();

  std::filesystem::path path_;
  IniDocument doc_;
  bool writeThrough_ = false;
  bool unreadable_ = false;
};

// Strict decimal integer with optional sign and surrounding blanks; nullopt otherwise.
std::optional<int64_t> ParseIniInteger(std::string_view text);

}  // namespace platform
