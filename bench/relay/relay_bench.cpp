// Relay throughput, measured against references in the same run:
//   (a) six loopback clients fed by the writer, against the same bytes written to six
//       loopback sockets by a plain loop;
//   (b) one loopback client fed by the host's PID filter and the writer, against ffmpeg
//       extracting the same service from the same file; both in file bytes per second.
// Rounds alternate the two sides; the median of the round ratios is printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "relaycast/ts_relay_writer.h"
#include "relaycast/plugin_state.h"
#include "viewer-sim/ts_service_scan.h"

namespace {

using Clock = std::chrono::steady_clock;
using relaycast::PluginState;
using relaycast::TsRelayWriter;

// Plays a transport stream file through the relay writer to loopback clients and compares its
// speed with a plain send loop and with ffmpeg. One untimed relay run captures the bytes a client
// receives; their length is what timed readers wait for, and the plain loop sends the same bytes.
// A Relay object ties together a minimal host, which records requested PIDs, the writer and its
// connected clients. Calls that drive the writer hold plugin.Serial, while client readers run on
// their own threads without it.
constexpr size_t kPacket = 188;
constexpr size_t kBlock = 64 * kPacket;
constexpr size_t kFlowLimit = 1 << 20;

// window has to stay the first member: Send gets a pointer to it and casts that back to the whole
// object, which works because both share one address.
struct AcceptingHost {
  RelaycastHostWindow window{&AcceptingHost::Send};
  std::set<uint16_t> pids;
  static intptr_t Send(RelaycastHostWindow* w, uint32_t, uintptr_t wparam, intptr_t lparam) {
    auto* self = reinterpret_cast<AcceptingHost*>(w);
    if (wparam == RELAYCAST_HOST_CHECK) return 1000;
    const auto* request = reinterpret_cast<const RelaycastFilterRequest*>(lparam);
    if (wparam == RELAYCAST_HOST_ADD_FILTER) self->pids.insert(request->Pid);
    if (wparam == RELAYCAST_HOST_REMOVE_FILTERS) self->pids.clear();
    return 1;
  }
};

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The listener may not be up yet, so a failed connect is repeated: 200 tries, 10 ms apart, allow
  // about two seconds before the program exits.
  for (int i = 0; i < 200; ++i) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::usleep(10000);
  }
  std::perror("connect");
  std::exit(1);
}

// Port 0 lets the kernel pick; the number is read back and the socket closed so that the writer
// can bind that port itself.
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Reads `skip` bytes of greeting, then `expected` bytes (or until the peer goes quiet);
// keeps a copy when asked.
size_t ReadAll(int fd, size_t skip, size_t expected, std::vector<uint8_t>* keep) {
  std::vector<uint8_t> buffer(1 << 16);
  // A caller that passes SIZE_MAX as expected must pass 0 as skip, or this sum would wrap round to
  // a small number.
  size_t got = 0, total = skip + expected;
  // Ends the loop below after 3 seconds without data; otherwise a reader short of its count would
  // wait for ever on an open connection.
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (got < total) {
    // Asking for at most total - got leaves later bytes in the socket, so one call can take the
    // greeting and the next the stream.
    const ssize_t r = ::recv(fd, buffer.data(), std::min(buffer.size(), total - got), 0);
    if (r <= 0) break;
    if (keep) {
      // With skip 100 and reads of 60 and 80 bytes, the first has from = 100 and keeps nothing;
      // the second has from = 40 and keeps its last 40 bytes.
      const size_t from = got < skip ? skip - got : 0;
      if (from < static_cast<size_t>(r)) keep->insert(keep->end(), buffer.data() + from, buffer.data() + r);
    }
    got += static_cast<size_t>(r);
  }
  return got > skip ? got - skip : 0;
}

// Members are destroyed in reverse order, so host, whose window address is handed to plugin,
// outlives both plugin and writer.
struct Relay {
  AcceptingHost host;
  PluginState plugin;
  std::unique_ptr<TsRelayWriter> writer;
  uint16_t port = FreePort();
  std::vector<int> clients;

