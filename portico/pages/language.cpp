/*
 * Loads the texts of a language and puts them into pages. Names of actions and genres and the
 * words for any and none live in one set of tables for the whole process, built in at first use
 * and replaced in one step by LoadLanguage; the page strings go to the caller's LanguageTexts as
 * "name=text" lines. ApplyLanguage assigns those lines to a page, then the viewer's properties.
 * The tables have no lock, and the name functions return references into them, so a later load or
 * reset changes the text behind a reference still held.
 */
#include "portico/pages/language.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <utility>

#include "platform/ini_file.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/page_context.h"
#include "portico/template/page_template.h"
#include "portico/viewer/viewer_session.h"

namespace portico {
namespace {

// LoadLanguage edits a copy of this and moves it into place at the end.
struct Tables {
  std::array<std::string, kRecordingActionCount> recordingActions;
  std::array<std::string, kAfterRecordingCount> afterRecording;
  std::array<std::string, kGenreCount> genres;
  std::string anyText;
  std::string noneText;
};

Tables BuiltInTables() {
  Tables t;
  t.recordingActions = {"Record", "Only Tune Channel", "Use Audiorecorder", "Use Videorecorder"};
  t.afterRecording = {"Do nothing after Recording",       "Force Shutdown after Recording",
                      "Force Standby after Recording",    "Force Hilbernate after Recording",
                      "Close Telarion",                   "Start Playlist",
                      "Slumbermode"};
  // Numbers not listed, such as 0x19, keep an empty name.
  static const std::pair<int, const char*> kGenres[] = {
      {0x10, "movie/drama (general)"},
      {0x11, "detective/thriller"},
      {0x12, "adventure/western/war"},
      {0x13, "science fiction/fantasy/horror"},
      {0x14, "comedy"},
      {0x15, "soap/melodrama/folkloric"},
      {0x16, "romance"},
      {0x17, "serious/classical/religious/historical movie/drama"},
      {0x18, "adult movie/drama"},
      {0x20, "news/current affairs (general)"},
      {0x21, "news/wheather report"},
      {0x22, "news/magazine"},
      {0x23, "documentary"},
      {0x24, "discussion/interview/debate"},
      {0x30, "show/game show (general)"},
      {0x31, "game show/quiz/contest"},
      {0x32, "variety show"},
      {0x33, "talk show"},
      {0x40, "sports (general)"},
      {0x41, "special events"},
      {0x42, "sports magazines"},
      {0x43, "football/soccer"},
      {0x44, "tennis/squash"},
      {0x45, "team sports"},
      {0x46, "athletics"},
      {0x47, "motor sport"},
      {0x48, "water sport"},
      {0x49, "winter sports"},
      {0x4A, "equestrian"},
      {0x4B, "martial sports"},
      {0x50, "children's/youth programmes"},
      {0x51, "pre-school children's programmes"},
      {0x52, "entertainment programmes for 6 to 14"},
      {0x53, "entertainment programmes for 10 to 16"},
      {0x54, "informational/educational/school programmes"},
      {0x55, "cartoons/puppets"},
      {0x60, "music/ballet/dance"},
      {0x61, "rock/pop"},
      {0x62, "serious music/classical music"},
      {0x63, "folk/traditional music"},
      {0x64, "jazz"},
      {0x65, "musical/opera"},
      {0x66, "ballet"},
      {0x70, "arts/culture (without music,general)"},
      {0x71, "performing arts"},
      {0x72, "fine arts"},
      {0x73, "religion"},
      {0x74, "popular culture/traditional arts"},
      {0x75, "literature"},
      {0x76, "film/cinema"},
      {0x77, "experimental film/video"},
      {0x78, "broadcasting/press"},
      {0x79, "new media"},
      {0x7A, "arts/culture magazines"},
      {0x7B, "fashion"},
      {0x80, "social/political issues/economics (general)"},
      {0x81, "magazines/reports/documentary"},
      {0x82, "economics/social advisory"},
      {0x83, "remarkable people"},
      {0x90, "education/science/factual topics (general)"},
      {0x91, "nature/animals/environment"},
      {0x92, "technology/natural sciences"},
      {0x93, "medicine/physiology/psychology"},
      {0x94, "foreign countries/expeditions"},
      {0x95, "social/spiritual sciences"},
      {0x96, "further education"},
      {0x97, "languages"},
      {0xA0, "leisure hobbies (general)"},
      {0xA1, "tourism/travel"},
      {0xA2, "handicraft"},
      {0xA3, "motiring"},
      {0xA4, "fitness and health"},
      {0xA5, "cooking"},
      {0xA6, "advertisement/shopping"},
      {0xA7, "gardening"},
      {0xB0, "original language"},
      {0xB1, "black and white"},
      {0xB2, "unpublished"},
      {0xB3, "live broadcast"},
  };
  // The number is the index and is not checked, so each one listed must stay below kGenreCount;
  // the highest now is 0xB3, or 179.
  for (const auto& [number, text] : kGenres) t.genres[static_cast<size_t>(number)] = text;
  t.anyText = "Any";
  t.noneText = "None";
  return t;
}

// Built on the first call, so the getters work before a language has been loaded.
Tables& Current() {
  static Tables tables = BuiltInTables();
  return tables;
}

// Lets the name functions return a reference for a number out of range too.
const std::string& Empty() {
  static const std::string empty;
  return empty;
}

// Bytes outside A-Z stay as they are, so accented letters match only in the same case.
char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerAsciiChar(x) < LowerAsciiChar(y); });
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAsciiChar(x) == LowerAsciiChar(y); });
}

