#pragma once
// Language tables: the page texts of the language file "Language/rc_<name>.lng" beside the
// program (English filling the gaps of other languages), the numbered lists of recording
// actions, after-recording actions and genres, and the any/none texts. The tables are
// program-wide; they change only when a language is loaded (core thread only).

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {
class ITelarion;
}

namespace portico {

class PageTemplate;
struct LanguageTexts;

struct MissingLanguageFile : std::runtime_error {
  MissingLanguageFile() : std::runtime_error("Missing language File") {}
};

inline constexpr int kRecordingActionCount = 4;
inline constexpr int kAfterRecordingCount = 7;
inline constexpr int kGenreCount = 192;

// Texts by number; an empty text for a number outside the table.
const std::string& RecordingActionName(int number);
const std::string& AfterRecordingName(int number);
const std::string& GenreName(int contentNumber);
const std::string& AnyText();
const std::string& NoneText();
// Back to the built-in texts (start of the program; tests).
void ResetLanguageTables();

// Loads language `name` ("english" when empty) from programDir + "Language/" into `texts` and
// the tables, and returns the name loaded (the setting `Language` to keep). A missing file falls
// back to English; without the English file MissingLanguageFile is thrown and nothing changes.
std::string LoadLanguage(LanguageTexts& texts, const std::string& programDir, std::string name);

// Appends the name of every "rc_*.lng" in programDir + "Language/", in directory order.
void ListLanguages(const std::string& programDir, std::vector<std::string>& into);

// Every page text as a global of the page, then the viewer's properties (escaped) over them.
// A viewer that fails to answer counts as disconnected; the page goes on with the texts.
void ApplyLanguage(const LanguageTexts& texts, viewer::ITelarion* viewer, PageTemplate& page);

// The text of `name` in sorted "name=text" lines (first match without regard to case), or "".
std::string LanguageText(const std::vector<std::string>& languageStrings, std::string_view name);

}  // namespace portico