  Relay(const relaycast::TunerRecord& tuner, int client_count) {
    plugin.SetAppHandle(reinterpret_cast<uintptr_t>(&host.window));
    plugin.CurrentTuner = tuner;
    writer = std::make_unique<TsRelayWriter>(plugin);
    {
      std::lock_guard lock(plugin.Serial);
      writer->SetPort(port);
      writer->SetActive(true);
    }
    const std::string greeting = std::string(TsRelayWriter::kHeader) + "\r\nWelcome to TcpSrv\r\n";
    for (int i = 0; i < client_count; ++i) {
      clients.push_back(Connect(port));
      std::vector<uint8_t> g(greeting.size());
      // A complete greeting shows that the writer has taken this client on before delivery starts,
      // and leaves the socket at the first stream byte.
      ReadAll(clients.back(), 0, g.size(), nullptr);
    }
  }
  ~Relay() {
    {
      // Shutdown needs the lock like the other writer calls here; the writer is destroyed after
      // the lock is released, and the client sockets close last.
      std::lock_guard lock(plugin.Serial);
      writer->Shutdown();
    }
    writer.reset();
    for (int fd : clients) ::close(fd);
  }
  // The host's delivery: every packet of a requested PID, one call each. A source faster
  // than the network would only measure how fast backlogs are discarded, so delivery waits
  // while a client has more than 1 MB waiting.
  void Deliver(const std::vector<uint8_t>& file) {
    for (size_t at = 0; at + kPacket <= file.size(); at += kPacket) {
      const uint8_t* p = file.data() + at;
      // The PID has 13 bits, the low five of byte 1 and all of byte 2: bytes 0x41 0x00 give
      // 0x0100, PID 256.
      const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
      std::unique_lock lock(plugin.Serial);
      if (host.pids.count(pid)) writer->HandlePacket(p, kPacket);
      // Checked on the first packet and every 64th after it. The lock is dropped while sleeping so
      // that other threads can take it.
      if ((at / kPacket) % 64 == 0) {
        while (writer->LargestClientBacklog() > kFlowLimit) {
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          lock.lock();
        }
      }
    }
  }
};

// Pushes the file through the relay to `clients` readers; returns seconds until all have read
// `expected` bytes, and the bytes the first one read.
double RunRelay(const relaycast::TunerRecord& tuner, const std::vector<uint8_t>& file, int client_count, size_t expected,
                std::vector<uint8_t>* output, size_t* short_reads) {
  // Built before the clock starts, so connecting and greetings are not timed. It also outlives the
  // reader threads, which use its sockets.
  Relay relay(tuner, client_count);
  std::vector<std::thread> readers;
  std::vector<size_t> got(client_count);
  const auto start = Clock::now();
  for (int i = 0; i < client_count; ++i)
    readers.emplace_back([&, i] { got[i] = ReadAll(relay.clients[i], 0, expected, i == 0 ? output : nullptr); });
  relay.Deliver(file);
  for (auto& r : readers) r.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A short reader has waited out the 3 second receive limit, and the returned seconds include
  // that wait.
  for (size_t g : got)
    if (g < expected && short_reads) ++*short_reads;
  return seconds;
}

