#pragma once
// The settings file's table: every key, its section, type and default, in the order it is read,
// and the order in which a save writes them.

#include <string>

namespace platform { class IniFile; }

namespace portico {

struct SettingsValues {
  std::string User = "admin";
  std::string Password;       // as stored: a password hash, a plain password, or empty
  std::string Guest = "guest";
  std::string GuestPassword;  // as Password
  std::string Language = "english";
  std::string Port = "80";
  std::string Startpage = "epg_list";
  std::string IP = "127.0.0.1";
  std::string Root;
  bool UseFav = false;
  bool ConnectOnStart = false;
  bool StartMinimized = false;
  bool ShowTV = true;
  bool ShowRadio = true;
  bool ShowRecWin = true;
  bool AllowGuest = false;
  int Showhours = 0;
  std::string Logopath;
  // Set only when the file had no administrator password: the one made for this installation,
  // so that it can be told to the operator once. Password then holds its hash.
  std::string GeneratedPassword;
};


// Beside the program: the passwords that apply while the settings file names none.
inline constexpr const char* kDefaultsFileName = "portico-defaults.ini";

// Reads the table from a loaded file. `programDir` ends with "/" and gives the defaults of
// Root ("<programDir>Web") and Logopath.
SettingsValues ReadSettingsValues(const platform::IniFile& ini, const std::string& programDir);

// Writes the table (passwords in hashed form) and drops the unused [Channels] section.
void WriteSettingsValues(platform::IniFile& ini, const SettingsValues& values);

// Window position in [Form]; `current` is kept for a missing or non-numeric value.
int ReadFormValue(const platform::IniFile& ini, const char* key, int current);
void WriteFormPosition(platform::IniFile& ini, int top, int left);

// A password as it is stored: a value already hashed stays as it is, an empty one means no
// password, anything else is a plain password and is hashed with a fresh salt.
std::string StoredPasswordForm(const std::string& value);
std::string NewRandomPassword();

}  // namespace portico
