// The main window model: activation, the viewer connection's states, the port and address
// boxes, settings round trips and their failures. Timers are real (1 s ticks).

#include "portico/shell/main_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>

#include "platform/ini_file.h"
#include "portico/http/accounts.h"
#include "portico/http/webserver.h"
#include "portico/shell/config_dir.h"
#include "shell_test_support.h"
#include "portico/viewer/viewer_session.h"
#include "tests/support/fake_viewer.h"

namespace {
using namespace std::chrono_literals;
using shelltest::ReadText;
using shelltest::TempFolder;
using shelltest::WriteText;
namespace fs = std::filesystem;

// Stands in for the link to the viewer: tests set running and failConnect to play its states.
// connects counts the attaches that succeeded, since a refused one throws first.
struct FakeLink : portico::IViewerLink {
  testsupport::FakeViewer viewer;
  bool running = false;
  bool failConnect = false;
  int connects = 0;
  std::function<void()> onClose;

  bool ViewerIsRunning() override { return running; }
  viewer::ITelarion& Connect(std::function<void()> close) override {
    if (failConnect) throw viewer::ViewerError("refused");
    ++connects;
    onClose = std::move(close);
    return viewer;
  }
  void Disconnect() override { onClose = nullptr; }
  void CloseViewer() {  // the viewer quits
    running = false;
    // The callback is moved out before it runs, because it may lead to Disconnect, which clears
    // onClose and would destroy a function still being executed. After a Disconnect there is no
    // callback left to call, hence the test for an empty one.
    auto close = std::move(onClose);
    if (close) close();
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp.path() / "Web");
    fs::create_directories(tmp.path() / "Language");
    fs::copy_file(fs::path(TELARION_SOURCE_DIR) / "language" / "rc_english.lng",
                  tmp.path() / "Language" / "rc_english.lng");
    portico::StartupValues v;
    v.ProgramDir = tmp.dir();
    v.ProgramName = "portico";
    portico::SetStartup(v);
  }
  void TearDown() override {
    // The model goes first, so that it is destroyed while the startup values it was created with
    // are still set.
    form.reset();
    portico::SetStartup({});
  }

  // Writes the settings file and creates the window as the program does.
  portico::MainWindowModel& Create(const std::string& settings = "") {
    // The extra settings follow the [General] lines directly, so keys without a section of their
    // own land there; a test that needs another section opens it in the same text. Port 0 lets the
    // system pick a free port.
    WriteText(tmp.path() / "portico.ini",
              "[General]\nPort=0\nRoot=" + tmp.dir() + "Web\n" + settings);
    auto fake = std::make_unique<FakeLink>();
    // The raw pointer is taken before ownership moves to the model; it is valid until form is
    // reset or replaced.
    link = fake.get();
    form = std::make_unique<portico::MainWindowModel>(io, std::move(fake));
    // The callbacks have to be in place before FormCreate, which can already activate the server
    // when ConnectOnStart is set.
    form->OnProblem = [this](const std::string& p) { problems.push_back(p); };
    form->LoadChannels = [this](viewer::ITelarion&) { ++channelLoads; };
    form->ClearChannels = [this] { ++channelClears; };
    form->FormCreate();
    return *form;
  }
  void RunFor(std::chrono::milliseconds d) {
    // An io_context that ran out of work stays stopped, and run_for would then return at once
    // without running a timer, so restart comes first.
    io.restart();
    io.run_for(d);
  }
  std::string Saved(const char* section, const char* key) {
    // Reads the file anew from disk, so it shows what was really saved; the default text tells an
    // absent key from an empty one.
    return platform::IniFile(tmp.path() / "portico.ini").ReadString(section, key, "<missing>");
  }

  TempFolder tmp;
  boost::asio::io_context io;
  std::unique_ptr<portico::MainWindowModel> form;
  FakeLink* link = nullptr;
  std::vector<std::string> problems;
  int channelLoads = 0, channelClears = 0;
};

TEST_F(MainWindowTest, ActivationListensSavesAndRunsTheTimer) {
  auto& f = Create("UseFav=1\n[Users]\nPassword=plain\n");
  EXPECT_FALSE(f.ActiveChecked);
  EXPECT_EQ(f.Caption, portico::MainWindowModel::kCaptionInactive);
  EXPECT_EQ(f.RootText, tmp.dir() + "Web");
  EXPECT_EQ(f.AddressChoices[0], "0.0.0.0");
  // The preselected address is the loopback one, not the first choice.
  EXPECT_EQ(f.AddressText(), "127.0.0.1");

  f.SetActive(true);
  EXPECT_TRUE(f.ActiveChecked && f.Listening() && f.ConnectionTimerEnabled() && f.ActiveMenuChecked);
  EXPECT_FALSE(f.EditsEnabled);
  EXPECT_EQ(f.Caption, portico::MainWindowModel::kCaptionActive);
  EXPECT_EQ(f.TrayHint, f.Caption);
  // Activation saves: the plain password leaves the file and the field as a hash.
  EXPECT_TRUE(portico::IsHashedPassword(Saved("Users", "Password")));
  EXPECT_TRUE(portico::PasswordMatchesStored(f.Webserver().settings.Password, "plain"));
  EXPECT_EQ(Saved("General", "UseFav"), "1");

  f.SetActive(false);
  EXPECT_FALSE(f.Listening() || f.ConnectionTimerEnabled() || f.ActiveMenuChecked);
  EXPECT_TRUE(f.EditsEnabled);
  EXPECT_EQ(f.Caption, portico::MainWindowModel::kCaptionInactive);
}