// The same bytes written by a plain blocking loop to six loopback sockets.
double RunPlainLoop(const std::vector<uint8_t>& bytes, int client_count) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> readers_fd, writers_fd;
  for (int i = 0; i < client_count; ++i) {
    readers_fd.push_back(Connect(ntohs(addr.sin_port)));
    writers_fd.push_back(::accept(listener, nullptr, nullptr));
    ::setsockopt(writers_fd.back(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::vector<std::thread> readers;
  const auto start = Clock::now();
  for (int fd : readers_fd) readers.emplace_back([&, fd] { ReadAll(fd, 0, bytes.size(), nullptr); });
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t n = std::min(kBlock, bytes.size() - at);
    for (int fd : writers_fd) {
      // send may accept part of a block, so the rest is offered again. Clients are served in turn,
      // so one full socket holds up the others.
      for (size_t sent = 0; sent < n;) {
        const ssize_t w = ::send(fd, bytes.data() + at + sent, n - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
      }
    }
  }
  for (auto& r : readers) r.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : readers_fd) ::close(fd);
  for (int fd : writers_fd) ::close(fd);
  ::close(listener);
  return seconds;
}

double RunFfmpeg(const std::string& file, uint16_t service) {
  // The streams are copied without re-encoding and the result is discarded; the measured time
  // includes starting the process.
  const std::string command = "ffmpeg -v error -nostdin -i '" + file + "' -map 0:p:" + std::to_string(service) +
                              " -c copy -f mpegts -y /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "relay_bench: ffmpeg failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, which must not be empty. An even count averages the middle two: 1, 2, 3, 4
// gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: relay_bench <file.ts> <service id> [rounds]\n");
    return 2;
  }
  const std::string path = argv[1];
  const auto service_id = static_cast<uint16_t>(std::atoi(argv[2]));
  const int rounds = argc > 3 ? std::max(7, std::atoi(argv[3])) : 7;

  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cut to whole packets, so 1000 bytes would become 940; ffmpeg still reads the file on disk.
  file.resize(file.size() / kPacket * kPacket);
  const auto service = sim::ScanService(file.data(), file.size(), service_id);
  if (!service) {
    std::fprintf(stderr, "relay_bench: service %u not found in %s\n", service_id, path.c_str());
    return 1;
  }
  relaycast::TunerRecord tuner;
  tuner.SetServiceID(service_id);
  tuner.SetTransportStreamID(service->transportStreamID);
  tuner.SetPmtPID(service->pmtPID);
  tuner.SetPcrPID(service->pcrPID);
  for (const auto& s : service->streams) {
    // A PID of 0 counts as unset, so the first video and the first audio stream listed are taken.
    if (sim::IsVideoStreamType(s.type) && !tuner.VideoPID()) tuner.SetVideoPID(s.pid);
    if (sim::IsAudioStreamType(s.type) && !tuner.AudioPID()) tuner.SetAudioPID(s.pid);
  }

  // What the relay sends for this file; the plain loop sends the same bytes.
  std::vector<uint8_t> output;
  // SIZE_MAX makes the reader go on until the stream falls quiet, so the returned time is ignored
  // and no short read is counted.
  RunRelay(tuner, file, 1, SIZE_MAX, &output, nullptr);
  // Rounded down to whole blocks of 12032 bytes: 30000 bytes would become 24064.
  output.resize(output.size() / kBlock * kBlock);
  const size_t expected = output.size();
  std::printf("file: %zu bytes, relayed: %zu bytes (%zu blocks)\n", file.size(), expected, expected / kBlock);

  std::vector<double> loopback_ratios, ffmpeg_ratios;
  size_t short_reads = 0;
  for (int round = 0; round < rounds; ++round) {
    double relay6, plain6, relay1, ffmpeg;
    // The side that goes first changes each round, so a steady drift in machine speed does not
    // favour one of them.
    if (round % 2 == 0) {
      relay6 = RunRelay(tuner, file, 6, expected, nullptr, &short_reads);
      plain6 = RunPlainLoop(output, 6);
      relay1 = RunRelay(tuner, file, 1, expected, nullptr, &short_reads);
      ffmpeg = RunFfmpeg(path, service_id);
    } else {
      plain6 = RunPlainLoop(output, 6);
      relay6 = RunRelay(tuner, file, 6, expected, nullptr, &short_reads);
      ffmpeg = RunFfmpeg(path, service_id);
      relay1 = RunRelay(tuner, file, 1, expected, nullptr, &short_reads);
    }
    // Both sides carry the same bytes, so speeds compare as inverted times: 0.5 s for the loop and
    // 0.4 s for the relay give 1.25, above 1 when the relay is faster.
    loopback_ratios.push_back(plain6 / relay6);
    ffmpeg_ratios.push_back(ffmpeg / relay1);
    // The six-client rates count one client's bytes, not six times that; the single-client pair
    // counts the input file.
    std::printf("round %d: relay x6 %.1f MB/s, plain loop x6 %.1f MB/s; relay x1 %.1f MB/s, ffmpeg %.1f MB/s (file bytes)\n",
                round + 1, expected / relay6 / 1e6, expected / plain6 / 1e6, file.size() / relay1 / 1e6,
                file.size() / ffmpeg / 1e6);
  }
  if (short_reads) std::printf("note: %zu client reads ended short (backlog discarded)\n", short_reads);
  std::printf("relay ratio vs loopback: %.2f\n", Median(loopback_ratios));
  std::printf("relay speed vs ffmpeg: %.2f\n", Median(ffmpeg_ratios));
  return 0;
}
