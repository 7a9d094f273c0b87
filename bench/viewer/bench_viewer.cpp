// How much the automation protocol costs over the bare transport: each round times a
// batch of calls through ViewerClient against the running reference viewer, and the same
// request and answer bytes through a plain Unix-socket echo, in alternating order.
// Prints the median of the per-round time ratios (ours / echo).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/datetime.h"
#include "platform/running_objects.h"
#include "viewer-contract/jsonrpc.h"
#include "portico/viewer/viewer_client.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 9;

// Returns a connected stream socket that the caller must close. A refused connection ends the
// program, since no ratio can be measured without both peers.
int ConnectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds, so the zeroed address keeps its terminating
  // null.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from `off`. MSG_NOSIGNAL turns a
    // closed peer into a false return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one line into `buf` (kept between calls); false at end of stream.
bool ReadLine(int fd, std::string& buf, std::string& line) {
  for (;;) {
    size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      // The newline stays in `line`, and bytes after it wait in `buf` for the next call: "ab\ncd"
      // yields "ab\n" and leaves "cd".
      line.assign(buf, 0, nl + 1);
      buf.erase(0, nl + 1);
      return true;
    }
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

// The reference side: answers every request line with fixed bytes, doing nothing else.
class EchoServer {
 public:
  EchoServer(const fs::path& path, std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    // Listening starts in the constructor, before the thread runs, so a client may connect as soon
    // as the object exists; the connection waits in the backlog until accept takes it.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0) {
      std::perror("echo listen");
      std::exit(1);
    }
    // Serves a single connection and ends when that client closes or a write fails.
    thread_ = std::thread([this] {
      int fd = ::accept(listener_, nullptr, nullptr);
      std::string buf, line;
      while (ReadLine(fd, buf, line))
        if (!WriteAll(fd, reply_)) break;
      ::close(fd);
    });
  }
  ~EchoServer() {
    // The thread leaves its read loop once the client's end is closed, so the client descriptor
    // must be closed before this object is destroyed, or the join waits forever.
    thread_.join();
    ::close(listener_);
  }

 private:
  int listener_;
  std::string reply_;
  std::thread thread_;
};