TEST_F(MainWindowTest, ActivationIsRefusedWithoutWebRootOrPort) {
  auto& f = Create();
  f.RootText = tmp.dir() + "nowhere";
  f.SetActive(true);
  EXPECT_FALSE(f.ActiveChecked || f.Listening() || f.ConnectionTimerEnabled());
  EXPECT_EQ(f.Caption, portico::MainWindowModel::kCaptionInactive);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("nowhere"), std::string::npos);

  // A port that another socket holds.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, so bind takes a free port; getsockname reads back which one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  // The web root is put right again, so that the held port is the one reason left for a refusal.
  f.RootText = tmp.dir() + "Web";
  f.PortEdited(std::to_string(ntohs(a.sin_port)));
  f.SetActive(true);
  ::close(holder);
  EXPECT_FALSE(f.ActiveChecked || f.Listening() || f.ConnectionTimerEnabled());
  EXPECT_TRUE(f.EditsEnabled);
  EXPECT_EQ(f.Caption, portico::MainWindowModel::kCaptionInactive);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[1].find(std::to_string(ntohs(a.sin_port))), std::string::npos);
}

TEST_F(MainWindowTest, ViewerConnectsClosesReconnectsAndDisconnects) {
  auto& f = Create();
  link->viewer.setup[{"General", "EPGBefore"}] = "7";
  link->viewer.setup[{"General", "EPGAfter"}] = "soon";  // not a number: keeps 3
  f.SetActive(true);
  // The timer ticks once a second, so 1.3 s covers one tick with time to spare.
  RunFor(1300ms);
  EXPECT_FALSE(f.ViewerConnected());  // not running: stays waiting
  EXPECT_TRUE(f.ConnectionTimerEnabled());

  link->running = true;
  RunFor(1300ms);
  ASSERT_TRUE(f.ViewerConnected());
  EXPECT_FALSE(f.ConnectionTimerEnabled());
  EXPECT_EQ(f.Webserver().settings.EPGBefore, 7);
  EXPECT_EQ(f.Webserver().settings.EPGAfter, 3);
  EXPECT_EQ(channelLoads, 1);

  link->CloseViewer();
  EXPECT_FALSE(f.ViewerConnected());
  EXPECT_TRUE(f.ConnectionTimerEnabled());
  EXPECT_EQ(channelClears, 0);  // the lists stay until the next connection
  link->running = true;
  RunFor(1300ms);
  EXPECT_TRUE(f.ViewerConnected());
  EXPECT_EQ(link->connects, 2);

  f.SetActive(false);
  EXPECT_FALSE(f.ViewerConnected());
  EXPECT_FALSE(f.ConnectionTimerEnabled());
  // Unlike a viewer that closes, a deactivation empties the channel lists.
  EXPECT_EQ(channelClears, 1);
}

TEST_F(MainWindowTest, FailedAttachKeepsTryingWhileActive) {
  auto& f = Create();
  link->running = true;
  link->failConnect = true;  // registered, but not answering yet
  f.SetActive(true);
  // The failed attach must leave the timer running, or the second attempt below would not happen.
  RunFor(1300ms);
  EXPECT_FALSE(f.ViewerConnected());
  EXPECT_TRUE(f.ConnectionTimerEnabled());
  link->failConnect = false;
  RunFor(1300ms);
  EXPECT_TRUE(f.ViewerConnected());
}

TEST_F(MainWindowTest, ViewerThatAnswersAgainIsBackWithoutHelp) {
  auto& f = Create();
  link->running = true;
  f.SetActive(true);
  RunFor(1300ms);
  ASSERT_TRUE(f.ViewerConnected());
  // Not answering (a call timed out): counted as gone, and left alone while it stays so.
  viewer::ViewerSession::SetAnswering(false);
  EXPECT_FALSE(f.ViewerConnected());
  RunFor(700ms);
  // No second attach is tried while the viewer does not answer; once it does, the first connection
  // counts again at once, before any timer has run.
  EXPECT_EQ(link->connects, 1);
  viewer::ViewerSession::SetAnswering(true);
  EXPECT_TRUE(f.ViewerConnected());
  // Marked disconnected by a failed call while it still answers: attached again within a
  // second, with no one opening the noservice page.
  viewer::ViewerSession::SetConnected(false);
  RunFor(700ms);
  EXPECT_TRUE(f.ViewerConnected());
  EXPECT_EQ(link->connects, 2);
  EXPECT_EQ(channelLoads, 2);
}

