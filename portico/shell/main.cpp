// `portico`: the web interface to the viewer, with its main window or headless.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iostream>

#include "platform/viewer_presence.h"
#include "viewer-contract/class_id.h"
#include "portico/pages/noservice.h"
#include "portico/http/webserver.h"
#include "portico/pages/register_pages.h"
#include "portico/shell/command_line.h"
#include "portico/shell/config_dir.h"
#include "portico/shell/main_window.h"
#include "portico/shell/main_window_view.h"
#include "portico/shell/single_instance.h"
#include "portico/shell/telarion_link.h"
#include "portico/viewer/channel_list.h"

namespace {

// The kernel's link gives the real path however the program was started. Only if it cannot be read
// is argv0 made absolute against the current directory. The instance check and the startup values
// both build on this path.
std::string ProgramFile(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.string();
  return std::filesystem::absolute(argv0, ec).string();
}

void Problem(const std::string& line) { std::cerr << "portico: " << line << std::endl; }

// Only the first line counts. A file with Windows line ends leaves a '\r' after getline, so
// "secret\r\n" gives "secret". An empty first line is reported as a failure, so an empty password
// is never taken from a file.
bool ReadPasswordFile(const std::string& file, std::string& password) {
  std::ifstream in(file);
  if (!in || !std::getline(in, password)) return false;
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return !password.empty();
}

// The callbacks handed over here keep a reference to the model, so the model must outlive the
// pages that call them.
void InstallPages(portico::MainWindowModel& model, boost::asio::io_context& io) {
  model.LoadChannels = [](viewer::ITelarion& telarion) { viewer::LoadChannels(telarion); };
  model.ClearChannels = [] { viewer::ClearChannels(); };
  pages::RegisterAllPages(model.Webserver().pages);
  portico::NoserviceActions actions;
  actions.ViewerIsRunning = [] { return platform::ViewerIsRunning(viewer::kTelarionClassId); };
  actions.ViewerProgramFile = [] { return platform::ViewerProgramFile(viewer::kTelarionClassId); };
  actions.StartProgram = [](const std::string& file, const std::string& arguments) {
    platform::StartProgram(file, arguments);
  };
  actions.EnableConnectionTimer = [&model] { model.SetConnectionTimer(true); };
  // Guarded, so that an exception from the attempt to connect ends in ApplicationError and not in
  // the page that asked for it.
  actions.RunConnectionTick = [&model] { model.Guarded([&model] { model.OnConnectionTick(); }); };
  portico::InstallNoservice(model.Webserver().pages, io, std::move(actions));
}

// The port is asked of the server and not read from the settings. An empty address is printed as
// 0.0.0.0.
void PrintListening(portico::MainWindowModel& model) {
  const std::string ip = model.Webserver().settings.IP.empty() ? "0.0.0.0" : model.Webserver().settings.IP;
  std::cout << "portico: listening on " << (model.Webserver().settings.TLS ? "https://" : "http://") << ip << ":" << model.Webserver().BoundPort() << "/" << std::endl;
}

// The options that change settings act as if typed into the window before it activates.
bool ApplyOptions(portico::MainWindowModel& model, const portico::CommandLine& options) {
  if (options.port) model.PortEdited(*options.port);
  if (options.address) {
    auto& items = model.AddressChoices;
    // An address the machine did not report is appended, because AddressChosen takes an index.
    // With three choices and an unknown fourth address, insert returns its position and index 3 is
    // chosen. The iterator is replaced since the insertion may move the list.
    auto it = std::find(items.begin(), items.end(), *options.address);
    if (it == items.end()) it = items.insert(items.end(), *options.address);
    model.AddressChosen(static_cast<int>(it - items.begin()));
  }
  if (options.adminUser) model.Webserver().settings.User = *options.adminUser;
  if (options.adminPasswordFile) {
    std::string password;
    if (!ReadPasswordFile(*options.adminPasswordFile, password)) {
      Problem("cannot read a password from \"" + *options.adminPasswordFile + "\"");
      return false;
    }
    model.Webserver().settings.Password = password;  // hashed by the activation's save
  } else if (!model.GeneratedPassword().empty()) {
    // This is the moment to tell it: the settings are loaded, and the first save clears the
    // generated password.
    Problem("the settings hold no administrator password; this installation's password for user \"" +
            model.Webserver().settings.User + "\" is " + model.GeneratedPassword() +
            " (kept only as a hash from the first activation on)");
  }
  return true;
}

// Headless: the model without a view, until SIGINT or SIGTERM.
int RunHeadless(portico::MainWindowModel& model, boost::asio::io_context& io, const portico::CommandLine& options) {
  model.OnProblem = Problem;
  model.OnTerminate = [&io] { io.stop(); };
  bool optionsOk = true;
  // Must be set before FormCreate, which calls it between loading the settings and acting on
  // ConnectOnStart. Clearing that flag after a failed option keeps FormCreate from activating the
  // server.
  model.OnSettingsLoaded = [&] {
    optionsOk = ApplyOptions(model, options);
    if (!optionsOk) model.ConnectOnStart = false;
  };
  model.FormCreate();
  // Set when no language file could be loaded; FormCreate then stopped early and the options were
  // not applied.
  if (model.Terminated()) return 1;
  if (!optionsOk) return 2;

  // Does nothing if ConnectOnStart already activated the server in FormCreate.
  if (options.activate) model.SetActive(true);
  if (options.activate || model.ConnectOnStart) {
    // A failed activation clears ActiveChecked again, so the flag tells the outcome and not the
    // wish.
    if (!model.ActiveChecked) {
      model.FormDestroy();
      return 1;  // the reason is on standard error already
    }
    PrintListening(model);
  } else {
    Problem("the server is inactive (--activate or ConnectOnStart=1 starts it)");
  }

  // The pending wait also counts as work for the io_context, so run() does not return at once when
  // the server is inactive.
  boost::asio::signal_set stopSignals(io, SIGINT, SIGTERM);
  stopSignals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    // Guarded, so that a failure while deactivating cannot skip the teardown that follows.
    model.Guarded([&] { model.FormCloseQuery(); });
    model.FormDestroy();
    io.stop();
  });
  io.run();
  // Does nothing after a signal, which has torn the model down already. It matters when
  // OnTerminate stopped the loop.
  model.FormDestroy();
  return 0;
}

}  // namespace

