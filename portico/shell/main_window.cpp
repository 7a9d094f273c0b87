/*
 * Runs the application behind the window: it loads and saves the settings, switches the web server
 * on and off and keeps a viewer attached while the server is active. FormCreate loads the settings
 * and may activate; SetActive leads to ToggleActivation, which saves, starts the server and sets
 * two timers going. Their ticks lead to ConnectViewer, which ends in FinishAttaching or
 * AttachFailed. The steps share the server's settings, the static ViewerSession and counters that
 * mark late callbacks as stale. FormDestroy takes everything down once, and the web server must
 * not be used after it.
 */
#include "portico/shell/main_window.h"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>

#include "platform/debug_output.h"
#include "platform/ini_file.h"
#include "platform/own_addresses.h"
#include "portico/pages/language.h"
#include "portico/http/webserver.h"
#include "portico/shell/config_dir.h"
#include "portico/shell/settings_file.h"
#include "portico/viewer/viewer_session.h"

namespace portico {

// Cancelling a timer does not recall a handler that is already queued as expired. Each handler
// therefore remembers the generation it was started with and gives up when the number has moved
// on.
struct MainWindowModel::Timer {
  explicit Timer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  unsigned generation = 0;  // a tick of an earlier start or stop is stale
};

namespace {

// stat follows symbolic links, so a link to a directory passes. An empty, missing or unreachable
// path gives false.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Text of blanks only gives an empty string. For " /srv " the first kept position is 1 and the
// last 4, so 4 characters remain: "/srv".
std::string Trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

// "80a8" becomes "808" and "-1" becomes "1". The result may be empty or too long for a port;
// ToggleActivation checks that.
std::string DigitsOnly(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

}  // namespace

// SetStartup must have run before a model is built, since the program directory is read here. The
// server's callbacks hold this pointer, which is sound only because the model owns the server.
MainWindowModel::MainWindowModel(boost::asio::io_context& io, std::unique_ptr<IViewerLink> link)
    : io_(io),
      link_(std::move(link)),
      connectionTimer_(std::make_unique<Timer>(io)),
      viewerWatch_(std::make_unique<Timer>(io)) {
  webserver_ = std::make_unique<WebServer>(io);
  webserver_->programDir = Startup().ProgramDir;
  webserver_->saveSettings = [this] { SaveSettings(); };
  webserver_->whenViewerAnswers = [this](std::function<void(bool)> done) { link_->WhenAnswering(std::move(done)); };
}

// An exception leaving a destructor would end the program, so a failing teardown is swallowed
// here.
MainWindowModel::~MainWindowModel() {
  if (!destroyed_) {
    try {
      FormDestroy();
    } catch (...) {
    }
  }
}

std::string MainWindowModel::AddressText() const {
  if (AddressIndex < 0 || AddressIndex >= static_cast<int>(AddressChoices.size())) return "";
  return AddressChoices[AddressIndex];
}

bool MainWindowModel::ViewerConnected() const { return viewer::ViewerSession::Connected(); }
// The pointer is null after FormDestroy.
bool MainWindowModel::Listening() const { return webserver_ && webserver_->Listening(); }

void MainWindowModel::Changed() {
  if (OnChanged) OnChanged();
}

// Keeps exceptions from travelling into the asio or Qt loop that called the handler. Since they
// end in ApplicationError, any handler that throws also marks the viewer as not connected.
void MainWindowModel::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ApplicationError(e.what());
  } catch (...) {
    ApplicationError("unknown error");
  }
}

void MainWindowModel::ApplicationError(const std::string& what) {
  // Not shown to the user: the viewer counts as gone until the next connection.
  viewer::ViewerSession::SetConnected(false);
  platform::DebugOutput("portico: " + what);
  Changed();
}

// The order matters. The address list must be filled before OnSettingsLoaded, whose options search
// it, and activation comes last so that it uses what the options changed. After a language failure
// nothing further runs.
void MainWindowModel::FormCreate() {
  viewer::ViewerSession::Detach();
  LoadSettings();
  if (terminated_) return;
  PortEdited(webserver_->settings.Port);
  FillAddressChoices();
  if (OnSettingsLoaded) OnSettingsLoaded();
  Changed();
  if (ConnectOnStart) SetActive(true);
}

void MainWindowModel::FillAddressChoices() {
  AddressChoices = {"0.0.0.0", "127.0.0.1"};
  try {
    for (const std::string& a : platform::OwnIPv4Addresses())
      if (a != "0.0.0.0" && a != "127.0.0.1") AddressChoices.push_back(a);
  } catch (const std::exception&) {
    // Without the machine's addresses the two fixed choices remain.
  }
  // A saved address that is not among the choices leaves nothing selected.
  AddressIndex = -1;
  for (size_t i = 0; i < AddressChoices.size(); ++i)
    if (AddressChoices[i] == webserver_->settings.IP) AddressIndex = static_cast<int>(i);
}

