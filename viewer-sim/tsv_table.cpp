/*
 * Reads and writes the tab-separated tables behind the fixtures and the saved state. Read takes
 * the first line that is neither blank nor a comment as the header, maps its names to positions
 * and keeps every later record with its line number. The typed getters fetch a cell through Cell,
 * convert it and report bad content through Fail, which adds file and line. WriteTsv escapes cells
 * in the way that Read undoes.
 */
#include "viewer-sim/tsv_table.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "viewer-sim/fixture_error.h"

namespace sim {

namespace {

// Empty cells are kept, since position decides the column: two tabs in a row give an empty cell
// between them, and an empty line gives one empty cell.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

// A record made only of blanks and tabs is skipped too, not read as a row of empty cells.
bool SkipLine(const std::string& line) {
  size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos || line[first] == '#';
}

}  // namespace

std::string EscapeTsvCell(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // The backslash needs escaping as well, or a text holding a backslash and a "t" would come
      // back as a tab.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeTsvCell(const std::string& cell) {
  std::string out;
  out.reserve(cell.size());
  for (size_t i = 0; i < cell.size(); ++i) {
    // A backslash at the very end has nothing to escape and stands for itself.
    if (cell[i] != '\\' || i + 1 == cell.size()) {
      out += cell[i];
      continue;
    }
    char n = cell[++i];
    switch (n) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps both characters, so a hand-written "C:\dir" survives.
      default: out += '\\'; out += n;
    }
  }
  return out;
}

bool TsvTable::Exists(const std::filesystem::path& file) {
  std::error_code ec;
  // The error-code form answers false for a path that cannot be examined, where the other would
  // throw.
  return std::filesystem::is_regular_file(file, ec);
}

TsvTable TsvTable::Read(const std::filesystem::path& file, const std::vector<std::string>& requiredColumns) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FixtureError(file, 0, "cannot read the file");
  TsvTable t;
  t.file_ = file;
  std::string line;
  int lineNo = 0;
  bool haveHeader = false;
  size_t width = 0;
  while (std::getline(in, line)) {
    // Skipped lines count too, so the number in an error message is the one an editor shows.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (SkipLine(line)) continue;
    auto cells = SplitTabs(line);
    if (!haveHeader) {
      for (size_t i = 0; i < cells.size(); ++i) {
        std::string name = cells[i];
        if (name.empty()) throw FixtureError(file, lineNo, "empty column name in the header");
        if (!t.columns_.emplace(name, i).second) throw FixtureError(file, lineNo, "column '" + name + "' named twice");
      }
      for (const auto& req : requiredColumns)
        if (!t.columns_.count(req)) throw FixtureError(file, lineNo, "header lacks the column '" + req + "'");
      width = cells.size();
      haveHeader = true;
      continue;
    }
    // Only surplus cells are an error. A shorter record is allowed, and its missing cells read as
    // empty.
    if (cells.size() > width)
      throw FixtureError(file, lineNo,
                         "record has " + std::to_string(cells.size()) + " cells, the header names " + std::to_string(width));
    // Done after splitting, so an escaped tab stays inside its cell.
    for (auto& c : cells) c = UnescapeTsvCell(c);
    t.records_.push_back(Record{lineNo, std::move(cells)});
  }
  if (!haveHeader) throw FixtureError(file, lineNo, "no header line naming the columns");
  return t;
}

// Null both for a column the header lacks and for a record that ends before it; the getters treat
// either like an empty cell. The pointer is into the record.
const std::string* TsvTable::Cell(const Record& r, const std::string& column) const {
  auto it = columns_.find(column);
  if (it == columns_.end() || it->second >= r.cells.size()) return nullptr;
  return &r.cells[it->second];
}

// Always throws; the getters count on not continuing after it.
void TsvTable::Fail(const Record& r, const std::string& what) const { throw FixtureError(file_, r.line, what); }

std::string TsvTable::Text(const Record& r, const std::string& column, const std::string& fallback) const {
  const std::string* c = Cell(r, column);
  return c && !c->empty() ? *c : fallback;
}

