#pragma once
// The web interface's settings as plain data: what the settings file holds, the viewer's timer
// margins and the stream presets. The settings module reads and writes this struct directly;
// the web server owns one and hands pages a read-only view of it.

#include <cstdint>
#include <string>

#include "portico/stream/stream_preset.h"

namespace portico {

struct WebSettings {
  // [General] of the settings file
  std::string User = "admin";
  std::string Password;       // as stored: a salted hash, plain text, or empty (authentication off)
  std::string Guest = "guest";
  std::string GuestPassword;  // as Password; empty: no guest
  bool AllowGuest = false;
  std::string Language = "english";
  std::string Port = "80";
  std::string Startpage = "epg_list";
  std::string IP = "127.0.0.1";
  std::string Root;           // the web root
  std::string Logopath;       // the folder that holds "Logos"
  bool UseFav = false;
  bool ConnectOnStart = false;
  bool StartMinimized = false;
  bool ShowTV = true;
  bool ShowRadio = true;
  bool ShowRecWin = true;
  int32_t Showhours = 0;

  // HTTPS: [General] TLS, with the PEM files named by Certificate and Key; both empty: a
  // self-signed pair made in the configuration folder at the first start.
  bool TLS = false;
  std::string Certificate;
  std::string Key;

  // The media players' stream tokens ([Users] StreamTokenHash, GuestStreamTokenHash): the
  // SHA-256 of each account's token in hex, never the token; empty: the account has none.
  std::string StreamTokenHash;
  std::string GuestStreamTokenHash;

  // The viewer's timer margins (its setup values General/EPGBefore and EPGAfter), read on connection.
  int32_t EPGBefore = 3;
  int32_t EPGAfter = 3;

  // Stream presets, kept in "webstreaming.ini".
  StreamPresets Presets;
  StreamPreset CurrentPreset;
};

}  // namespace portico
