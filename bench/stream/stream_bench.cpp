// Stream start and broadcast cost.
//
//   stream_bench <portico-port> <portico-pid> <recording-id>
//
// First byte: the time from a channel start on the stream page (switch, the plug-in's messages,
// the broadcast of its stream) to the first byte of the broadcast, for the preset that passes
// the channel through ("LAN VLC") and for the one made for browsers ("Browser"), against the
// same broadcast of the plug-in's stream started directly in libvlc in this process (same
// options, same chain). The two sides alternate, 7 rounds each after a warm-up;
// the figures are medians of the rounds' ratios and times.
// CPU: portico's CPU time while one client reads a pass-through broadcast of a 5 Mbit/s
// recording, per Mbit/s read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "portico/stream/broadcast_control.h"
#include "portico/stream/stream_choices.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// GET / on the broadcast once: true when "200" and a byte of body arrive within `wait`.
bool FirstByteOnce(int fd, std::chrono::milliseconds wait) {
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) return false;
  std::string got;
  char buffer[8192];
  const auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
    size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    if (got.substr(0, got.find("\r\n")).find(" 200") == std::string::npos) return false;
    if (got.size() > end + 4) return true;
  }
  return false;
}

// Polls the broadcast every 5 ms until its first byte; the moment it arrives.
Clock::time_point WaitFirstByte(uint16_t port, Clock::time_point start) {
  while (Clock::now() - start < std::chrono::seconds(20)) {
    int fd = Connect(port);
    if (fd >= 0) {
      bool ok = FirstByteOnce(fd, std::chrono::milliseconds(3000));
      close(fd);
      if (ok) return Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("no first byte on port " + std::to_string(port));
}

// A GET on portico, read to its end (the stream page answers once the broadcast serves).
std::string Get(uint16_t port, const std::string& target) {
  int fd = Connect(port);
  if (fd < 0) throw std::runtime_error("portico does not answer");
  std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[8192];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<size_t>(n));
  close(fd);
  return got;
}

constexpr const char* kPluginStream = "http://127.0.0.1:2349";

double PorticoFirstByte(uint16_t porticoPort, bool browser) {
  const uint16_t port = FreePort();
  const std::string target = "/streamconfig2.html?aktion=streamconfig2&start=1&Player=VLC&chid=0&PORT=" +
                             std::to_string(port) +
                             (browser ? "&Internal=1" : "");
  const auto start = Clock::now();
  std::string answer = Get(porticoPort, target);
  if (answer.find(" 200") == std::string::npos) throw std::runtime_error("start refused: " + answer.substr(0, 80));
  const double seconds = Seconds(WaitFirstByte(port, start) - start);
  Get(porticoPort, "/streamconfig2.html?stream=stop");
  return seconds;
}

double BareFirstByte(portico::stream::BroadcastControl& vlc, const portico::StreamPreset& preset) {
  const uint16_t port = FreePort();
  const auto start = Clock::now();
  vlc.StartBroadcast("reference", kPluginStream, port, preset);
  const double seconds = Seconds(WaitFirstByte(port, start) - start);
  vlc.StopBroadcast("reference");
  return seconds;
}

double CpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Portico's CPU per Mbit/s while one client reads a pass-through broadcast for `window`.
double CpuPercentPerMbps(uint16_t porticoPort, int pid, int64_t recordingId, std::chrono::seconds window) {
  const uint16_t port = FreePort();
  Get(porticoPort, "/streamconfig2.html?aktion=streamconfig2&start=1&Player=VLC&recid=" + std::to_string(recordingId) +
                       "&PORT=" + std::to_string(port));
  int fd = Connect(port);
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
  char buffer[65536];
  // Past the start-up, then the measured window.
  const auto settle = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < settle) recv(fd, buffer, sizeof buffer, 0);
  const double cpu0 = CpuSeconds(pid);
  const auto t0 = Clock::now();
  uint64_t bytes = 0;
  while (Clock::now() - t0 < window) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes += static_cast<uint64_t>(n);
  }
  const double elapsed = Seconds(Clock::now() - t0);
  const double cpu = CpuSeconds(pid) - cpu0;
  close(fd);
  Get(porticoPort, "/streamconfig2.html?stream=stop");
  const double mbps = static_cast<double>(bytes) * 8 / elapsed / 1e6;
  if (mbps <= 0) throw std::runtime_error("the broadcast delivered nothing");
  return 100.0 * cpu / elapsed / mbps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: stream_bench <portico-port> <portico-pid> <recording-id>\n";
    return 2;
  }
  const uint16_t porticoPort = static_cast<uint16_t>(std::stoi(argv[1]));
  const int pid = std::stoi(argv[2]);
  const int64_t recordingId = std::stoll(argv[3]);
  try {
    portico::stream::BroadcastControl vlc;
    const portico::StreamPreset plain = portico::stream::BuiltInPresets()[0];
    const portico::StreamPreset browser = portico::stream::BrowserPreset();
    // Warm-up: both sides make their library instance and load their codecs once.
    PorticoFirstByte(porticoPort, true);  // also leaves the plug-in serving its stream
    BareFirstByte(vlc, browser);

    for (bool forBrowser : {false, true}) {
      std::vector<double> ratios, times, bare;
      for (int round = 0; round < kRounds; ++round) {
        double p, b;
        if (round % 2 == 0) {
          p = PorticoFirstByte(porticoPort, forBrowser);
          b = BareFirstByte(vlc, forBrowser ? browser : plain);
        } else {
          b = BareFirstByte(vlc, forBrowser ? browser : plain);
          p = PorticoFirstByte(porticoPort, forBrowser);
        }
        std::fprintf(stderr, "round %d %s: portico %.3f s, bare %.3f s\n", round, forBrowser ? "browser" : "plain", p, b);
        ratios.push_back(p / b);
        times.push_back(p);
        bare.push_back(b);
      }
      const char* name = forBrowser ? "browser" : "stream";
      std::printf("%s first byte seconds: %.3f\n", name, Median(times));
      std::printf("%s first byte seconds bare libvlc: %.3f\n", name, Median(bare));
      std::printf("%s start ratio vs bare libvlc: %.3f\n", name, Median(ratios));
    }
    std::vector<double> cpu;
    for (int round = 0; round < 3; ++round) cpu.push_back(CpuPercentPerMbps(porticoPort, pid, recordingId, std::chrono::seconds(5)));
    std::printf("stream cpu percent per mbps: %.3f\n", Median(cpu));
  } catch (const std::exception& e) {
    std::cerr << "stream_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