int64_t TsvTable::Int(const Record& r, const std::string& column, int64_t min, int64_t max,
                      std::optional<int64_t> fallback) const {
  const std::string* c = Cell(r, column);
  if (!c || c->empty()) {
    // The fallback is returned as it is, without the range check below.
    if (fallback) return *fallback;
    Fail(r, "column '" + column + "' is empty");
  }
  int64_t v = 0;
  const char* b = c->data();
  const char* e = b + c->size();
  int base = 10;
  // from_chars takes no "0x" prefix, so it is stepped over: "0x1F" gives 31. A bare "0x" stays
  // decimal and is refused at the "x".
  if (c->size() > 2 && (*c)[0] == '0' && ((*c)[1] == 'x' || (*c)[1] == 'X')) {
    b += 2;
    base = 16;
  }
  auto [p, ec] = std::from_chars(b, e, v, base);
  // Trailing characters, as in "12a", and numbers too large for 64 bits both end here.
  if (ec != std::errc() || p != e) Fail(r, "column '" + column + "': '" + *c + "' is not an integer");
  if (v < min || v > max)
    Fail(r, "column '" + column + "': " + *c + " is outside " + std::to_string(min) + ".." + std::to_string(max));
  return v;
}

double TsvTable::Real(const Record& r, const std::string& column, std::optional<double> fallback) const {
  const std::string* c = Cell(r, column);
  if (!c || c->empty()) {
    if (fallback) return *fallback;
    Fail(r, "column '" + column + "' is empty");
  }
  // strtod follows LC_NUMERIC; the files always use ".", so parse in the C locale's way.
  std::istringstream s(*c);
  s.imbue(std::locale::classic());
  double v = 0;
  s >> v;
  // The end-of-input test makes the number fill the cell: "1.5x" and "1.5 " are both refused.
  if (s.fail() || !s.eof() || !std::isfinite(v)) Fail(r, "column '" + column + "': '" + *c + "' is not a number");
  return v;
}

bool TsvTable::Bool(const Record& r, const std::string& column, bool fallback) const {
  const std::string* c = Cell(r, column);
  if (!c || c->empty()) return fallback;
  if (*c == "1" || *c == "true" || *c == "yes") return true;
  if (*c == "0" || *c == "false" || *c == "no") return false;
  // Only an empty or missing cell gets the fallback; an unknown word is an error, so a typing
  // mistake does not pass for the default.
  Fail(r, "column '" + column + "': '" + *c + "' is not a boolean (1/0)");
}

double TsvTable::DateTime(const Record& r, const std::string& column, double now) const {
  const std::string* c = Cell(r, column);
  // Anything not starting with "today" must be a plain day number; an empty cell fails, as no
  // fallback is passed on.
  if (!c || c->rfind("today", 0) != 0) return Real(r, column);
  std::string rest = c->substr(5);
  int days = 0, hour = 0, minute = 0;
  size_t blank = rest.find(' ');
  // For "today+1 20:30" this is "+1", and the clock part below is "20:30". Without a blank it is
  // all of the rest.
  std::string dayPart = rest.substr(0, blank);
  if (!dayPart.empty()) {
    // from_chars reads a minus sign but not a plus, so the plus is skipped. The sign itself is
    // required: "today5" is refused.
    auto [p, ec] = std::from_chars(dayPart.data() + (dayPart[0] == '+' ? 1 : 0), dayPart.data() + dayPart.size(), days);
    if (ec != std::errc() || p != dayPart.data() + dayPart.size() || (dayPart[0] != '+' && dayPart[0] != '-'))
      Fail(r, "column '" + column + "': '" + *c + "' is not today+N");
  }
  if (blank != std::string::npos) {
    std::string clock = rest.substr(blank + 1);
    // sscanf alone would accept "7:5" or trailing text, so length and colon are checked first.
    if (clock.size() != 5 || clock[2] != ':' || std::sscanf(clock.c_str(), "%2d:%2d", &hour, &minute) != 2 || hour > 23 ||
        minute > 59 || hour < 0 || minute < 0)
      Fail(r, "column '" + column + "': '" + clock + "' is not HH:MM");
  }
  // With now at 45000.7, "today+1 18:00" gives 45000 + 1 + 1080/1440 = 45001.75.
  return std::floor(now) + days + (hour * 60 + minute) / 1440.0;
}

void WriteTsv(const std::filesystem::path& file, const std::vector<std::string>& header,
              const std::vector<std::vector<std::string>>& records) {
  std::string out;
  auto put = [&out](const std::vector<std::string>& cells, bool escape) {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) out += '\t';
      out += escape ? EscapeTsvCell(cells[i]) : cells[i];
    }
    out += '\n';
  };
  // Header names go out unescaped because Read does not unescape them.
  put(header, false);
  for (const auto& r : records) put(r, true);
  platform::WriteFileAtomically(file, out);
}

std::string RealText(double value) {
  char buf[64];
  // Writes the shortest text that reads back as the same double, with "." in every locale, so
  // dates and times do not drift over repeated saves.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

}  // namespace sim
