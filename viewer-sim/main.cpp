// telarion-sim: the reference viewer. Serves the automation protocol from a fixture folder
// until SIGINT or SIGTERM; see docs/viewer-sim.md.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/class_registry.h"
#include "platform/datetime.h"
#include "platform/running_objects.h"
#include "platform/runtime_dir.h"
#include "platform/unix_socket.h"
#include "viewer-contract/jsonrpc.h"
#include "viewer-contract/class_id.h"
#include "viewer-sim/fixture_error.h"
#include "viewer-sim/rpc_dispatcher.h"
#include "viewer-sim/rpc_server.h"
#include "viewer-sim/sim_options.h"
#include "viewer-sim/sim_viewer.h"

namespace fs = std::filesystem;

namespace {

// The link in /proc names the running binary even when argv0 is a bare name found through PATH.
// The fallback joins argv0 to the working directory, so it fits only a start with a relative or
// absolute path.
fs::path OwnProgramFile(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::absolute(argv0) : self;
}

// Runs the viewer until a stop signal and returns the exit code: 0 after a normal stop, 1 when the
// fixtures do not load or another viewer is registered. Exceptions from later steps, such as
// binding the socket, pass to main.
int Serve(const sim::SimOptions& options, const fs::path& program) {
  const std::string displayName = std::string("!") + viewer::kTelarionClassId;

  // SIGINT and SIGTERM arrive through a descriptor, so the loop ends cleanly between requests.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Without the block, the default action of either signal would end the process before the
  // descriptor could be read. Threads started later inherit this mask.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  platform::UniqueFd stopFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  ::signal(SIGPIPE, SIG_IGN);

  sim::SimViewer viewer;
  try {
    viewer.Load(options.fixtures, options.state, platform::Now());
  } catch (const sim::FixtureError& e) {
    std::cerr << "telarion-sim: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "telarion-sim: cannot load " << options.fixtures.string() << ": " << e.what() << "\n";
    return 1;
  }

  if (platform::LookupRunningObject(displayName)) {
    std::cerr << "telarion-sim: a viewer already runs in " << platform::RuntimeDir().string() << "\n";
    return 1;
  }
  // The process ID keeps the socket paths of two running processes apart.
  const fs::path socketPath = platform::RuntimeSubdir("objects") / ("telarion-" + std::to_string(::getpid()) + ".sock");
  sim::RpcDispatcher dispatcher(viewer, [] { return platform::Now(); });
  sim::RpcServer server(platform::ListenUnix(socketPath),
                        [&dispatcher](const std::string& line) { return dispatcher.Handle(line); });
  // An event's arguments become the positional params of a notification, so a row of two values is
  // sent as a two-element array. The sink refers to server, so events may be raised only while
  // server exists; StopObservers below still runs within that time.
  viewer.SetEventSink([&server](const std::string& name, const viewer::ViewerRow& args) {
    viewer::jsonrpc::Json params = viewer::jsonrpc::Json::array();
    for (const auto& a : args) params.push_back(viewer::jsonrpc::ToJson(a));
    server.Broadcast(viewer::jsonrpc::MakeNotification(name, params));
  });

  // A failed registration is reported and serving goes on.
  try {
    platform::WriteClassServer(viewer::kTelarionClassId, program.string());
  } catch (const std::exception& e) {
    std::cerr << "telarion-sim: class registration not written: " << e.what() << "\n";
  }
  sim::RememberFixtures(options.fixtures);

  sim::ObserverContext context{options.plugins, options.fixtures, options.state, options.fast};
  // The observers are added once the sink is set, so events they cause while starting already have
  // a receiver.
  for (auto& o : sim::CreateChannelObservers(context)) viewer.AddObserver(std::move(o));
  viewer.StartObservers();
  {
    // The block ends the registration's lifetime before the observers stop and the socket file is
    // removed. Observers are started ahead of it, so a client that finds the name meets a viewer
    // whose observers have started.
    platform::RunningObjectRegistration registration(displayName, socketPath);
    std::cout << "telarion-sim: serving " << options.fixtures.string() << " on " << socketPath.string() << std::endl;
    server.Run(stopFd.Get(), std::chrono::seconds(1), [&viewer] { viewer.Tick(platform::Now()); });
    // The close notice has to go out before Shutdown, while clients can still be reached.
    server.Broadcast(viewer::jsonrpc::MakeNotification("onTelarionClose", viewer::jsonrpc::Json::array()));
    server.Shutdown(std::chrono::milliseconds(500));
  }
  viewer.StopObservers();
  std::error_code ec;
  fs::remove(socketPath, ec);
  return 0;
}

}  // namespace

// Exit code 2 means the arguments were refused, 1 that serving failed. A request for help prints
// the usage text and returns 0 without loading anything.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  sim::SimOptions options;
  try {
    options = sim::ParseOptions(args, OwnProgramFile(argv[0]));
  } catch (const std::exception& e) {
    std::cerr << "telarion-sim: " << e.what() << "\n" << sim::UsageText();
    return 2;
  }
  if (options.help) {
    std::cout << sim::UsageText();
    return 0;
  }
  try {
    return Serve(options, OwnProgramFile(argv[0]));
  } catch (const std::exception& e) {
    std::cerr << "telarion-sim: " << e.what() << "\n";
    return 1;
  }
}