// Owns the viewer process: the constructor returns once the viewer can be reached, and the
// destructor stops it and collects its exit status.
class SimProcess {
 public:
  SimProcess(const std::string& binary, const std::string& fixtures, const fs::path& root) {
    ::setenv("TELARION_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // The environment variables are set in this process first because the child receives them
    // through `environ`.
    const std::string state = (root / "state").string();
    std::vector<std::string> args = {binary, "--fixtures", fixtures, "--state", state};
    // posix_spawn wants a null-terminated array of writable pointers. They point into `args`,
    // which must not change until the spawn is done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's standard output, so that this program's own output holds just the
    // result lines.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", binary.c_str());
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Polls for the viewer's entry among the running objects, 400 times at 25 ms, so about 10
    // seconds before giving up.
    for (int i = 0; i < 400; ++i) {
      if (auto p = platform::LookupRunningObject(std::string("!") + viewer::kTelarionClassId)) {
        socket_ = p->string();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::fprintf(stderr, "telarion-sim did not start\n");
    std::exit(1);
  }
  ~SimProcess() {
    ::kill(pid_, SIGTERM);
    // Waiting after SIGTERM makes sure the process is gone before the caller removes the folder it
    // writes to.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& Socket() const { return socket_; }

 private:
  pid_t pid_ = -1;
  std::string socket_;
};

double Seconds(const std::function<void()>& batch) {
  auto t0 = Clock::now();
  batch();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes a copy because sorting reorders it. With nine rounds the answer is element 4, the fifth
// smallest; an empty vector is not allowed.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times `ours` and `echo` alternately over the rounds; answers the median ratio.
double MedianRatio(const std::function<void()>& ours, const std::function<void()>& echo, const char* label) {
  ours();  // warm both paths once
  echo();
  std::vector<double> ratios;
  for (int r = 0; r < kRounds; ++r) {
    double a, b;
    // Swapping the order each round keeps either side from gaining by running second.
    if (r % 2 == 0) {
      a = Seconds(ours);
      b = Seconds(echo);
    } else {
      b = Seconds(echo);
      a = Seconds(ours);
    }
    // Dividing within a round lets a slow spell of the machine weigh on both sides: 0.30 s against
    // 0.10 s gives 3.
    ratios.push_back(a / b);
    std::fprintf(stderr, "  %s round %d: ours %.4f s, echo %.4f s\n", label, r + 1, a, b);
  }
  return Median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_viewer <telarion-sim> <fixtures>\n");
    return 2;
  }
  // mkdtemp replaces the X characters in place, so the template must be a writable array.
  char tmpl[] = "/tmp/bench-viewer-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  int result = 0;
  {
    // The enclosing block ends before the folder is removed. `client` is destroyed first, then
    // `sim`, which stops the viewer.
    SimProcess sim(argv[1], argv[2], root);
    viewer::ViewerClient client;
    client.ConnectTo(sim.Socket());

    // Key of the first channel and its whole guide, from midnight on.
    auto channels = client.ChannelStore().GetChannelArray();
    // Joins two columns into one key, with column 23 above the low 16 bits: 2 and 5 give 2 * 65536
    // + 5 = 131077.
    const int64_t key = viewer::ValueAsInt(channels.at(0)[23]) * 65536 + viewer::ValueAsInt(channels.at(0)[26]);
    const double from = std::floor(platform::Now());
    const size_t rows = client.GuideStore().GetEventArray(key, from, 0).size();

    // The exact bytes the viewer exchanges for each call, for the echo to repeat.
    auto exchange = [&](const std::string& method, const viewer::jsonrpc::Json& params) {
      // The request id is fixed at 1, so one captured pair of request and reply can stand for
      // every call in the echo batch.
      std::string request = viewer::jsonrpc::MakeRequest(1, method, params);
      int fd = ConnectUnix(sim.Socket());
      std::string buf, reply;
      WriteAll(fd, request);
      ReadLine(fd, buf, reply);
      ::close(fd);
      return std::pair{request, reply};
    };

    auto measure = [&](const std::string& method, const viewer::jsonrpc::Json& params, int calls,
                       const std::function<void()>& call, const char* label) {
      auto [request, reply] = exchange(method, params);
      const fs::path echoPath = root / "echo.sock";
      // Both measurements use the same socket path; the constructor unlinks what the earlier one
      // left there.
      EchoServer echo(echoPath, reply);
      int fd = ConnectUnix(echoPath.string());
      std::string buf, line;
      // Each batch makes `calls` round trips one after another, so the ratio compares equal
      // numbers of exchanges.
      double ratio = MedianRatio(
          [&] {
            for (int i = 0; i < calls; ++i) call();
          },
          [&] {
            for (int i = 0; i < calls; ++i) {
              WriteAll(fd, request);
              ReadLine(fd, buf, line);
            }
          },
          label);
      ::close(fd);
      return std::pair{ratio, reply.size()};
    };

    // Small answers need many more calls than the guide array for a batch to last long enough to
    // time.
    auto [callRatio, callBytes] = measure(
        "GetCurrentChannel", viewer::jsonrpc::Json::array(), 4000, [&] { client.GetCurrentChannel(); }, "call");
    auto [guideRatio, guideBytes] = measure(
        "GuideStore.GetEventArray", viewer::jsonrpc::Json::array({key, from, 0}), 60,
        [&] { client.GuideStore().GetEventArray(key, from, 0); }, "guide");
    std::fprintf(stderr, "  guide array: %zu rows, %zu bytes an answer; small answer %zu bytes\n", rows, guideBytes,
                 callBytes);
    std::printf("viewer call ratio vs echo: %.2f\n", callRatio);
    std::printf("viewer guide array ratio vs echo: %.2f\n", guideRatio);
    // An empty guide fails the run, because its ratio would say nothing about large answers.
    result = rows > 0 ? 0 : 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}
