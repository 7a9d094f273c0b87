/*
 * Shows the model as a small Qt window with a tray icon and runs Qt and asio together on one
 * thread. A user's action calls a handler of the model, mostly under Guarded; the model then calls
 * OnChanged, and Refresh copies its state back into the controls. The model is the authority, so a
 * refused change disappears from the window by itself. The view hooks itself into the model when
 * built and unhooks when destroyed, and so must not outlive it.
 */
#include "portico/shell/main_window_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <boost/asio/io_context.hpp>

#include "portico/shell/main_window.h"

namespace portico {
namespace {

// Painted in code, so no image file is needed. A QPixmap requires a running QApplication, so this
// cannot be called before one exists.
QIcon ProgramIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(2, 4, 28, 22, 4, 4);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(16);
  p.setFont(f);
  p.drawText(QRect(2, 4, 28, 22), Qt::AlignCenter, "T");
  return QIcon(pixmap);
}

}  // namespace

// The controls are children of the window, and Qt deletes them with it. The signals connected
// below are those of user actions, so the values Refresh sets do not come back as new input.
MainWindowView::MainWindowView(MainWindowModel& model) : QWidget(nullptr, Qt::Window), model_(model) {
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(281, 108);
  setWindowIcon(ProgramIcon());

  portLabel = new QLabel("Port:", this);
  portLabel->setGeometry(2, 10, 28, 13);
  PortText = new QLineEdit(this);
  PortText->setGeometry(32, 8, 41, 21);
  addressBox = new QComboBox(this);
  addressBox->setGeometry(120, 8, 145, 21);
  ActiveChecked = new QCheckBox("&Activate", this);
  ActiveChecked->setGeometry(32, 32, 80, 17);
  ConnectOnStart = new QCheckBox("Connect on start", this);
  ConnectOnStart->setGeometry(120, 32, 150, 17);
  StartMinimized = new QCheckBox("Start Minimized", this);
  StartMinimized->setGeometry(120, 51, 150, 17);
  LabelRoot = new QLabel("Root", this);
  LabelRoot->setGeometry(3, 61, 30, 13);
  RootText = new QLineEdit(this);
  RootText->setGeometry(5, 80, 272, 21);

  trayMenu = new QMenu(this);
  showAction = trayMenu->addAction("Show");
  trayMenu->addSeparator();
  activeAction = trayMenu->addAction("Active");
  activeAction->setCheckable(true);
  trayMenu->addSeparator();
  exitAction = trayMenu->addAction("Exit");

  // Without a system tray no icon is made, which is why other methods test trayIcon before they
  // hide the window or set the hint.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayIcon = new QSystemTrayIcon(ProgramIcon(), this);
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        model_.Guarded([this] { model_.TrayIconClicked(); });
    });
    trayIcon->show();
  }

  // Typed and pasted text alike: the model keeps the digits only.
  connect(PortText, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.Guarded([&] { model_.PortEdited(text.toStdString()); });
  });
  connect(PortText, &QLineEdit::editingFinished, this, [this] { model_.Guarded([this] { model_.PortEditFinished(); }); });
  // Stored as typed; ToggleActivation trims and checks it on activation.
  connect(RootText, &QLineEdit::textEdited, this, [this](const QString& text) { model_.RootText = text.toStdString(); });
  connect(addressBox, &QComboBox::activated, this,
          [this](int index) { model_.Guarded([&] { model_.AddressChosen(index); }); });
  // Qt has ticked the box before this runs. If the activation fails, Refresh clears it again.
  connect(ActiveChecked, &QCheckBox::clicked, this,
          [this](bool checked) { model_.Guarded([&] { model_.SetActive(checked); }); });
  connect(ConnectOnStart, &QCheckBox::clicked, this,
          [this](bool checked) { model_.Guarded([&] { model_.ConnectOnStartClicked(checked); }); });
  // Only remembered here; the next SaveSettings writes it.
  connect(StartMinimized, &QCheckBox::clicked, this, [this](bool checked) { model_.StartMinimized = checked; });
  connect(showAction, &QAction::triggered, this, [this] { model_.Guarded([this] { model_.TrayIconClicked(); }); });
  connect(activeAction, &QAction::triggered, this, [this] { model_.Guarded([this] { model_.ActiveMenuClicked(); }); });
  // Goes through closeEvent, so Exit and the window's close button take the same path.
  connect(exitAction, &QAction::triggered, this, [this] { close(); });

  model_.OnChanged = [this] { Refresh(); };
  model_.OnShowWindow = [this] { ShowAndRaise(); };
  // Shows the state the model had before the view was hooked in.
  Refresh();
}