// A call that changes nothing is ignored, so the activation runs once per change. The flag is set
// first because ToggleActivation reads the wanted state from it.
void MainWindowModel::SetActive(bool checked) {
  if (ActiveChecked == checked) return;
  ActiveChecked = checked;
  ToggleActivation();
}

// Expects ActiveChecked to hold the wanted state already. When saving or starting fails, it calls
// SetActive(false), which runs this method again through the inactive branch; that inner run
// settles the timers, captions and edits, so the outer one just returns.
void MainWindowModel::ToggleActivation() {
  const std::string root = Trimmed(RootText);
  if (!IsDirectory(root)) {
    if (ActiveChecked && OnProblem) OnProblem("web root \"" + root + "\" does not exist; the server stays inactive");
    ActiveChecked = false;
    ActiveMenuChecked = false;
    Changed();
    return;
  }
  if (ActiveChecked) {
    Caption = kCaptionActive;
    // The controls' values are taken over before the save, so the file holds what the server is
    // started with.
    webserver_->settings.Port = PortText;
    webserver_->settings.IP = AddressText();
    webserver_->settings.Root = root;
    try {
      SaveSettings();
    } catch (const std::exception& e) {
      // A server that runs with settings that could not be kept would claim more than it did.
      if (OnProblem) OnProblem(std::string("cannot activate: ") + e.what());
      SetActive(false);
      return;
    }
    try {
      const std::string& port = webserver_->settings.Port;
      // The length test precedes stoul, so a long row of digits cannot overflow it. "65535"
      // passes, "70000" has five digits but is too large, and "123456" fails on its length. The
      // exception joins the failures of StartServer in the catch below.
      if (port.empty() || port.size() > 5 || std::stoul(port) > 65535)
        throw std::invalid_argument("\"" + port + "\" is no TCP port");
      webserver_->StartServer();
    } catch (const std::exception& e) {
      if (OnProblem)
        OnProblem("cannot listen on " + (webserver_->settings.IP.empty() ? std::string("*") : webserver_->settings.IP) + ":" +
                  webserver_->settings.Port + ": " + e.what());
      SetActive(false);
      return;
    }
  } else {
    DisconnectViewer();
    Caption = kCaptionInactive;
    webserver_->StopServer();
  }
  // Reached by a successful start and by every stop that ran the branch above. The edits are
  // locked while active because the server was started with the values copied from them.
  SetConnectionTimer(ActiveChecked);
  SetViewerWatch(ActiveChecked);
  EditsEnabled = !ActiveChecked;
  TrayHint = Caption;
  ActiveMenuChecked = ActiveChecked;
  Changed();
}

// If the activation fails, ToggleActivation sets the mark back to ActiveChecked, so the menu does
// not keep a mark for an inactive server.
void MainWindowModel::ActiveMenuClicked() {
  ActiveMenuChecked = !ActiveMenuChecked;
  SetActive(ActiveMenuChecked);
  Changed();
}

// Writes all settings at once, not just this flag, and so also clears the generated password.
void MainWindowModel::ConnectOnStartClicked(bool checked) {
  ConnectOnStart = checked;
  SaveSettings();
}

bool MainWindowModel::PortKeyAccepted(char key) const { return (key >= '0' && key <= '9') || key == '\b'; }

void MainWindowModel::PortEdited(const std::string& text) {
  PortText = DigitsOnly(text);
  Changed();
}

// The default is filled in only when editing ends, so that the user can empty the field while
// typing.
void MainWindowModel::PortEditFinished() {
  if (Trimmed(PortText).empty()) PortText = "80";
  Changed();
}

void MainWindowModel::AddressChosen(int index) {
  AddressIndex = index >= 0 && index < static_cast<int>(AddressChoices.size()) ? index : -1;
  webserver_->settings.IP = AddressText();
  Changed();
}

// Enabling a timer that already runs starts its second afresh; the new generation silences the
// earlier tick.
void MainWindowModel::SetConnectionTimer(bool enabled) {
  connectionTimerEnabled_ = enabled;
  ++connectionTimer_->generation;
  connectionTimer_->timer.cancel();
  if (enabled) ScheduleTick();
}

