#include "portico/shell/main_window.h"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>

#include "platform/debug_output.h"
#include "platform/ini_file.h"
#include "platform/own_addresses.h"
#include "portico/http/language.h"
#include "portico/http/webserver.h"
#include "portico/shell/config_dir.h"
#include "portico/shell/settings_file.h"
#include "portico/viewer/viewer_session.h"

namespace portico {

struct TfmPorticoMain::Timer {
  explicit Timer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  unsigned generation = 0;  // a tick of an earlier start or stop is stale
};

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

std::string DigitsOnly(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

}  // namespace

TfmPorticoMain::TfmPorticoMain(boost::asio::io_context& io, std::unique_ptr<IViewerLink> link)
    : io_(io), link_(std::move(link)), timer1_(std::make_unique<Timer>(io)) {
  webserver_ = std::make_unique<TRIVAzezedede>(io);
}

TfmPorticoMain::~TfmPorticoMain() {
  if (!destroyed_) {
    try {
      FormDestroy();
    } catch (...) {
    }
  }
}

std::string TfmPorticoMain::ComboBox1Text() const {
  if (ComboBox1ItemIndex < 0 || ComboBox1ItemIndex >= static_cast<int>(ComboBox1Items.size())) return "";
  return ComboBox1Items[ComboBox1ItemIndex];
}

bool TfmPorticoMain::ViewerConnected() const { return viewer::ViewerSession::Connected(); }
bool TfmPorticoMain::Listening() const { return webserver_ && webserver_->Listening(); }

void TfmPorticoMain::Changed() {
  if (OnChanged) OnChanged();
}

void TfmPorticoMain::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ApplicationError(e.what());
  } catch (...) {
    ApplicationError("unknown error");
  }
}

void TfmPorticoMain::ApplicationError(const std::string& what) {
  // Not shown to the user: the viewer counts as gone until the next connection.
  viewer::ViewerSession::SetConnected(false);
  platform::DebugOutput("portico: " + what);
  Changed();
}

void TfmPorticoMain::FormCreate() {
  viewer::ViewerSession::Detach();
  LoadSettings();
  if (terminated_) return;
  edPortChange(webserver_->Port);
  FillAddressChoices();
  if (OnSettingsLoaded) OnSettingsLoaded();
  Changed();
  if (cbStartconnect) SetActive(true);
}

void TfmPorticoMain::FillAddressChoices() {
  ComboBox1Items = {"0.0.0.0", "127.0.0.1"};
  try {
    for (const std::string& a : platform::OwnIPv4Addresses())
      if (a != "0.0.0.0" && a != "127.0.0.1") ComboBox1Items.push_back(a);
  } catch (const std::exception&) {
    // Without the machine's addresses the two fixed choices remain.
  }
  ComboBox1ItemIndex = -1;
  for (size_t i = 0; i < ComboBox1Items.size(); ++i)
    if (ComboBox1Items[i] == webserver_->IP) ComboBox1ItemIndex = static_cast<int>(i);
}

void TfmPorticoMain::SetActive(bool checked) {
  if (cbActive == checked) return;
  cbActive = checked;
  acActivateExecute();
}

void TfmPorticoMain::acActivateExecute() {
  const std::string root = Trimmed(edRoot);
  if (!IsDirectory(root)) {
    if (cbActive && OnProblem) OnProblem("web root \"" + root + "\" does not exist; the server stays inactive");
    cbActive = false;
    Active1Checked = false;
    Changed();
    return;
  }
  if (cbActive) {
    Caption = kCaptionActive;
    webserver_->Port = edPort;
    webserver_->IP = ComboBox1Text();
    webserver_->Root = root;
    try {
      SaveSettings();
    } catch (const std::exception& e) {
      // A server that runs with settings that could not be kept would claim more than it did.
      if (OnProblem) OnProblem(std::string("cannot activate: ") + e.what());
      SetActive(false);
      return;
    }
    try {
      const std::string& port = webserver_->Port;
      if (port.empty() || port.size() > 5 || std::stoul(port) > 65535)
        throw std::invalid_argument("\"" + port + "\" is no TCP port");
      webserver_->StartServer();
    } catch (const std::exception& e) {
      if (OnProblem)
        OnProblem("cannot listen on " + (webserver_->IP.empty() ? std::string("*") : webserver_->IP) + ":" +
                  webserver_->Port + ": " + e.what());
      SetActive(false);
      return;
    }
  } else {
    DisconnectViewer();
    Caption = kCaptionInactive;
    webserver_->StopServer();
  }
  SetTimer1(cbActive);
  EditsEnabled = !cbActive;
  TrayHint = Caption;
  Active1Checked = cbActive;
  Changed();
}

