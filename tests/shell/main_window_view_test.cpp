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
    shelltest::WriteText(tmp.path() / "portico.ini", "[General]\nPort=0\nRoot=" + tmp.dir() + "Web\n");
    portico::StartupValues v;
    v.ProgramDir = tmp.dir();
    v.ProgramName = "portico";
    portico::SetStartup(v);
    model = std::make_unique<portico::TfmPorticoMain>(io, std::make_unique<NoViewer>());
    view = std::make_unique<portico::TMainWindowView>(*model);
    model->FormCreate();
  }
  void TearDown() override {
    view.reset();
    model.reset();
    portico::SetStartup({});
  }

  shelltest::TempFolder tmp;
  boost::asio::io_context io;
  std::unique_ptr<portico::TfmPorticoMain> model;
  std::unique_ptr<portico::TMainWindowView> view;
};

TEST_F(ViewTest, ControlsCaptionsAndMenu) {
  EXPECT_EQ(view->size(), QSize(281, 108));
  EXPECT_EQ(view->windowTitle(), "Telarion HTTP Server (inactive)");
  EXPECT_EQ(view->Label1->text(), "Port:");
  EXPECT_EQ(view->edPort->text(), "0");
  EXPECT_EQ(view->cbActive->text(), "&Activate");
  EXPECT_EQ(view->cbStartconnect->text(), "Connect on start");
  EXPECT_EQ(view->cbMinimized->text(), "Start Minimized");
  EXPECT_EQ(view->LabelRoot->text(), "Root");
  EXPECT_EQ(view->edRoot->text().toStdString(), tmp.dir() + "Web");
  EXPECT_EQ(view->edPort->geometry(), QRect(32, 8, 41, 21));
  EXPECT_EQ(view->edRoot->geometry(), QRect(5, 80, 272, 21));
  EXPECT_EQ(view->ComboBox1->currentText(), "127.0.0.1");
  QStringList menu;
  for (QAction* a : view->PopupMenu1->actions()) menu << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(menu, (QStringList{"Show", "-", "Active", "-", "Exit"}));
}

TEST_F(ViewTest, ActivationFromTheCheckBoxAndTheMenuFollowsTheModel) {
  view->show();
  QTest::mouseClick(view->cbActive, Qt::LeftButton);
  EXPECT_TRUE(model->Listening());
  EXPECT_EQ(view->windowTitle(), "Telarion HTTP Server (active)");
  EXPECT_FALSE(view->edPort->isEnabled() || view->edRoot->isEnabled() || view->ComboBox1->isEnabled());
  EXPECT_TRUE(view->Active1->isChecked());

  view->Active1->trigger();
  EXPECT_FALSE(model->Listening());
  EXPECT_FALSE(view->cbActive->isChecked());
  EXPECT_TRUE(view->edPort->isEnabled());

  // A web root that does not exist: the box clears itself again.
  view->edRoot->setText("");
  QTest::keyClicks(view->edRoot, (tmp.dir() + "gone").c_str());
  QTest::mouseClick(view->cbActive, Qt::LeftButton);
  EXPECT_FALSE(view->cbActive->isChecked());
  EXPECT_FALSE(model->Listening());
}

TEST_F(ViewTest, PortBoxKeepsDigitsAndFallsBackTo80) {
  view->show();
  view->edPort->setFocus();
  view->edPort->selectAll();
  QTest::keyClicks(view->edPort, "8a0b8");
  EXPECT_EQ(view->edPort->text(), "808");
  EXPECT_EQ(model->edPort, "808");
  view->edPort->selectAll();
  QTest::keyClick(view->edPort, Qt::Key_Backspace);
  emit view->edPort->editingFinished();
  EXPECT_EQ(view->edPort->text(), "80");
}

TEST_F(ViewTest, Screenshot) {
  view->show();
  QPixmap shot = view->grab();
  EXPECT_EQ(shot.size(), QSize(281, 108));
  const std::string file = std::string(TELARION_BINARY_DIR) + "/shell_main_window.png";
  EXPECT_TRUE(shot.save(QString::fromStdString(file)));
  // Something was drawn: not a single flat colour.
  QImage image = shot.toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 3u);
}

}  // namespace

// The application lives on main's stack, so that it ends before the process's exit handlers.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
