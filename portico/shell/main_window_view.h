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

class MainWindowModel;

class MainWindowView : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindowView(MainWindowModel& model);
  ~MainWindowView() override;

  // Brings every control in line with the model.
  void Refresh();
  // Shows the window at start unless "Start Minimized" is set (or no tray could take it).
  void ShowAtStart();

  QLabel* portLabel = nullptr;
  QLineEdit* PortText = nullptr;
  QComboBox* addressBox = nullptr;
  QCheckBox* ActiveChecked = nullptr;
  QCheckBox* ConnectOnStart = nullptr;
  QCheckBox* StartMinimized = nullptr;
  QLabel* LabelRoot = nullptr;
  QLineEdit* RootText = nullptr;
  QSystemTrayIcon* trayIcon = nullptr;  // null when the desktop has no tray
  QMenu* trayMenu = nullptr;
  QAction* showAction = nullptr;
  QAction* activeAction = nullptr;
  QAction* exitAction = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowAndRaise();
  MainWindowModel& model_;
  bool refreshing_ = false;
};

// Runs the program with its window: creates the application and the view, runs FormCreate,
// then Qt's loop with the io_context polled on the same thread; FormDestroy at the end.
// Returns the exit code.
int RunWithView(int& argc, char** argv, MainWindowModel& model, boost::asio::io_context& io,
                const std::function<void(MainWindowView&)>& ready = {});

}  // namespace portico
