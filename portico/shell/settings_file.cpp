/*
 * Moves a WebSettings between memory and an ini file. Reading resolves each field from the loaded
 * file first, then from a fallback: a freshly constructed WebSettings, a path built from the
 * program's directory, or, for the two passwords, a second ini file beside the program. Writing
 * stores the fields back, passing both passwords through the same hashing step, so a plain
 * password set in memory reaches the file only as a hash. The window position goes through its own
 * pair of functions and is not part of WebSettings.
 */
#include "portico/shell/settings_file.h"

#include <sodium.h>
#include <sys/stat.h>

#include <stdexcept>

#include "platform/ini_file.h"
#include "portico/http/accounts.h"

namespace portico {
namespace {

// stat follows symbolic links, so a link to a directory counts as one. A missing or unreachable
// path gives false, not an error.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// sodium_init returns 1 when the library is already initialised, so only a negative result is a
// failure and repeated calls do no harm.
void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

// Applying this twice gives the same result as applying it once. WriteSettings relies on that: it
// passes in whatever the field holds, and a hash loaded earlier must not be hashed again, or the
// password would stop matching.
std::string StoredPasswordForm(const std::string& value) {
  if (value.empty() || IsHashedPassword(value)) return value;
  return HashPassword(value);
}

// libsodium has to be initialised before its random functions are used, hence the first call; it
// throws when that fails, so no password is made.
std::string NewRandomPassword() {
  InitSodium();
  static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password;
  // sizeof counts the terminating zero, so 1 is taken off: 57 characters give indexes 0 to 56.
  // randombytes_uniform picks without the bias that a plain remainder would have.
  for (int i = 0; i < 16; ++i) password += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return password;
}

std::string ReadSettings(const platform::IniFile& ini, const std::string& programDir, WebSettings& v) {
  // Fallbacks come from this fresh object, not from `v`, so a key missing from the file resets its
  // field instead of keeping what `v` held before.
  const WebSettings builtIn;
  std::string generated;
  // The default passwords are settings of the installation, not part of the program.
  platform::IniFile defaults(programDir + kDefaultsFileName);
  v.User = ini.ReadString("Users", "User", builtIn.User);
  // The key's presence decides, not its content: an entry that is there but empty still keeps the
  // defaults file and the generator out of play.
  if (ini.ValueExists("Users", "Password")) {
    v.Password = ini.ReadString("Users", "Password", "");
  } else if (defaults.ValueExists("Users", "Password")) {
    v.Password = defaults.ReadString("Users", "Password", "");
  } else {
    // No password known at all: a new installation gets its own, stored only as a hash.
    generated = NewRandomPassword();
    // Only `v` receives the hash; `ini` is const here. Until the caller writes the settings and
    // they reach the file, another start would generate a different password.
    v.Password = StoredPasswordForm(generated);
  }
  v.Guest = ini.ReadString("Users", "Guest", builtIn.Guest);
  // Without a guest password anywhere the guest account stays closed.
  v.GuestPassword = ini.ReadString("Users", "GuestPassword", defaults.ReadString("Users", "GuestPassword", ""));
  v.Language = ini.ReadString("General", "Language", builtIn.Language);
  v.Port = ini.ReadString("General", "Port", builtIn.Port);
  v.Startpage = ini.ReadString("General", "Startpage", builtIn.Startpage);
  v.IP = ini.ReadString("General", "IP", builtIn.IP);
  v.Root = ini.ReadString("General", "Root", programDir + "Web");
  v.UseFav = ini.ReadBool("General", "UseFav", builtIn.UseFav);
  v.ConnectOnStart = ini.ReadBool("General", "ConnectOnStart", builtIn.ConnectOnStart);
  v.StartMinimized = ini.ReadBool("General", "StartMinimized", builtIn.StartMinimized);
  v.ShowTV = ini.ReadBool("General", "ShowTV", builtIn.ShowTV);
  v.ShowRadio = ini.ReadBool("General", "ShowRadio", builtIn.ShowRadio);
  v.ShowRecWin = ini.ReadBool("General", "ShowRecWin", builtIn.ShowRecWin);
  v.AllowGuest = ini.ReadBool("General", "AllowGuest", builtIn.AllowGuest);
  v.Showhours = ini.ReadInteger("General", "Showhours", builtIn.Showhours);
  v.TLS = ini.ReadBool("General", "TLS", builtIn.TLS);
  v.Certificate = ini.ReadString("General", "Certificate", builtIn.Certificate);
  v.Key = ini.ReadString("General", "Key", builtIn.Key);
  v.StreamTokenHash = ini.ReadString("Users", "StreamTokenHash", "");
  v.GuestStreamTokenHash = ini.ReadString("Users", "GuestStreamTokenHash", "");
  // This has to follow the reading of Root, because the fallback is the configured Root, not the
  // built-in one. The test looks for Images/logos, but the default is its parent, Images.
  std::string logoDefault = IsDirectory(programDir + "Images/logos") ? programDir + "Images" : v.Root;
  v.Logopath = ini.ReadString("General", "Logopath", logoDefault);
  return generated;
}

void WriteSettings(platform::IniFile& ini, const WebSettings& v) {
  ini.WriteString("Users", "User", v.User);
  // `v` is const, so a plain password stays plain in memory, and each save hashes it again with a
  // fresh salt; the stored text then differs between saves although the password is the same.
  ini.WriteString("Users", "Password", StoredPasswordForm(v.Password));
  ini.WriteString("Users", "Guest", v.Guest);
  ini.WriteString("Users", "GuestPassword", StoredPasswordForm(v.GuestPassword));
  ini.WriteString("General", "Language", v.Language);
  ini.WriteString("General", "Port", v.Port);
  ini.WriteString("General", "IP", v.IP);
  ini.WriteString("General", "Startpage", v.Startpage);
  ini.WriteBool("General", "ConnectOnStart", v.ConnectOnStart);
  ini.WriteBool("General", "StartMinimized", v.StartMinimized);
  ini.WriteString("General", "Root", v.Root);
  ini.WriteBool("General", "UseFav", v.UseFav);
  ini.WriteBool("General", "ShowTV", v.ShowTV);
  ini.WriteBool("General", "ShowRadio", v.ShowRadio);
  ini.WriteString("General", "Logopath", v.Logopath);
  ini.WriteBool("General", "ShowRecWin", v.ShowRecWin);
  ini.WriteBool("General", "AllowGuest", v.AllowGuest);
  ini.WriteInteger("General", "Showhours", v.Showhours);
  ini.WriteBool("General", "TLS", v.TLS);
  ini.WriteString("General", "Certificate", v.Certificate);
  ini.WriteString("General", "Key", v.Key);
  ini.WriteString("Users", "StreamTokenHash", v.StreamTokenHash);
  ini.WriteString("Users", "GuestStreamTokenHash", v.GuestStreamTokenHash);
  ini.EraseSection("Channels");  // nothing reads it any more
}

int ReadFormValue(const platform::IniFile& ini, const char* key, int current) {
  return ini.ReadInteger("Form", key, current);
}

// The section and key names must match what callers pass to ReadFormValue, which takes "Top" or
// "Left" as its key.
void WriteFormPosition(platform::IniFile& ini, int top, int left) {
  ini.WriteInteger("Form", "Top", top);
  ini.WriteInteger("Form", "Left", left);
}

}  // namespace portico
