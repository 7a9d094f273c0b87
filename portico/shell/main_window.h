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

class TRIVAzezedede;

class TfmPorticoMain {
 public:
  inline static const std::string kCaptionInactive = "Telarion HTTP Server (inactive)";
  inline static const std::string kCaptionActive = "Telarion HTTP Server (active)";

  TfmPorticoMain(boost::asio::io_context& io, std::unique_ptr<IViewerLink> link);
  ~TfmPorticoMain();
  TfmPorticoMain(const TfmPorticoMain&) = delete;
  TfmPorticoMain& operator=(const TfmPorticoMain&) = delete;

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
  std::string edPort = "80";
  std::string edRoot = "/";
  std::vector<std::string> ComboBox1Items;
  int ComboBox1ItemIndex = -1;  // -1: nothing selected, the text is empty
  std::string ComboBox1Text() const;
  bool cbActive = false;
  bool cbStartconnect = false;
  bool cbMinimized = false;
  bool EditsEnabled = true;     // edPort, edRoot and ComboBox1
  std::string TrayHint = kCaptionInactive;
  bool Active1Checked = false;
  bool Visible = false;
  bool Minimized = false;
  int Top = 0;
  int Left = 0;
  bool Timer1Enabled() const { return timer1Enabled_; }

  // --- fields ---
  TRIVAzezedede& Webserver() { return *webserver_; }
  bool ViewerConnected() const;
  bool Terminated() const { return terminated_; }

  // Whether the last activation left the server listening.
  bool Listening() const;

  // --- handlers ---
  void FormCreate();
  // Checking or clearing cbActive from code runs the activation, as a click does.
  void SetActive(bool checked);
  void acActivateExecute();
  void Active1Click();  // the menu item toggles its check mark, then the activation
  void cbStartconnectClick(bool checked);
  bool edPortKeyPress(char key) const;  // whether the key is accepted
  void edPortChange(const std::string& text);
  void edPortExit();
  void ComboBox1Change(int index);
  void SetTimer1(bool enabled);
  void Timer1Timer();
  void ConnectViewer();
  void DisconnectViewer();
  void TelarionEventsOnTelarionClose();
  void ApplicationError(const std::string& what);
  void ApplicationMinimize();
  void rxTrayClick();
  void Exit1Click();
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
  void FillAddressChoices();
  void ReportLanguageFailure(const std::string& what);

  boost::asio::io_context& io_;
  std::unique_ptr<IViewerLink> link_;
  std::unique_ptr<TRIVAzezedede> webserver_;
  struct Timer;
  std::unique_ptr<Timer> timer1_;
  bool timer1Enabled_ = false;
  bool terminated_ = false;
  bool destroyed_ = false;
  std::string generatedPassword_;
};

}  // namespace portico