void TfmPorticoMain::Active1Click() {
  Active1Checked = !Active1Checked;
  SetActive(Active1Checked);
  Changed();
}

void TfmPorticoMain::cbStartconnectClick(bool checked) {
  cbStartconnect = checked;
  SaveSettings();
}

bool TfmPorticoMain::edPortKeyPress(char key) const { return (key >= '0' && key <= '9') || key == '\b'; }

void TfmPorticoMain::edPortChange(const std::string& text) {
  edPort = DigitsOnly(text);
  Changed();
}

void TfmPorticoMain::edPortExit() {
  if (Trimmed(edPort).empty()) edPort = "80";
  Changed();
}

void TfmPorticoMain::ComboBox1Change(int index) {
  ComboBox1ItemIndex = index >= 0 && index < static_cast<int>(ComboBox1Items.size()) ? index : -1;
  webserver_->IP = ComboBox1Text();
  Changed();
}

void TfmPorticoMain::SetTimer1(bool enabled) {
  timer1Enabled_ = enabled;
  ++timer1_->generation;
  timer1_->timer.cancel();
  if (enabled) ScheduleTick();
}

void TfmPorticoMain::ScheduleTick() {
  const unsigned generation = timer1_->generation;
  timer1_->timer.expires_after(std::chrono::seconds(1));
  timer1_->timer.async_wait([this, generation](const boost::system::error_code& ec) {
    if (ec || generation != timer1_->generation || !timer1Enabled_) return;
    Guarded([this] { Timer1Timer(); });
    if (timer1Enabled_ && generation == timer1_->generation) ScheduleTick();
  });
}

void TfmPorticoMain::Timer1Timer() {
  if (link_->ViewerIsRunning()) ConnectViewer();
}

void TfmPorticoMain::ConnectViewer() {
  SetTimer1(false);
  viewer::ITelarion* attached = nullptr;
  try {
    attached = &link_->Connect([this] { TelarionEventsOnTelarionClose(); });
    const std::pair<const char*, int32_t*> margins[] = {{"EPGBefore", &webserver_->EPGBefore},
                                                         {"EPGAfter", &webserver_->EPGAfter}};
    for (auto [key, field] : margins) {
      auto value = platform::ParseIniInteger(attached->GetSetupValue("General", key, "3"));
      if (value && *value >= INT32_MIN && *value <= INT32_MAX) *field = static_cast<int32_t>(*value);
    }
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("portico: cannot attach to the viewer: ") + e.what());
    try {
      link_->Disconnect();
    } catch (...) {
    }
    // A viewer caught while it starts would otherwise never be attached: keep trying while
    // the server is active.
    if (cbActive) SetTimer1(true);
    Changed();
    return;
  }
  viewer::ViewerSession::Attach(attached);
  try {
    if (LoadChannels) LoadChannels(*attached);
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("portico: channel list incomplete: ") + e.what());
  }
  Changed();
}

void TfmPorticoMain::DisconnectViewer() {
  link_->Disconnect();
  if (ClearChannels) ClearChannels();
  viewer::ViewerSession::Detach();
  Changed();
}

void TfmPorticoMain::TelarionEventsOnTelarionClose() {
  link_->Disconnect();
  SetTimer1(true);
  viewer::ViewerSession::Detach();  // the channel lists stay until the next connection
  Changed();
}

void TfmPorticoMain::ApplicationMinimize() {
  Minimized = true;
  Visible = false;
  Changed();
}

void TfmPorticoMain::rxTrayClick() {
  Visible = true;
  Minimized = false;
  if (OnShowWindow) OnShowWindow();
  Changed();
}

void TfmPorticoMain::Exit1Click() {
  if (FormCloseQuery()) {
    terminated_ = true;
    if (OnTerminate) OnTerminate();
  }
}

bool TfmPorticoMain::FormCloseQuery() {
  if (cbActive) SetActive(false);
  return true;
}

