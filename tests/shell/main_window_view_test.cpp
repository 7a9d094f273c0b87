// The Qt view under the offscreen platform: its controls, captions and menu, that it follows
// the model, that typing into the port box keeps digits only, and a screenshot for a look.

#include "portico/shell/main_window_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <boost/asio/io_context.hpp>

#include "portico/http/webserver.h"
#include "portico/shell/config_dir.h"
#include "portico/shell/main_window.h"
#include "shell_test_support.h"

namespace {
namespace fs = std::filesystem;

// A viewer that is never there, so the model stays unconnected and the tests see just the view and
// the server.
struct NoViewer : portico::IViewerLink {
  bool ViewerIsRunning() override { return false; }
  viewer::ITelarion& Connect(std::function<void()>) override { throw viewer::ViewerError("none"); }
  void Disconnect() override {}
};

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp.path() / "Web");
    fs::create_directories(tmp.path() / "Language");
    fs::copy_file(fs::path(TELARION_SOURCE_DIR) / "language" / "rc_english.lng",
                  tmp.path() / "Language" / "rc_english.lng");
    // Port 0 makes the tests independent of the ports in use, and the box then shows "0".
    shelltest::WriteText(tmp.path() / "portico.ini", "[General]\nPort=0\nRoot=" + tmp.dir() + "Web\n");
    portico::StartupValues v;
    v.ProgramDir = tmp.dir();
    v.ProgramName = "portico";
    portico::SetStartup(v);
    model = std::make_unique<portico::MainWindowModel>(io, std::make_unique<NoViewer>());
    // The view is attached before FormCreate, so what FormCreate loads from the settings file has
    // to reach the controls through the model.
    view = std::make_unique<portico::MainWindowView>(*model);
    model->FormCreate();
  }
  void TearDown() override {
    // The view was built on the model, so it has to go first; the member order below gives the
    // same sequence.
    view.reset();
    model.reset();
    portico::SetStartup({});
  }

  shelltest::TempFolder tmp;
  boost::asio::io_context io;
  std::unique_ptr<portico::MainWindowModel> model;
  std::unique_ptr<portico::MainWindowView> view;
};

TEST_F(ViewTest, ControlsCaptionsAndMenu) {
  // Size and positions are compared in exact pixels, so a change of layout has to be made here
  // too.
  EXPECT_EQ(view->size(), QSize(281, 108));
  EXPECT_EQ(view->windowTitle(), "Telarion HTTP Server (inactive)");
  EXPECT_EQ(view->portLabel->text(), "Port:");
  EXPECT_EQ(view->PortText->text(), "0");
  EXPECT_EQ(view->ActiveChecked->text(), "&Activate");
  EXPECT_EQ(view->ConnectOnStart->text(), "Connect on start");
  EXPECT_EQ(view->StartMinimized->text(), "Start Minimized");
  EXPECT_EQ(view->LabelRoot->text(), "Root");
  EXPECT_EQ(view->RootText->text().toStdString(), tmp.dir() + "Web");
  EXPECT_EQ(view->PortText->geometry(), QRect(32, 8, 41, 21));
  EXPECT_EQ(view->RootText->geometry(), QRect(5, 80, 272, 21));
  EXPECT_EQ(view->addressBox->currentText(), "127.0.0.1");
  QStringList menu;
  // Separators are written as a dash, to keep their places in the comparison whatever text they
  // carry.
  for (QAction* a : view->trayMenu->actions()) menu << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(menu, (QStringList{"Show", "-", "Active", "-", "Exit"}));
}

TEST_F(ViewTest, ActivationFromTheCheckBoxAndTheMenuFollowsTheModel) {
  view->show();
  QTest::mouseClick(view->ActiveChecked, Qt::LeftButton);
  EXPECT_TRUE(model->Listening());
  EXPECT_EQ(view->windowTitle(), "Telarion HTTP Server (active)");
  EXPECT_FALSE(view->PortText->isEnabled() || view->RootText->isEnabled() || view->addressBox->isEnabled());
  EXPECT_TRUE(view->activeAction->isChecked());

  // The action is checked by now, so triggering it unchecks it and stops the server, and the box
  // follows the model.
  view->activeAction->trigger();
  EXPECT_FALSE(model->Listening());
  EXPECT_FALSE(view->ActiveChecked->isChecked());
  EXPECT_TRUE(view->PortText->isEnabled());

  // A web root that does not exist: the box clears itself again.
  view->RootText->setText("");
  // Typed rather than set: QLineEdit sends textEdited for key presses but not for setText.
  QTest::keyClicks(view->RootText, (tmp.dir() + "gone").c_str());
  QTest::mouseClick(view->ActiveChecked, Qt::LeftButton);
  EXPECT_FALSE(view->ActiveChecked->isChecked());
  EXPECT_FALSE(model->Listening());
}

TEST_F(ViewTest, PortBoxKeepsDigitsAndFallsBackTo80) {
  view->show();
  view->PortText->setFocus();
  view->PortText->selectAll();
  // The first key replaces the selected "0"; a and b are dropped, which leaves 8, 0, 8.
  QTest::keyClicks(view->PortText, "8a0b8");
  EXPECT_EQ(view->PortText->text(), "808");
  EXPECT_EQ(model->PortText, "808");
  view->PortText->selectAll();
  QTest::keyClick(view->PortText, Qt::Key_Backspace);
  // The signal is sent by hand, since the box neither loses the focus nor gets an Enter here.
  emit view->PortText->editingFinished();
  EXPECT_EQ(view->PortText->text(), "80");
}

TEST_F(ViewTest, Screenshot) {
  view->show();
  QPixmap shot = view->grab();
  EXPECT_EQ(shot.size(), QSize(281, 108));
  const std::string file = std::string(TELARION_BINARY_DIR) + "/shell_main_window.png";
  EXPECT_TRUE(shot.save(QString::fromStdString(file)));
  // Something was drawn: not a single flat colour.
  QImage image = shot.toImage();
  // Every third pixel in both directions is enough: 94 by 36 samples for 281 by 108.
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 3u);
}

}  // namespace

// The application lives on main's stack, so that it ends before the process's exit handlers.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Widgets need an application object, and Qt picks its platform while that is built, so the
  // variable is set before.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
