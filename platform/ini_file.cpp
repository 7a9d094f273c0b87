/*
 * Holds an INI file as sections of raw lines with the parsed key and value beside each, so lookups
 * use the parsed parts while serialising writes the raw text back. Lines before the first header
 * live in a headerless section that lookups skip. The file class reads everything in its
 * constructor, answers reads from memory and passes changes on to the document. They reach the
 * disk on an explicit save or, with write-through on, after each change. A failed read sets a flag
 * that makes saving throw.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "platform/atomic_file.h"

namespace platform {

namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A value written in matching quotes reads without them.
std::string_view Unquote(std::string_view v) {
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Refuses names that would not survive a round trip: parsing trims blanks at the ends, and a
// forbidden character would end the name early or split the line.
void CheckName(std::string_view what, std::string_view name, std::string_view forbidden) {
  if (Trim(name).empty() || Trim(name) != name || name.find_first_of(forbidden) != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    throw IniFormatError("invalid INI " + std::string(what) + " name \"" + std::string(name) + "\"");
}

}  // namespace

std::optional<int64_t> ParseIniInteger(std::string_view text) {
  text = Trim(text);
  // from_chars accepts a leading minus but no plus, so the plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The end check refuses trailing text such as "12px"; a number too large for 64 bits comes back
  // as an error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  if (text.substr(0, kBom.size()) == kBom) {
    doc.bom_ = true;
    text.remove_prefix(kBom.size());
  }
  size_t firstBreak = text.find('\n');
  // The first line break decides the ending for the whole document, so a file with mixed endings
  // is written with one kind.
  if (firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r') doc.newline_ = "\r\n";

  // Must exist before the loop, which adds lines to the last section without checking that there
  // is one.
  doc.sections_.emplace_back();  // lines before the first header
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    text = (eol == std::string_view::npos) ? std::string_view{} : text.substr(eol + 1);
    // Every trailing CR goes, so a line always reads back the same after a save.
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
      Section s;
      s.hasHeader = true;
      s.header = std::string(raw);
      size_t close = t.find(']');
      // The name starts at index 1, so close - 1 is its length: in "[ab]" close is 3 and the
      // length 2. Without a closing bracket the rest of the line is the name.
      s.name = std::string(Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      doc.sections_.push_back(std::move(s));
      continue;
    }
    Line line{std::string(raw), {}, {}};
    size_t eq = t.find('=');
    // A line that starts with "=" has no key, so it is kept as plain text.
    if (!t.empty() && t.front() != ';' && eq != std::string_view::npos && eq > 0) {
      line.key = std::string(Trim(t.substr(0, eq)));
      line.value = std::string(Unquote(Trim(t.substr(eq + 1))));
    }
    doc.sections_.back().lines.push_back(std::move(line));
  }
  return doc;
}

// Each line gets a line break, so a file whose last line had none gains one when saved.
std::string IniDocument::Serialize() const {
  std::string out;
  if (bom_) out += kBom;
  for (const Section& s : sections_) {
    if (s.hasHeader) {
      out += s.header;
      out += newline_;
    }
    for (const Line& l : s.lines) {
      out += l.text;
      out += newline_;
    }
  }
  return out;
}

IniDocument::Section* IniDocument::FindSection(std::string_view name) {
  // The header test keeps the leading lines out of reach even for an empty name, which a "[]"
  // header can have.
  for (Section& s : sections_)
    if (s.hasHeader && SameName(s.name, name)) return &s;
  return nullptr;
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const {
  // Both overloads share one search; it modifies nothing, and the result is const again.
  return const_cast<IniDocument*>(this)->FindSection(name);
}

std::optional<std::string> IniDocument::Value(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return std::nullopt;
  for (const Line& l : s->lines)
    if (!l.key.empty() && SameName(l.key, key)) return l.value;
  return std::nullopt;
}

void IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  CheckName("section", section, "]\r\n");
  CheckName("key", key, "=\r\n");
  // Such a line would read back as a comment or a section header.
  if (key.front() == ';' || key.front() == '[')
    throw IniFormatError("invalid INI key name \"" + std::string(key) + "\"");

  std::string cleanValue;
  for (char c : value)
    if (c != '\r' && c != '\n') cleanValue += c;
  std::string text = std::string(key) + "=" + cleanValue;
  // Read back through the same rules as a loaded line, so quotes and blanks behave alike.
  Line line{text, std::string(key), std::string(Unquote(Trim(cleanValue)))};

  Section* s = FindSection(section);
  if (!s) {
    Section created;
    created.name = std::string(section);
    created.hasHeader = true;
    created.header = "[" + created.name + "]";
    created.lines.push_back(std::move(line));
    sections_.push_back(std::move(created));
    return;
  }
  size_t lastKey = std::string::npos;
  for (size_t i = 0; i < s->lines.size(); ++i) {
    if (s->lines[i].key.empty()) continue;
    if (SameName(s->lines[i].key, key)) {
      // The whole line is replaced, so blanks around the old "=" and quotes around the old value
      // go with it.
      s->lines[i] = std::move(line);
      return;
    }
    lastKey = i;
  }
  // After the section's last key, so blank lines and comments before the next header stay there.
  size_t at = (lastKey == std::string::npos) ? 0 : lastKey + 1;
  // With no key in the section yet, the new line goes behind the first run of non-blank lines, so
  // a comment block directly under the header stays on top.
  if (lastKey == std::string::npos)
    while (at < s->lines.size() && !Trim(s->lines[at].text).empty()) ++at;
  s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return false;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    if (!it->key.empty() && SameName(it->key, key)) {
      s->lines.erase(it);
      return true;
    }
  }
  return false;
}

bool IniDocument::EraseSection(std::string_view section) {
  size_t before = sections_.size();
  // All sections of that name go, or a later duplicate would become the first and its values would
  // show up in reads.
  std::erase_if(sections_, [&](const Section& s) { return s.hasHeader && SameName(s.name, section); });
  return sections_.size() != before;
}

bool IniDocument::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

std::vector<std::string> IniDocument::SectionKeys(std::string_view section) const {
  std::vector<std::string> keys;
  const Section* s = FindSection(section);
  if (!s) return keys;
  for (const Line& l : s->lines) {
    if (l.key.empty()) continue;
    bool seen = false;
    // Compared without regard to case, so of "Port" and "PORT" the spelling that comes first is
    // listed.
    for (const std::string& k : keys) seen = seen || SameName(k, l.key);
    if (!seen) keys.push_back(l.key);
  }
  return keys;
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    if (!s.hasHeader) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameName(n, s.name);
    if (!seen) names.push_back(s.name);
  }
  return names;
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  // Non-blocking, so that a FIFO in the file's place cannot hang the reader.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // These two errors mean that there is no file yet, so a later save may create it. After
    // another error something may be there that a save must not replace.
    unreadable_ = (errno != ENOENT && errno != ENOTDIR);
    return;
  }
  struct stat st {};
  std::string text;
  // Checked on the open descriptor, so the answer belongs to the very file that is read next.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    unreadable_ = true;
  } else {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // An error halfway counts as well: the partial text is dropped, and a save cannot put it in
      // place of the full file.
      if (n < 0) unreadable_ = true;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!unreadable_) doc_ = IniDocument::Parse(text);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto v = doc_.Value(section, key);
  return v ? *v : std::string(fallback);
}

int64_t IniFile::ReadInt64(std::string_view section, std::string_view key, int64_t fallback) const {
  auto v = doc_.Value(section, key);
  if (!v) return fallback;
  return ParseIniInteger(*v).value_or(fallback);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
  int64_t v = ReadInt64(section, key, fallback);
  // The value is read with 64 bits and then checked, so 3000000000 gives the fallback instead of a
  // wrapped number.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return fallback;
  return static_cast<int32_t>(v);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // The fallback travels as 1 or 0 and comes back when the key is missing or holds no number; 2
  // and -1 read as true.
  return ReadInt64(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Throws for a name that the format cannot hold, in which case nothing is changed or saved.
  doc_.SetValue(section, key, value);
  Changed();
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  // Deleting a key that is not there does not touch the disk.
  if (doc_.DeleteKey(section, key)) Changed();
}

void IniFile::EraseSection(std::string_view section) {
  if (doc_.EraseSection(section)) Changed();
}

void IniFile::Save() const {
  // Saving what we could not read would replace its contents with ours alone.
  if (unreadable_) throw FileWriteError("cannot write " + path_.string() + ": the existing file could not be read");
  WriteFileAtomically(path_, doc_.Serialize());
}

void IniFile::Changed() {
  // A failed save surfaces from the write or erase call, when the change in memory has already
  // been made.
  if (writeThrough_) Save();
}

}  // namespace platform
