#pragma once
// Runs the real telarion-sim for a test: a private runtime folder, configuration folder
// and state folder, so parallel tests never meet. The test process points its own
// TELARION_RUNTIME_DIR there too, so the client finds this viewer through the ROT.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/running_objects.h"
#include "portico/viewer/viewer_client.h"

extern char** environ;

namespace simtest {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A temporary folder removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "simtest-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A small fixture: three channels (two TV, one radio) with a day's generated guide.
inline void WriteSmallFixture(const fs::path& dir) {
  WriteFile(dir / "channels.tsv",
            "name\tcategory\tflags\ttuner\tsid\ttsid\tnid\tpmt_pid\tvideo_pid\taudio_pid\n"
            "Alpha\tNews\t8\t1\t11\t100\t1\t32\t33\t34\n"
            "Beta\tMovies\t8\t1\t12\t100\t1\t40\t41\t42\n"
            "Gamma Radio\tRadio\t0\t1\t13\t101\t1\t50\t0\t52\n");
  WriteFile(dir / "favourites.txt", "Beta\n=0|Whatever\n");
  WriteFile(dir / "viewer.conf", "guide_days = 2\ncurrent_channel = 1\n");
  WriteFile(dir / "setup.ini", "[General]\nEPGBefore=4\n");
  WriteFile(dir / "properties.txt", "Name=Test viewer\nTuner=none\n");
  WriteFile(dir / "teletext" / "100.txt", "front page");
  WriteFile(dir / "teletext" / "150-1.txt", "only sub-page one");
  WriteFile(dir / "teletext" / "300.txt", "last page");
}

class SimProcess {
 public:
  explicit SimProcess(fs::path fixtures) : fixtures_(std::move(fixtures)) {
    ::setenv("TELARION_RUNTIME_DIR", (root_.Path() / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_.Path() / "config").c_str(), 1);
  }
  ~SimProcess() { Kill(SIGKILL); }

  fs::path State() const { return root_.Path() / "state"; }
  fs::path Runtime() const { return root_.Path() / "runtime"; }
  std::string Output() const { return ReadFile(root_.Path() / "sim.log"); }

  // Starts the viewer and waits until it is registered.
  void Start() {
    pid_ = Spawn({"--fixtures", fixtures_.string(), "--state", State().string()});
    const std::string name = std::string("!") + viewer::kTelarionClassId;
    for (int i = 0; i < 200; ++i) {
      if (platform::LookupRunningObject(name)) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("telarion-sim ended at start: " + Output());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("telarion-sim did not register: " + Output());
  }

  // Sends `sig` and waits for the exit; answers the exit status.
  int Kill(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // Runs the viewer with `args` until it exits by itself (or 10 s pass); answers the exit
  // code, and the output in `output`.
  int RunToExit(const std::vector<std::string>& args, std::string& output) {
    pid_t pid = Spawn(args);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        output = Output();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    output = Output();
    return -2;
  }

 private:
  pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> all = {SIM_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (root_.Path() / "sim.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, SIM_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start telarion-sim");
    return pid;
  }

  TempDir root_;
  fs::path fixtures_;
  pid_t pid_ = -1;
};

}  // namespace simtest