void MainWindowModel::ScheduleTick() {
  const unsigned generation = connectionTimer_->generation;
  connectionTimer_->timer.expires_after(std::chrono::seconds(1));
  connectionTimer_->timer.async_wait([this, generation](const boost::system::error_code& ec) {
    // The error is tested first: a wait cancelled by the model's destruction must return before it
    // reads a member.
    if (ec || generation != connectionTimer_->generation || !connectionTimerEnabled_) return;
    Guarded([this] { OnConnectionTick(); });
    // The tick may have gone through ConnectViewer and AttachFailed, which stop and restart the
    // timer. Without the generation test two chains of ticks would then run side by side.
    if (connectionTimerEnabled_ && generation == connectionTimer_->generation) ScheduleTick();
  });
}

void MainWindowModel::OnConnectionTick() {
  if (link_->ViewerIsRunning()) ConnectViewer();
}

void MainWindowModel::SetViewerWatch(bool enabled) {
  ++viewerWatch_->generation;
  viewerWatch_->timer.cancel();
  if (enabled) ScheduleWatch();
}

// There is no enabled flag here: SetViewerWatch(false) raises the generation, and that alone ends
// the chain.
void MainWindowModel::ScheduleWatch() {
  const unsigned generation = viewerWatch_->generation;
  viewerWatch_->timer.expires_after(std::chrono::milliseconds(500));
  viewerWatch_->timer.async_wait([this, generation](const boost::system::error_code& ec) {
    if (ec || generation != viewerWatch_->generation) return;
    Guarded([this] { WatchViewer(); });
    if (generation == viewerWatch_->generation) ScheduleWatch();
  });
}

void MainWindowModel::WatchViewer() {
  if (!viewer::ViewerSession::Viewer()) return;  // none attached: the connection timer looks for one
  link_->ProbeViewer();
  // Attached but not connected is the state ApplicationError leaves behind. An answering viewer is
  // then attached from the start again.
  if (!viewer::ViewerSession::Connected() && viewer::ViewerSession::Answering()) ConnectViewer();
}

// The timer is stopped so that no second attempt starts while this one waits for an answer;
// AttachFailed starts it again.
void MainWindowModel::ConnectViewer() {
  SetConnectionTimer(false);
  viewer::ViewerSession::Detach();  // the link lets go of the viewer it had, if any
  viewer::ITelarion* attached = nullptr;
  try {
    attached = &link_->Connect([this] { OnViewerClose(); });
  } catch (const std::exception& e) {
    return AttachFailed(e.what());
  }
  // A viewer stopped just after it started would hold the loop in the first call of the
  // attachment: the calls wait until it has answered a probe.
  const unsigned attempt = ++attachAttempt_;
  // The lifetime is tested before the attempt number, which is a member of a model that may be
  // gone. If attempt 1 waits and the viewer closes, the number becomes 2 and the late answer is
  // dropped with its pointer unused.
  link_->WhenAnswering([this, attempt, attached, alive = std::weak_ptr<int>(lifetime_)](bool answering) {
    if (alive.expired() || attempt != attachAttempt_) return;
    Guarded([&] {
      if (!answering) return AttachFailed("the viewer does not answer");
      FinishAttaching(*attached);
    });
  });
}

// The margins are read before the session is attached, so a viewer that fails here is never
// offered to the pages.
void MainWindowModel::FinishAttaching(viewer::ITelarion& attached) {
  try {
    const std::pair<const char*, int32_t*> margins[] = {{"EPGBefore", &webserver_->settings.EPGBefore},
                                                         {"EPGAfter", &webserver_->settings.EPGAfter}};
    for (auto [key, field] : margins) {
      // A missing entry reads as 3. A value that is no number or does not fit 32 bits leaves the
      // field as it was.
      auto value = platform::ParseIniInteger(attached.GetSetupValue("General", key, "3"));
      if (value && *value >= INT32_MIN && *value <= INT32_MAX) *field = static_cast<int32_t>(*value);
    }
  } catch (const std::exception& e) {
    return AttachFailed(e.what());
  }
  viewer::ViewerSession::Attach(&attached);
  try {
    // An incomplete channel list is only logged; the viewer stays attached.
    if (LoadChannels) LoadChannels(attached);
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("portico: channel list incomplete: ") + e.what());
  }
  Changed();
}

void MainWindowModel::AttachFailed(const std::string& why) {
  platform::DebugOutput("portico: cannot attach to the viewer: " + why);
  // A failure to disconnect is dropped, since it would otherwise prevent the restart of the timer
  // below.
  try {
    link_->Disconnect();
  } catch (...) {
  }
  // A viewer caught while it starts would otherwise never be attached: keep trying while
  // the server is active.
  if (ActiveChecked) SetConnectionTimer(true);
  Changed();
}

// Raising the attempt number first makes an answer still on its way count for nothing. The timers
// are left to ToggleActivation.
void MainWindowModel::DisconnectViewer() {
  ++attachAttempt_;
  link_->Disconnect();
  if (ClearChannels) ClearChannels();
  viewer::ViewerSession::Detach();
  Changed();
}