void TfmPorticoMain::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  SetTimer1(false);
  try {
    SaveFormPosition();
  } catch (const std::exception& e) {
    if (OnProblem) OnProblem(std::string("cannot save the window position: ") + e.what());
  }
  viewer::ViewerSession::Detach();
  link_->Disconnect();
  webserver_.reset();
}

std::string TfmPorticoMain::SettingsFilePath() const {
  // The program's file name with its extension replaced by ".ini".
  std::string name = Startup().ProgramName.empty() ? "portico" : Startup().ProgramName;
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return ConfigFilePath(name + ".ini", true);
}

void TfmPorticoMain::LoadSettings() {
  platform::IniFile ini(SettingsFilePath());
  SettingsValues v = ReadSettingsValues(ini, Startup().ProgramDir);
  TRIVAzezedede& w = *webserver_;
  w.User = v.User;
  w.Password = v.Password;
  w.Guest = v.Guest;
  w.GuestPassword = v.GuestPassword;
  w.Language = v.Language;
  w.Port = v.Port;
  w.Startpage = v.Startpage;
  w.IP = v.IP;
  w.Root = v.Root;
  w.UseFav = v.UseFav;
  cbStartconnect = v.ConnectOnStart;
  cbMinimized = v.StartMinimized;
  w.ShowTV = v.ShowTV;
  w.ShowRadio = v.ShowRadio;
  w.ShowRecWin = v.ShowRecWin;
  w.AllowGuest = v.AllowGuest;
  w.Showhours = v.Showhours;
  w.SetLogoPath(v.Logopath);
  Top = ReadFormValue(ini, "Top", Top);
  Left = ReadFormValue(ini, "Left", Left);
  generatedPassword_ = v.GeneratedPassword;
  edRoot = w.Root;
  w.EPGBefore = 3;
  w.EPGAfter = 3;
  try {
    LoadLanguage(w, Startup().ProgramDir, w.Language);
  } catch (const std::exception& e) {
    ReportLanguageFailure(e.what());
  }
  Changed();
}

void TfmPorticoMain::ReportLanguageFailure(const std::string& what) {
  if (OnProblem)
    OnProblem("no language file in \"" + Startup().ProgramDir + "Language/\" (" + what + "); the program ends");
  terminated_ = true;
  if (OnTerminate) OnTerminate();
}

void TfmPorticoMain::SaveSettings() {
  const std::string path = SettingsFilePath();
  platform::IniFile ini(path);
  const TRIVAzezedede& w = *webserver_;
  SettingsValues v;
  v.User = w.User;
  v.Password = w.Password;
  v.Guest = w.Guest;
  v.GuestPassword = w.GuestPassword;
  v.Language = w.Language;
  v.Port = w.Port;
  v.IP = w.IP;
  v.Startpage = w.Startpage;
  v.ConnectOnStart = cbStartconnect;
  v.StartMinimized = cbMinimized;
  v.Root = w.Root;
  v.UseFav = w.UseFav;
  v.ShowTV = w.ShowTV;
  v.ShowRadio = w.ShowRadio;
  v.Logopath = w.Logopath;
  v.ShowRecWin = w.ShowRecWin;
  v.AllowGuest = w.AllowGuest;
  v.Showhours = w.Showhours;
  WriteSettingsValues(ini, v);
  ini.Save();
  KeepFromOthersWriting(path);
  // From now on the fields hold what the file holds: no plain password stays in memory.
  webserver_->Password = ini.ReadString("Users", "Password", "");
  webserver_->GuestPassword = ini.ReadString("Users", "GuestPassword", "");
  generatedPassword_.clear();

  if (viewer::ITelarion* v2 = viewer::ViewerSession::Viewer(); v2 && ViewerConnected()) {
    v2->SetSetupValue("General", "EPGBefore", std::to_string(w.EPGBefore));
    v2->SetSetupValue("General", "EPGAfter", std::to_string(w.EPGAfter));
    v2->SaveSetup();
  }
}

void TfmPorticoMain::SaveFormPosition() {
  platform::IniFile ini(SettingsFilePath());
  WriteFormPosition(ini, Top, Left);
  ini.Save();
  KeepFromOthersWriting(ini.Path().string());
}

}  // namespace portico