// The model lives on and may still report changes, which must not reach a destroyed window.
MainWindowView::~MainWindowView() {
  model_.OnChanged = nullptr;
  model_.OnShowWindow = nullptr;
}

void MainWindowView::Refresh() {
  // Guards against a nested call while the controls are being set.
  if (refreshing_) return;
  refreshing_ = true;
  setWindowTitle(QString::fromStdString(model_.Caption));
  const QString port = QString::fromStdString(model_.PortText);
  // setText moves the cursor to the end, so it is called only on a difference. After typing "8a"
  // the model holds "8" and the field is corrected; after "80" both agree and the cursor stays.
  if (PortText->text() != port) PortText->setText(port);
  const QString root = QString::fromStdString(model_.RootText);
  if (RootText->text() != root) RootText->setText(root);
  QStringList items;
  for (const std::string& item : model_.AddressChoices) items << QString::fromStdString(item);
  QStringList current;
  for (int i = 0; i < addressBox->count(); ++i) current << addressBox->itemText(i);
  if (current != items) {
    addressBox->clear();
    addressBox->addItems(items);
  }
  // Must follow the rebuilding of the list, which resets the selection. An index of -1 shows none.
  addressBox->setCurrentIndex(model_.AddressIndex);
  ActiveChecked->setChecked(model_.ActiveChecked);
  ConnectOnStart->setChecked(model_.ConnectOnStart);
  StartMinimized->setChecked(model_.StartMinimized);
  PortText->setEnabled(model_.EditsEnabled);
  RootText->setEnabled(model_.EditsEnabled);
  addressBox->setEnabled(model_.EditsEnabled);
  activeAction->setChecked(model_.ActiveMenuChecked);
  if (trayIcon) trayIcon->setToolTip(QString::fromStdString(model_.TrayHint.substr(0, 62)));
  refreshing_ = false;
}

// When starting minimized with a tray, nothing is shown and the icon alone gives access.
void MainWindowView::ShowAtStart() {
  move(model_.Left, model_.Top);
  if (!model_.StartMinimized) {
    show();
    model_.Visible = true;
  } else if (!trayIcon) {
    showMinimized();  // without a tray a hidden window could never be reached
  }
}

void MainWindowView::ShowAndRaise() {
  showNormal();
  raise();
  activateWindow();
}

// Deactivates before the loop ends. The explicit quit is needed because closing the last window
// does not end this application.
void MainWindowView::closeEvent(QCloseEvent* event) {
  model_.Guarded([this] { model_.FormCloseQuery(); });
  model_.Top = y();
  model_.Left = x();
  event->accept();
  QApplication::quit();
}

void MainWindowView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && trayIcon) {
    model_.ApplicationMinimize();
    // Hiding waits for the next turn of the loop, so that the change of state is handled first.
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

int RunWithView(int& argc, char** argv, MainWindowModel& model, boost::asio::io_context& io,
                const std::function<void(MainWindowView&)>& ready) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // hidden to the tray is not closed
  MainWindowView view(model);
  // The zero timer lets the handler that asked for the end return first. A quit before exec() has
  // no effect, so a failure in FormCreate is caught by the Terminated test below.
  model.OnTerminate = [] { QTimer::singleShot(0, qApp, [] { QApplication::quit(); }); };
  // Requests, timers and the window share the core thread: Qt's loop polls asio.
  QTimer pump;
  QObject::connect(&pump, &QTimer::timeout, [&io] {
    // When poll() runs out of work it leaves the io_context stopped, and later polls would do
    // nothing without a restart. poll() runs what is ready and does not wait, so the window stays
    // responsive.
    io.restart();
    io.poll();
  });
  pump.start(5);
  model.Guarded([&] { model.FormCreate(); });
  if (model.Terminated()) {
    model.FormDestroy();
    return 1;
  }
  view.ShowAtStart();
  if (ready) ready(view);
  int code = app.exec();
  // Read while the window still exists and before FormDestroy, which writes the position to the
  // file.
  model.Top = view.y();
  model.Left = view.x();
  model.FormDestroy();
  return code;
}

}  // namespace portico