void MainWindowModel::OnViewerClose() {
  ++attachAttempt_;
  link_->Disconnect();
  SetConnectionTimer(true);
  viewer::ViewerSession::Detach();  // the channel lists stay until the next connection
  Changed();
}

void MainWindowModel::ApplicationMinimize() {
  Minimized = true;
  Visible = false;
  Changed();
}

void MainWindowModel::TrayIconClicked() {
  Visible = true;
  Minimized = false;
  if (OnShowWindow) OnShowWindow();
  Changed();
}

// Ends nothing itself: it deactivates and asks through OnTerminate. The owner of the loop calls
// FormDestroy afterwards.
void MainWindowModel::ExitClicked() {
  if (FormCloseQuery()) {
    terminated_ = true;
    if (OnTerminate) OnTerminate();
  }
}

bool MainWindowModel::FormCloseQuery() {
  if (ActiveChecked) SetActive(false);
  return true;
}

// The flag is set before the work, so a later call, also the one from the destructor, returns at
// once. A position that cannot be saved is reported without stopping the teardown.
void MainWindowModel::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  SetConnectionTimer(false);
  SetViewerWatch(false);
  try {
    SaveFormPosition();
  } catch (const std::exception& e) {
    if (OnProblem) OnProblem(std::string("cannot save the window position: ") + e.what());
  }
  viewer::ViewerSession::Detach();
  link_->Disconnect();
  webserver_.reset();
}

std::string MainWindowModel::SettingsFilePath() const {
  // The program's file name with its extension replaced by ".ini".
  std::string name = Startup().ProgramName.empty() ? "portico" : Startup().ProgramName;
  // "portico.bin" gives "portico.ini". A name whose only dot comes first, such as ".portico", is
  // kept whole and gives ".portico.ini".
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return ConfigFilePath(name + ".ini", true);
}

void MainWindowModel::LoadSettings() {
  platform::IniFile ini(SettingsFilePath());
  WebServer& w = *webserver_;
  generatedPassword_ = ReadSettings(ini, Startup().ProgramDir, w.settings);
  ConnectOnStart = w.settings.ConnectOnStart;
  StartMinimized = w.settings.StartMinimized;
  w.SetLogoPath(w.settings.Logopath);
  Top = ReadFormValue(ini, "Top", Top);
  Left = ReadFormValue(ini, "Left", Left);
  RootText = w.settings.Root;
  // These values stand until FinishAttaching reads the viewer's own, and match its default.
  w.settings.EPGBefore = 3;
  w.settings.EPGAfter = 3;
  try {
    w.LoadLanguage(w.settings.Language);
  } catch (const std::exception& e) {
    ReportLanguageFailure(e.what());
  }
  Changed();
}

void MainWindowModel::ReportLanguageFailure(const std::string& what) {
  if (OnProblem)
    OnProblem("no language file in \"" + Startup().ProgramDir + "Language/\" (" + what + "); the program ends");
  terminated_ = true;
  if (OnTerminate) OnTerminate();
}

// The passwords in memory are replaced only after the file was saved. If an earlier step throws,
// they are still there for the next attempt.
void MainWindowModel::SaveSettings() {
  const std::string path = SettingsFilePath();
  platform::IniFile ini(path);
  WebServer& w = *webserver_;
  w.settings.ConnectOnStart = ConnectOnStart;
  w.settings.StartMinimized = StartMinimized;
  WriteSettings(ini, w.settings);
  ini.Save();
  KeepFromOthersWriting(path);
  // From now on the fields hold what the file holds: no plain password stays in memory.
  w.settings.Password = ini.ReadString("Users", "Password", "");
  w.settings.GuestPassword = ini.ReadString("Users", "GuestPassword", "");
  generatedPassword_.clear();

  // The margins go back to the viewer only while it counts as connected.
  if (viewer::ITelarion* v2 = viewer::ViewerSession::Viewer(); v2 && ViewerConnected()) {
    v2->SetSetupValue("General", "EPGBefore", std::to_string(w.settings.EPGBefore));
    v2->SetSetupValue("General", "EPGAfter", std::to_string(w.settings.EPGAfter));
    v2->SaveSetup();
  }
}

// Opens the file anew and writes the position alone, so settings changed but not saved do not slip
// into it.
void MainWindowModel::SaveFormPosition() {
  platform::IniFile ini(SettingsFilePath());
  WriteFormPosition(ini, Top, Left);
  ini.Save();
  KeepFromOthersWriting(ini.Path().string());
}

}  // namespace portico
