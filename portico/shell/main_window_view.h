#pragma once
// The Qt view of the main window: the controls, tray icon and pop-up menu, mirroring the
// model's state and forwarding the user's actions to its handlers. The Qt event loop and the
// asio io_context share the core thread.

#include <QWidget>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;

namespace boost::asio {
class io_context;
}

namespace portico {

class TfmPorticoMain;

class TMainWindowView : public QWidget {
  Q_OBJECT

 public:
  explicit TMainWindowView(TfmPorticoMain& model);
  ~TMainWindowView() override;

  // Brings every control in line with the model.
  void Refresh();
  // Shows the window at start unless "Start Minimized" is set (or no tray could take it).
  void ShowAtStart();

  QLabel* Label1 = nullptr;
  QLineEdit* edPort = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QCheckBox* cbActive = nullptr;
  QCheckBox* cbStartconnect = nullptr;
  QCheckBox* cbMinimized = nullptr;
  QLabel* LabelRoot = nullptr;
  QLineEdit* edRoot = nullptr;
  QSystemTrayIcon* rxTray = nullptr;  // null when the desktop has no tray
  QMenu* PopupMenu1 = nullptr;
  QAction* Show1 = nullptr;
  QAction* Active1 = nullptr;
  QAction* Exit1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowAndRaise();
  TfmPorticoMain& model_;
  bool refreshing_ = false;
};

// Runs the program with its window: creates the application and the view, runs FormCreate,
// then Qt's loop with the io_context polled on the same thread; FormDestroy at the end.
// Returns the exit code.
int RunWithView(int& argc, char** argv, TfmPorticoMain& model, boost::asio::io_context& io,
                const std::function<void(TMainWindowView&)>& ready = {});

}  // namespace portico
