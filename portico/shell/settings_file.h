#pragma once
// The settings file's table: every key, its section, type and default, in the order it is read,
// and the order in which a save writes them.

#include <string>

#include "portico/pages/web_settings.h"

namespace platform { class IniFile; }

namespace portico {



// Beside the program: the passwords that apply while the settings file names none.
inline constexpr const char* kDefaultsFileName = "portico-defaults.ini";

// Reads the table from a loaded file into `settings`; the fields the file does not hold (the
// viewer's margins, the presets) stay as they are. `programDir` ends with "/" and gives the
// defaults of Root ("<programDir>Web") and Logopath. Returns, when the file had no
// administrator password, the one made for this installation (Password then holds its hash),
// so that it can be told to the operator once; otherwise "".
std::string ReadSettings(const platform::IniFile& ini, const std::string& programDir, WebSettings& settings);

// Writes the table (passwords in hashed form) and drops the unused [Channels] section.
void WriteSettings(platform::IniFile& ini, const WebSettings& settings);

// Window position in [Form]; `current` is kept for a missing or non-numeric value.
int ReadFormValue(const platform::IniFile& ini, const char* key, int current);
void WriteFormPosition(platform::IniFile& ini, int top, int left);

// A password as it is stored: a value already hashed stays as it is, an empty one means no
// password, anything else is a plain password and is hashed with a fresh salt.
std::string StoredPasswordForm(const std::string& value);
std::string NewRandomPassword();

}  // namespace portico
