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

TMainWindowView::TMainWindowView(TfmPorticoMain& model) : QWidget(nullptr, Qt::Window), model_(model) {
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(281, 108);
  setWindowIcon(ProgramIcon());

  Label1 = new QLabel("Port:", this);
  Label1->setGeometry(2, 10, 28, 13);
  edPort = new QLineEdit(this);
  edPort->setGeometry(32, 8, 41, 21);
  ComboBox1 = new QComboBox(this);
  ComboBox1->setGeometry(120, 8, 145, 21);
  cbActive = new QCheckBox("&Activate", this);
  cbActive->setGeometry(32, 32, 80, 17);
  cbStartconnect = new QCheckBox("Connect on start", this);
  cbStartconnect->setGeometry(120, 32, 150, 17);
  cbMinimized = new QCheckBox("Start Minimized", this);
  cbMinimized->setGeometry(120, 51, 150, 17);
  LabelRoot = new QLabel("Root", this);
  LabelRoot->setGeometry(3, 61, 30, 13);
  edRoot = new QLineEdit(this);
  edRoot->setGeometry(5, 80, 272, 21);

  PopupMenu1 = new QMenu(this);
  Show1 = PopupMenu1->addAction("Show");
  PopupMenu1->addSeparator();
  Active1 = PopupMenu1->addAction("Active");
  Active1->setCheckable(true);
  PopupMenu1->addSeparator();
  Exit1 = PopupMenu1->addAction("Exit");

  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    rxTray = new QSystemTrayIcon(ProgramIcon(), this);
    rxTray->setContextMenu(PopupMenu1);
    connect(rxTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        model_.Guarded([this] { model_.rxTrayClick(); });
    });
    rxTray->show();
  }

  // Typed and pasted text alike: the model keeps the digits only.
  connect(edPort, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.Guarded([&] { model_.edPortChange(text.toStdString()); });
  });
  connect(edPort, &QLineEdit::editingFinished, this, [this] { model_.Guarded([this] { model_.edPortExit(); }); });
  connect(edRoot, &QLineEdit::textEdited, this, [this](const QString& text) { model_.edRoot = text.toStdString(); });
  connect(ComboBox1, &QComboBox::activated, this,
          [this](int index) { model_.Guarded([&] { model_.ComboBox1Change(index); }); });
  connect(cbActive, &QCheckBox::clicked, this,
          [this](bool checked) { model_.Guarded([&] { model_.SetActive(checked); }); });
  connect(cbStartconnect, &QCheckBox::clicked, this,
          [this](bool checked) { model_.Guarded([&] { model_.cbStartconnectClick(checked); }); });
  connect(cbMinimized, &QCheckBox::clicked, this, [this](bool checked) { model_.cbMinimized = checked; });
  connect(Show1, &QAction::triggered, this, [this] { model_.Guarded([this] { model_.rxTrayClick(); }); });
  connect(Active1, &QAction::triggered, this, [this] { model_.Guarded([this] { model_.Active1Click(); }); });
  connect(Exit1, &QAction::triggered, this, [this] { close(); });

  model_.OnChanged = [this] { Refresh(); };
  model_.OnShowWindow = [this] { ShowAndRaise(); };
  Refresh();
}

TMainWindowView::~TMainWindowView() {
  model_.OnChanged = nullptr;
  model_.OnShowWindow = nullptr;
}

void TMainWindowView::Refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  setWindowTitle(QString::fromStdString(model_.Caption));
  const QString port = QString::fromStdString(model_.edPort);
  if (edPort->text() != port) edPort->setText(port);
  const QString root = QString::fromStdString(model_.edRoot);
  if (edRoot->text() != root) edRoot->setText(root);
  QStringList items;
  for (const std::string& item : model_.ComboBox1Items) items << QString::fromStdString(item);
  QStringList current;
  for (int i = 0; i < ComboBox1->count(); ++i) current << ComboBox1->itemText(i);
  if (current != items) {
    ComboBox1->clear();
    ComboBox1->addItems(items);
  }
  ComboBox1->setCurrentIndex(model_.ComboBox1ItemIndex);
  cbActive->setChecked(model_.cbActive);
  cbStartconnect->setChecked(model_.cbStartconnect);
  cbMinimized->setChecked(model_.cbMinimized);
  edPort->setEnabled(model_.EditsEnabled);
  edRoot->setEnabled(model_.EditsEnabled);
  ComboBox1->setEnabled(model_.EditsEnabled);
  Active1->setChecked(model_.Active1Checked);
  if (rxTray) rxTray->setToolTip(QString::fromStdString(model_.TrayHint.substr(0, 62)));
  refreshing_ = false;
}

void TMainWindowView::ShowAtStart() {
  move(model_.Left, model_.Top);
  if (!model_.cbMinimized) {
    show();
    model_.Visible = true;
  } else if (!rxTray) {
    showMinimized();  // without a tray a hidden window could never be reached
  }
}

void TMainWindowView::ShowAndRaise() {
  showNormal();
  raise();
  activateWindow();
}

void TMainWindowView::closeEvent(QCloseEvent* event) {
  model_.Guarded([this] { model_.FormCloseQuery(); });
  model_.Top = y();
  model_.Left = x();
  event->accept();
  QApplication::quit();
}

void TMainWindowView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && rxTray) {
    model_.ApplicationMinimize();
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

int RunWithView(int& argc, char** argv, TfmPorticoMain& model, boost::asio::io_context& io,
                const std::function<void(TMainWindowView&)>& ready) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // hidden to the tray is not closed
  TMainWindowView view(model);
  model.OnTerminate = [] { QTimer::singleShot(0, qApp, [] { QApplication::quit(); }); };
  // Requests, timers and the window share the core thread: Qt's loop polls asio.
  QTimer pump;
  QObject::connect(&pump, &QTimer::timeout, [&io] {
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
  model.Top = view.y();
  model.Left = view.x();
  model.FormDestroy();
  return code;
}

}  // namespace portico