TEST_F(MainWindowTest, ErrorsReachingTheTopMarkTheViewerDisconnected) {
  auto& f = Create();
  link->running = true;
  // Called directly: one tick attaches without an active server or a wait on the timer.
  f.OnConnectionTick();
  ASSERT_TRUE(f.ViewerConnected());
  // Guarded has to keep the exception in; if it got out, the test would fail here.
  f.Guarded([] { throw std::runtime_error("boom"); });
  EXPECT_FALSE(f.ViewerConnected());
}

TEST_F(MainWindowTest, SaveWhileConnectedWritesTheMarginsToTheViewer) {
  auto& f = Create();
  link->running = true;
  f.OnConnectionTick();
  f.Webserver().settings.EPGBefore = 11;
  f.SaveSettings();
  EXPECT_EQ((link->viewer.setup[{"General", "EPGBefore"}]), "11");
  EXPECT_EQ((link->viewer.setup[{"General", "EPGAfter"}]), "3");
  EXPECT_EQ(link->viewer.saveSetupCalls, 1);
  // While connected, the margins go to the viewer's setup and stay out of the settings file.
  EXPECT_EQ(Saved("General", "EPGBefore"), "<missing>");
}

TEST_F(MainWindowTest, PortAndAddressBoxes) {
  auto& f = Create("IP=10.99.99.99\n");
  EXPECT_FALSE(f.PortKeyAccepted('a'));
  EXPECT_TRUE(f.PortKeyAccepted('7'));
  EXPECT_TRUE(f.PortKeyAccepted('\b'));
  // Characters other than digits are dropped, so 8, 0, 8 and 0 remain.
  f.PortEdited("8a0x8 0");
  EXPECT_EQ(f.PortText, "8080");
  // An empty box is allowed while typing; 80 comes in when the edit is finished.
  f.PortEdited("");
  f.PortEditFinished();
  EXPECT_EQ(f.PortText, "80");

  // An address that is none of the choices: nothing selected, and the next activation keeps
  // the empty text.
  EXPECT_EQ(f.AddressIndex, -1);
  // Back to 0, so that the activation does not ask for port 80.
  f.PortEdited("0");
  f.SetActive(true);
  EXPECT_EQ(Saved("General", "IP"), "");
  f.SetActive(false);
  f.AddressChosen(1);
  EXPECT_EQ(f.Webserver().settings.IP, "127.0.0.1");
}

TEST_F(MainWindowTest, ConnectOnStartActivatesAndClickSaves) {
  auto& f = Create("ConnectOnStart=1\nStartMinimized=1\n");
  EXPECT_TRUE(f.ActiveChecked && f.Listening());
  EXPECT_TRUE(f.StartMinimized);
  f.ConnectOnStartClicked(false);
  EXPECT_EQ(Saved("General", "ConnectOnStart"), "0");
}

TEST_F(MainWindowTest, WindowPositionComesBackFromThePerUserFolder) {
  shelltest::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.dir() + "user");
  portico::StartupValues v = portico::Startup();
  // Mode 1 moves the settings to the per-user folder, where the first Create seeds them from the
  // program folder's file.
  v.UserMode = 1;
  v.UserModeRoot = "Portico/";
  portico::SetStartup(v);
  auto& f = Create();
  f.Top = 123;
  f.Left = 45;
  f.FormDestroy();
  EXPECT_NE(ReadText(tmp.path() / "user" / "Portico" / "portico.ini").find("Top=123"), std::string::npos);
  // The first model is gone before the second is built, so the position can come from the file
  // alone.
  form.reset();
  auto& again = Create();  // the program folder's file is rewritten, the copy is what counts
  EXPECT_EQ(again.Top, 123);
  EXPECT_EQ(again.Left, 45);
}

TEST_F(MainWindowTest, UnwritableSettingsStopTheActivationAndNameTheFile) {
  auto& f = Create();
  fs::remove(tmp.path() / "portico.ini");
  fs::create_directories(tmp.path() / "portico.ini");  // nothing can replace a folder
  f.SetActive(true);
  EXPECT_FALSE(f.ActiveChecked || f.Listening());
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems.back().find("portico.ini"), std::string::npos) << problems.back();
  // SetActive reports the failed save through OnProblem and stays inactive, whereas a direct
  // SaveSettings lets the exception through to its caller.
  EXPECT_THROW(f.SaveSettings(), std::exception);
}

TEST_F(MainWindowTest, MissingLanguageFileEndsTheProgram) {
  fs::remove_all(tmp.path() / "Language");
  bool terminated = false;
  // ConnectOnStart is set so that the check for not listening means something: without the
  // language file, start-up has to end before the activation.
  WriteText(tmp.path() / "portico.ini", "[General]\nConnectOnStart=1\nRoot=" + tmp.dir() + "Web\n");
  // Built without Create, because OnTerminate has to be set before FormCreate runs.
  form = std::make_unique<portico::MainWindowModel>(io, std::make_unique<FakeLink>());
  form->OnTerminate = [&] { terminated = true; };
  form->OnProblem = [this](const std::string& p) { problems.push_back(p); };
  form->FormCreate();
  EXPECT_TRUE(terminated && form->Terminated());
  EXPECT_FALSE(form->Listening());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("Language"), std::string::npos);
}

}  // namespace
