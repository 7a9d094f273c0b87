#pragma once
// Tab-separated tables, the format of the viewer's fixture and state files: a header line
// naming the columns, then one record per line. Blank lines and lines starting with "#"
// are skipped. Inside a cell "\t", "\n" and "\\" stand for a tab, a line break and a
// backslash, so any text survives a round trip.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class TsvTable {
 public:
  struct Record {
    int line = 0;
    std::vector<std::string> cells;
  };

  // Throws FixtureError naming the file and line: unreadable file, missing header, a
  // record with more cells than the header names, a column named twice, or a required
  // column missing.
  static TsvTable Read(const std::filesystem::path& file, const std::vector<std::string>& requiredColumns);
  static bool Exists(const std::filesystem::path& file);

  const std::filesystem::path& File() const { return file_; }
  const std::vector<Record>& Records() const { return records_; }
  bool HasColumn(const std::string& name) const { return columns_.count(name) != 0; }

  // Cell accessors; a missing optional column or an empty cell gives the fallback.
  // Numbers out of [min, max] or not numbers throw FixtureError with the record's line.
  std::string Text(const Record& r, const std::string& column, const std::string& fallback = {}) const;
  int64_t Int(const Record& r, const std::string& column, int64_t min, int64_t max,
              std::optional<int64_t> fallback = std::nullopt) const;
  double Real(const Record& r, const std::string& column, std::optional<double> fallback = std::nullopt) const;
  bool Bool(const Record& r, const std::string& column, bool fallback) const;
  // A date-time: a number, or "today", "today+N" / "today-N" (days from midnight of
  // `now`), optionally followed by " HH:MM", so sample files never go stale.
  double DateTime(const Record& r, const std::string& column, double now) const;
  [[noreturn]] void Fail(const Record& r, const std::string& what) const;

 private:
  const std::string* Cell(const Record& r, const std::string& column) const;
  std::filesystem::path file_;
  std::map<std::string, size_t> columns_;
  std::vector<Record> records_;
};

std::string EscapeTsvCell(const std::string& text);
std::string UnescapeTsvCell(const std::string& cell);

// Writes a header and records through the atomic file writer.
void WriteTsv(const std::filesystem::path& file, const std::vector<std::string>& header,
              const std::vector<std::vector<std::string>>& records);

// A real in its shortest exact form, so values read back unchanged.
std::string RealText(double value);

}  // namespace sim