// Exit codes: 0 for help, a normal end or a start left to the running instance, 1 for a failure at
// run time, 2 for options that cannot be used. The instance check comes before the display check,
// so a second start can be handed over even without a display.
int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  portico::CommandLine options = portico::ParseCommandLine(arguments);
  const std::string programFile = ProgramFile(argv[0]);
  if (options.help) {
    std::cout << portico::UsageText(std::filesystem::path(programFile).filename().string());
    return 0;
  }
  if (!options.error.empty()) {
    Problem(options.error + " (--help lists the options)");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Pages of several hundred KB are built and freed on every request: keep freed heap memory
  // for the next page instead of returning it to the system and faulting it in again.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);

  // Where the settings live is decided before anything else.
  portico::SetStartup(portico::ReadStartupValues(programFile));

  // Declared first so that it ends last: the window watch and the server hold its services.
  boost::asio::io_context io;
  std::unique_ptr<portico::SingleInstance> runOnce;
  try {
    runOnce = std::make_unique<portico::SingleInstance>(programFile, arguments);
  } catch (const std::exception& e) {
    Problem(std::string("cannot check for another instance: ") + e.what());
    return 1;
  }
  if (runOnce->IsSecondInstance()) {
    if (options.headless) Problem(runOnce->HandedOver() ? "already running; handed over to the running instance"
                                                        : "already running");
    return 0;
  }

  // One of the three variables is enough. The test comes before Qt is started, since QApplication
  // aborts the process when it finds no usable platform.
  if (!options.headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    Problem("no display to show the window on; --headless runs without one");
    return 1;
  }

  ::setpriority(PRIO_PROCESS, 0, 5);  // a background service: below normal priority

  try {
    portico::MainWindowModel model(io, portico::MakeTelarionLink(io));
    InstallPages(model, io);
    runOnce->OnError = [&model](const std::string& what) { model.ApplicationError(what); };
    runOnce->Serve(io);
    if (options.headless) {
      // There is no window to raise here, so the handover is only reported.
      runOnce->OnBringToFront = [] { Problem("another start was handed over to this instance"); };
      return RunHeadless(model, io, options);
    }
    runOnce->OnBringToFront = [&model] { model.TrayIconClicked(); };
    model.OnProblem = Problem;
    model.OnSettingsLoaded = [&] { ApplyOptions(model, options); };
    // SIGINT and SIGTERM close the window, as Exit in the tray menu does.
    boost::asio::signal_set stopSignals(io, SIGINT, SIGTERM);
    // The handler runs inside Qt's loop, because RunWithView polls this io_context from there. A
    // cancelled wait is ignored.
    stopSignals.async_wait([&](const boost::system::error_code& ec, int) {
      if (!ec) model.Guarded([&] { model.ExitClicked(); });
    });
    // Called after FormCreate and once the window is set up. ActiveChecked covers both ways to
    // activate, the option and ConnectOnStart.
    return portico::RunWithView(argc, argv, model, io, [&](portico::MainWindowView&) {
      if (options.activate) model.Guarded([&] { model.SetActive(true); });
      if (model.ActiveChecked) PrintListening(model);
    });
  } catch (const std::exception& e) {
    Problem(e.what());
    return 1;
  }
}
