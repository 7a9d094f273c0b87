/*
 * Checks the way settings go from an ini file into a WebSettings value and back again. Each test
 * works in a scratch folder that stands for the program's folder, writes whatever files it needs
 * there and reads them through ReadValues. The defaults partly depend on that folder: a defaults
 * file or a logo folder found in it changes the outcome. Passwords get the closest look: they may
 * be plain when read, are hashed when written, and are made up when none is known. Writing changes
 * the IniFile object, and the file on disk changes only with Save.
 */
#include "portico/shell/settings_file.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/ini_file.h"
#include "portico/http/accounts.h"
#include "shell_test_support.h"

namespace {
using shelltest::ReadText;
using shelltest::TempFolder;
using shelltest::WriteText;
namespace fs = std::filesystem;

// The settings as read, with the password made for the installation beside them.
struct ReadBack : portico::WebSettings {
  // Empty when a password was found in the settings or the defaults file. Otherwise it is the only
  // place where the new password can be seen in clear, as the settings hold its hash.
  std::string GeneratedPassword;
};
ReadBack ReadValues(const platform::IniFile& ini, const std::string& programDir) {
  ReadBack v;
  // ReadSettings fills the settings part of v through the reference and returns the generated
  // password, which is then stored beside them in the same object.
  v.GeneratedPassword = portico::ReadSettings(ini, programDir, v);
  return v;
}

// libsodium returns 0 for a match. The hash string carries its own salt and cost settings, so
// nothing else is needed to check a password.
bool Verifies(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

TEST(SettingsFile, DefaultsOfAnEmptyFile) {
  TempFolder tmp;
  platform::IniFile ini(tmp.path() / "portico.ini");
  ReadBack v = ReadValues(ini, tmp.dir());
  EXPECT_EQ(v.User, "admin");
  EXPECT_EQ(v.Guest, "guest");
  EXPECT_EQ(v.Language, "english");
  EXPECT_EQ(v.Port, "80");
  EXPECT_EQ(v.Startpage, "epg_list");
  EXPECT_EQ(v.IP, "127.0.0.1");
  // dir() ends in a slash, so the folder name is simply appended.
  EXPECT_EQ(v.Root, tmp.dir() + "Web");
  EXPECT_EQ(v.Logopath, v.Root);  // no Images/logos beside the program
  EXPECT_FALSE(v.UseFav || v.ConnectOnStart || v.StartMinimized || v.AllowGuest);
  EXPECT_TRUE(v.ShowTV && v.ShowRadio && v.ShowRecWin);
  EXPECT_EQ(v.Showhours, 0);

  // No password known anywhere: a fresh one for this installation, held only as its hash.
  ASSERT_EQ(v.GeneratedPassword.size(), 16u);
  EXPECT_TRUE(portico::IsHashedPassword(v.Password));
  EXPECT_TRUE(Verifies(v.Password, v.GeneratedPassword));
  // Reading does not store the generated password in the ini object, so a second read finds none
  // again and makes a different one.
  EXPECT_NE(ReadValues(ini, tmp.dir()).GeneratedPassword, v.GeneratedPassword);
  EXPECT_EQ(v.GuestPassword, "");
}

TEST(SettingsFile, DefaultPasswordsComeFromTheInstallationsDefaultsFile) {
  TempFolder tmp;
  WriteText(tmp.path() / portico::kDefaultsFileName, "[Users]\nPassword=wobnu\nGuestPassword=pixol\n");
  platform::IniFile empty(tmp.path() / "portico.ini");
  ReadBack v = ReadValues(empty, tmp.dir());
  EXPECT_EQ(v.Password, "wobnu");
  EXPECT_EQ(v.GuestPassword, "pixol");
  EXPECT_TRUE(v.GeneratedPassword.empty());

  // The settings file's own values win, an empty one included.
  WriteText(tmp.path() / "portico.ini", "[Users]\nPassword=mine\nGuestPassword=\n");
  // A new object is made from the file just written, with the defaults file still beside it. The
  // empty GuestPassword must therefore beat "pixol": a key that is present counts, even without a
  // value.
  platform::IniFile own(tmp.path() / "portico.ini");
  v = ReadValues(own, tmp.dir());
  EXPECT_EQ(v.Password, "mine");
  EXPECT_EQ(v.GuestPassword, "");
}

TEST(SettingsFile, LogopathDefaultsToImagesWhenItHoldsLogos) {
  TempFolder tmp;
  fs::create_directories(tmp.path() / "Images" / "logos");
  platform::IniFile ini(tmp.path() / "portico.ini");
  EXPECT_EQ(ReadValues(ini, tmp.dir()).Logopath, tmp.dir() + "Images");
}

TEST(SettingsFile, HandWrittenAndDamagedValues) {
  TempFolder tmp;
  // Mixes lines that are no entries at all, an entry without a key, a section name in lower case
  // and values of the wrong kind. The good entries after each bad one must still be read.
  WriteText(tmp.path() / "portico.ini",
            "this line is garbage\n\x01\xff\n[general]\nShowTv=0\nUseFav=true\nShowhours=abc\n"
            "ConnectOnStart=5\nPort=no port\nRoot=/srv/web\n=novalue\n"
            "[Users]\nPassword=plain secret\nGuestPassword=\n");
  platform::IniFile ini(tmp.path() / "portico.ini");
  ReadBack v = ReadValues(ini, tmp.dir());
  EXPECT_FALSE(v.ShowTV);          // keys match without regard to case
  EXPECT_FALSE(v.UseFav);          // not an integer: the default
  EXPECT_EQ(v.Showhours, 0);
  EXPECT_TRUE(v.ConnectOnStart);   // any non-zero integer
  EXPECT_EQ(v.Port, "no port");    // a string key; activation decides what it is worth
  EXPECT_EQ(v.Root, "/srv/web");
  EXPECT_EQ(v.Logopath, "/srv/web");
  // A plain password is taken as it stands; hashing waits until the settings are written. Because
  // one is present, none is generated.
  EXPECT_EQ(v.Password, "plain secret");
  EXPECT_TRUE(v.GeneratedPassword.empty());
  EXPECT_EQ(v.GuestPassword, "");
}

TEST(SettingsFile, SaveHashesPasswordsKeepsOtherSectionsAndDropsChannels) {
  TempFolder tmp;
  fs::path file = tmp.path() / "portico.ini";
  WriteText(file, "[Channels]\nc1=ARD\n[Mine]\nkeep=me\n[General]\nShowTv=1\n");
  platform::IniFile ini(file);
  ReadBack v = ReadValues(ini, tmp.dir());
  v.Password = "s3cret";
  v.GuestPassword = "";
  v.ShowTV = false;
  v.Showhours = 5;
  // Works on the object that already holds the file's sections, which is how [Mine] survives while
  // [Channels] is taken out.
  portico::WriteSettings(ini, v);
  ini.Save();

  std::string text = ReadText(file);
  EXPECT_EQ(text.find("[Channels]"), std::string::npos);
  // Searches the whole file, so the clear password may not turn up under any key.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_NE(text.find("keep=me"), std::string::npos);
  platform::IniFile again(file);
  std::string stored = again.ReadString("Users", "Password", "");
  EXPECT_TRUE(portico::IsHashedPassword(stored));
  EXPECT_TRUE(Verifies(stored, "s3cret"));
  // The fallback "x" tells a key stored with an empty value from a key that is missing. An empty
  // guest password stays empty and is not hashed.
  EXPECT_EQ(again.ReadString("Users", "GuestPassword", "x"), "");
  EXPECT_EQ(again.ReadString("General", "ShowTV", ""), "0");
  EXPECT_EQ(again.ReadString("General", "Showhours", ""), "5");

  // A stored hash is written back unchanged, not hashed again.
  ReadBack reread = ReadValues(again, tmp.dir());
  // The settings now hold the hash itself. Hashing is salted, so hashing again would give another
  // string and the comparison below would fail.
  portico::WriteSettings(again, reread);
  EXPECT_EQ(again.ReadString("Users", "Password", ""), stored);
}

TEST(SettingsFile, NewFileHoldsTheKeysInWritingOrder) {
  TempFolder tmp;
  platform::IniFile ini(tmp.path() / "portico.ini");
  // Nothing is saved here: the keys are read back from the object in memory, in the order in which
  // they were added.
  portico::WriteSettings(ini, ReadValues(ini, tmp.dir()));
  EXPECT_EQ(ini.ReadSection("Users"),
            (std::vector<std::string>{"User", "Password", "Guest", "GuestPassword", "StreamTokenHash",
                                      "GuestStreamTokenHash"}));
  EXPECT_EQ(ini.ReadSection("General"),
            (std::vector<std::string>{"Language", "Port", "IP", "Startpage", "ConnectOnStart",
                                      "StartMinimized", "Root", "UseFav", "ShowTV", "ShowRadio",
                                      "Logopath", "ShowRecWin", "AllowGuest", "Showhours", "TLS",
                                      "Certificate", "Key"}));
}

TEST(SettingsFile, TlsFilesAndStreamTokenHashesRoundTrip) {
  TempFolder tmp;
  platform::IniFile ini(tmp.path() / "portico.ini");
  portico::WebSettings s = ReadValues(ini, tmp.dir());
  EXPECT_FALSE(s.TLS);
  s.TLS = true;
  s.Certificate = "/etc/portico/cert.pem";
  s.Key = "/etc/portico/key.pem";
  // Different letters for the two hashes, so that mixing them up would show.
  s.StreamTokenHash = std::string(64, 'a');
  s.GuestStreamTokenHash = std::string(64, 'b');
  portico::WriteSettings(ini, s);
  const portico::WebSettings back = ReadValues(ini, tmp.dir());
  EXPECT_TRUE(back.TLS);
  EXPECT_EQ(back.Certificate, s.Certificate);
  EXPECT_EQ(back.Key, s.Key);
  EXPECT_EQ(back.StreamTokenHash, s.StreamTokenHash);
  EXPECT_EQ(back.GuestStreamTokenHash, s.GuestStreamTokenHash);
}

}  // namespace