// Without a '=' the find gives npos and the whole line is the name.
std::string_view NameOf(std::string_view line) { return line.substr(0, line.find('=')); }

// Splits at the first '=', so "a=b=c" has the text "b=c".
std::string_view TextOf(std::string_view line) {
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
}

// The lines "name=text" of a section, in file order.
std::vector<std::string> SectionLines(const platform::IniDocument& ini, std::string_view section) {
  std::vector<std::string> lines;
  for (const std::string& key : ini.SectionKeys(section))
    lines.push_back(key + "=" + ini.Value(section, key).value_or(""));
  return lines;
}

// Sorted by the whole line without regard to case; lines equal without regard to case once.
void SortLanguageLines(std::vector<std::string>& lines) {
  // Stable, so of lines that differ only in case the one earlier in the file survives the erase
  // below. Lines with one name but different texts both stay.
  std::stable_sort(lines.begin(), lines.end(), LessNoCase);
  lines.erase(std::unique(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
                return EqualNoCase(a, b);
              }),
              lines.end());
}

// `lines` must already be in LessNoCase order. upper_bound lands behind any equal line, so looking
// at the one before it is enough to find a duplicate.
void InsertSorted(std::vector<std::string>& lines, const std::string& line) {
  const auto at = std::upper_bound(lines.begin(), lines.end(), line, LessNoCase);
  if (at != lines.begin() && EqualNoCase(*(at - 1), line)) return;
  lines.insert(at, line);
}

template <size_t N>
void ReadNumbered(const platform::IniDocument& ini, std::string_view section, std::array<std::string, N>& into) {
  // A number the section lacks keeps the text already there, which lets LoadLanguage lay the
  // chosen language over English.
  for (size_t n = 0; n < N; ++n)
    if (auto v = ini.Value(section, std::to_string(n))) into[n] = *v;
}

// The entry `name` of `folder` matched without regard to case (language files come from a
// case-blind system): the exact name first, else the smallest name that matches.
std::optional<std::filesystem::path> FindNoCase(const std::filesystem::path& folder, const std::string& name,
                                                bool wantFolder) {
  namespace fs = std::filesystem;
  // Errors land here instead of being thrown, so a folder that is missing or cannot be listed ends
  // the search without a match.
  std::error_code ec;
  auto fits = [&](const fs::path& p) { return wantFolder ? fs::is_directory(p, ec) : fs::is_regular_file(p, ec); };
  if (fits(folder / name)) return folder / name;
  std::optional<fs::path> best;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    // A directory is listed in no fixed order; taking the smallest name makes the choice
    // repeatable. Of "RC_GERMAN.LNG" and "Rc_german.lng" the first wins, as 'C' sorts before 'c'.
    if (EqualNoCase(candidate, name) && fits(it->path()) && (!best || candidate < best->filename().string()))
      best = it->path();
  }
  return best;
}

// The folder "Language" beside the program, however its name is written.
std::filesystem::path LanguageFolder(const std::string& programDir) {
  // When no such folder exists the plain path is returned; nothing is found in it, so LoadLanguage
  // throws MissingLanguageFile and ListLanguages adds nothing.
  return FindNoCase(programDir, "Language", true).value_or(std::filesystem::path(programDir) / "Language");
}

platform::IniDocument ReadIni(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that could not be opened has failed without reaching its end and throws here. An empty
  // file sets the fail bit on `text` only and is parsed as an empty document.
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + file.string());
  return platform::IniDocument::Parse(text.str());
}

}  // namespace

const std::string& RecordingActionName(int number) {
  return number >= 0 && number < kRecordingActionCount ? Current().recordingActions[static_cast<size_t>(number)] : Empty();
}
const std::string& AfterRecordingName(int number) {
  return number >= 0 && number < kAfterRecordingCount ? Current().afterRecording[static_cast<size_t>(number)] : Empty();
}
const std::string& GenreName(int contentNumber) {
  return contentNumber >= 0 && contentNumber < kGenreCount ? Current().genres[static_cast<size_t>(contentNumber)] : Empty();
}
const std::string& AnyText() { return Current().anyText; }
const std::string& NoneText() { return Current().noneText; }
void ResetLanguageTables() { Current() = BuiltInTables(); }

// The first line with the name decides. An empty result means either no such name or an empty
// text, and callers treat both alike.
std::string LanguageText(const std::vector<std::string>& languageStrings, std::string_view name) {
  for (const std::string& line : languageStrings)
    if (EqualNoCase(NameOf(line), name)) return std::string(TextOf(line));
  return {};
}

