#pragma once
// The main window as a toolkit-free model: its controls' state and every handler, run on the
// core thread (the asio io_context thread). The Qt view mirrors this state and forwards the
// user's actions; headless mode drives it without any view.
//
// The model owns the web server object and the link to the viewer; ViewerConnected lives in
// viewer::ViewerSession so that every page can read it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portico/shell/viewer_link.h"

namespace boost::asio {
class io_context;
}

namespace portico {

class WebServer;

class MainWindowModel {
 public:
  inline static const std::string kCaptionInactive = "Telarion HTTP Server (inactive)";
  inline static const std::string kCaptionActive = "Telarion HTTP Server (active)";

  MainWindowModel(boost::asio::io_context& io, std::unique_ptr<IViewerLink> link);
  ~MainWindowModel();
  MainWindowModel(const MainWindowModel&) = delete;
  MainWindowModel& operator=(const MainWindowModel&) = delete;

  // --- what the outside is told ---
  std::function<void()> OnChanged;                  // a control's state changed: the view refreshes
  std::function<void()> OnTerminate;                // the application is asked to end
  std::function<void(const std::string&)> OnProblem;  // why something failed (headless prints it)
  std::function<void()> OnShowWindow;               // show, restore and bring to the front
  std::function<void()> OnSettingsLoaded;           // before "Connect on start" activates

  // The program's channel lists: loaded on every connection, emptied on deactivation.
  std::function<void(viewer::ITelarion&)> LoadChannels;
  std::function<void()> ClearChannels;

  // --- controls ---
  std::string Caption = kCaptionInactive;
  std::string PortText = "80";
  std::string RootText = "/";
  std::vector<std::string> AddressChoices;
  int AddressIndex = -1;  // -1: nothing selected, the text is empty
  std::string AddressText() const;
  bool ActiveChecked = false;
  bool ConnectOnStart = false;
  bool StartMinimized = false;
  bool EditsEnabled = true;     // PortText, RootText and addressBox
  std::string TrayHint = kCaptionInactive;
  bool ActiveMenuChecked = false;
  bool Visible = false;
  bool Minimized = false;
  int Top = 0;
  int Left = 0;
  bool ConnectionTimerEnabled() const { return connectionTimerEnabled_; }

  // --- fields ---
  WebServer& Webserver() { return *webserver_; }
  bool ViewerConnected() const;
  bool Terminated() const { return terminated_; }

  // Whether the last activation left the server listening.
  bool Listening() const;

  // --- handlers ---
  void FormCreate();
  // Checking or clearing ActiveChecked from code runs the activation, as a click does.
  void SetActive(bool checked);
  void ToggleActivation();
  void ActiveMenuClicked();  // the menu item toggles its check mark, then the activation
  void ConnectOnStartClicked(bool checked);
  bool PortKeyAccepted(char key) const;  // whether the key is accepted
  void PortEdited(const std::string& text);
  void PortEditFinished();
  void AddressChosen(int index);
  void SetConnectionTimer(bool enabled);
  void OnConnectionTick();
  // While the server is active, twice a second: a viewer that stopped answering is noticed
  // before a request waits for it, and one counted as gone after a failed call is attached
  // again as soon as it answers, without anyone opening the noservice page.
  void WatchViewer();
  void ConnectViewer();
  void DisconnectViewer();
  void OnViewerClose();
  void ApplicationError(const std::string& what);
  void ApplicationMinimize();
  void TrayIconClicked();
  void ExitClicked();
  bool FormCloseQuery();
  void FormDestroy();

  // Runs a handler under the application's error handler.
  void Guarded(const std::function<void()>& handler);

  // --- settings ---
  std::string SettingsFilePath() const;  // located with copying on
  void LoadSettings();
  void SaveSettings();
  void SaveFormPosition();

  // The administrator's password made for this installation when the settings file had none;
  // empty otherwise. Told to the operator once.
  const std::string& GeneratedPassword() const { return generatedPassword_; }

 private:
  void Changed();
  void ScheduleTick();
  void SetViewerWatch(bool enabled);
  void ScheduleWatch();
  void FillAddressChoices();
  void ReportLanguageFailure(const std::string& what);
  void FinishAttaching(viewer::ITelarion& viewer);
  void AttachFailed(const std::string& why);

  boost::asio::io_context& io_;
  std::unique_ptr<IViewerLink> link_;
  std::unique_ptr<WebServer> webserver_;
  struct Timer;
  std::unique_ptr<Timer> connectionTimer_;
  std::unique_ptr<Timer> viewerWatch_;
  bool connectionTimerEnabled_ = false;
  bool terminated_ = false;
  bool destroyed_ = false;
  std::string generatedPassword_;
  unsigned attachAttempt_ = 0;  // an attachment still waiting for the viewer's answer is this one
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);  // watched by later callbacks
};

}  // namespace portico