// Replaces the texts and tables by those of language `name`. An empty name, or one with a slash,
// backslash or NUL, becomes "english"; the length 3 in that test is what keeps the NUL in the set.
// The name is returned as asked for even when the English file had to stand in for a missing one.
std::string LoadLanguage(LanguageTexts& texts, const std::string& programDir, std::string name) {
  namespace fs = std::filesystem;
  // A language is a file name inside the language folder, never a path to elsewhere.
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) name = "english";
  const fs::path folder = LanguageFolder(programDir);
  const std::optional<fs::path> english = FindNoCase(folder, "rc_english.lng", false);
  std::optional<fs::path> file = FindNoCase(folder, "rc_" + name + ".lng", false);
  if (!file) file = english;
  if (!file) throw MissingLanguageFile();

  // Everything is read before anything changes, so a read error leaves the tables whole.
  // Without the English file, the chosen one stands alone.
  const platform::IniDocument chosen = ReadIni(*file);
  std::optional<platform::IniDocument> fallback;
  // Stays unset when the chosen file is the English one, which then needs no filling up.
  if (english && *file != *english) fallback = ReadIni(*english);

  // Starts from the tables in use, so a genre the chosen file does not name keeps the text it has
  // now.
  Tables tables = Current();
  std::optional<std::vector<std::string>> englishLines;
  if (fallback) {
    englishLines = SectionLines(*fallback, "Webserv");
    // English goes in first; the same calls for the chosen file below overwrite the numbers it
    // has.
    ReadNumbered(*fallback, "cbTimerAction", tables.recordingActions);
    ReadNumbered(*fallback, "cbStandby", tables.afterRecording);
  }
  std::vector<std::string> strings = SectionLines(chosen, "Webserv");
  SortLanguageLines(strings);
  ReadNumbered(chosen, "cbTimerAction", tables.recordingActions);
  ReadNumbered(chosen, "cbStandby", tables.afterRecording);
  ReadNumbered(chosen, "Content", tables.genres);  // genres keep their texts, no English fallback

  // Texts the language lacks come from English, unless both files have as many lines: then
  // the language is taken as complete, whatever its names.
  if (englishLines && englishLines->size() != strings.size()) {
    // With 200 English lines against 198, each English name whose text is absent or empty in the
    // chosen language is added; InsertSorted keeps the order.
    for (const std::string& line : *englishLines)
      if (LanguageText(strings, NameOf(line)).empty()) InsertSorted(strings, line);
  }

  const std::string any = LanguageText(strings, "lngAny");
  const std::string none = LanguageText(strings, "lngNone");
  tables.anyText = any.empty() ? "Any" : any;
  tables.noneText = none.empty() ? "None" : none;

  // Only moves of strings and vectors remain, which do not throw, so the page texts and the tables
  // change together or not at all.
  texts.lines = std::move(strings);
  Current() = std::move(tables);
  return name;
}

// Appends to `into` without clearing it, in the order the directory gives, which is not sorted.
void ListLanguages(const std::string& programDir, std::vector<std::string>& into) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(LanguageFolder(programDir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // "rc_*.lng", matched without regard to case like the files themselves.
    if (file.size() < 7 || !EqualNoCase(std::string_view(file).substr(0, 3), "rc_") ||
        !EqualNoCase(std::string_view(file).substr(file.size() - 4), ".lng"))
      continue;
    // Cuts 3 characters in front and 4 behind: "rc_german.lng" has 13, so 6 remain, "german". The
    // check for 7 above keeps prefix and ending from overlapping.
    into.push_back(file.substr(3, file.size() - 7));
  }
}

// Without a viewer only the language texts are assigned.
void ApplyLanguage(const LanguageTexts& texts, viewer::ITelarion* viewer, PageTemplate& page) {
  for (const std::string& line : texts.lines) page.AssignGlobal(NameOf(line), TextOf(line));
  if (viewer == nullptr) return;
  std::string properties;
  try {
    properties = viewer->GetProperties();
  } catch (const std::exception&) {
    // The language texts assigned above stay on the page; the session is marked as not connected.
    viewer::ViewerSession::SetConnected(false);
    return;
  }
  std::string_view rest(properties);
  while (!rest.empty()) {
    // Any of the three characters ends a line, so "\r\n" yields an empty line in between, which
    // the test for '=' drops.
    const size_t cut = rest.find_first_of(";\r\n");
    const std::string_view line = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    const size_t eq = line.find('=');
    // An entry with no name or an empty text is passed over, so it does not replace a language
    // text of the same name.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == line.size()) continue;
    // The viewer's texts are data, not mark-up.
    page.AssignGlobal(line.substr(0, eq), EscapeHtml(0, line.substr(eq + 1)));
  }
}

std::string LanguageTexts::Text(std::string_view name) const { return LanguageText(lines, name); }

}  // namespace portico
