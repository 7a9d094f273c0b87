// Black-box: telarion-sim hosting the real plug-in, started through the registered window
// message by relaycast-send, and real TCP clients (and ffprobe) on the stream port.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/relaycast/tcp_client.h"
#include "tests/relaycast/ts_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace relaytest;
using namespace std::chrono_literals;

// The writer's kHeader plus a welcome text. Clients read exactly this many bytes first, so that
// what follows starts on a packet boundary.
const std::string kGreeting =
    "HTTP/1.1 200 OK\r\nServer: Telarion (Windows)\r\nContent-Type: video/mpeg2\r\n\r\n\r\nWelcome to TcpSrv\r\n";
const std::string kRefusal =
    "HTTP/1.1 200 OK\r\nServer: Telarion (Windows)\r\nContent-Type: video/mpeg2\r\n\r\n\r\nSorry, too many clients\r\n";
constexpr size_t kBlock = 64 * 188;

// Ties a child process to the object's lifetime: the constructor spawns it with stdout and stderr
// going to the log, and the destructor sends SIGTERM and waits until it has ended.
struct Process {
  pid_t pid = -1;
  Process(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, const fs::path& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // These only point into args and env, so env must be complete before the pointers are taken; a
    // later insertion could move the strings. posix_spawn needs a null pointer at the end of both.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn does not search PATH, so argv[0] has to be a path. After a failure, -1 keeps
    // Wait and the destructor from calling waitpid or kill.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  int Wait() {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    // Once reaped, the process ID may be reused; -1 stops the destructor from signalling a
    // stranger.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Process() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      Wait();
    }
  }
};

std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The PID has 13 bits: the low five of byte 1 and all of byte 2. Bytes 0x50 0x00 give 0x1000.
unsigned Pid(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// A stream of about 40 Mbit/s whose "video" packets carry a running number in their last
// four bytes, so a client can tell what it lost; every 100th carries a clock reference.
void WriteNumberedStream(const fs::path& file, uint32_t packets) {
  std::ofstream out(file, std::ios::binary);
  uint8_t pat_cc = 0, pmt_cc = 0;
  auto put = [&](const Packet& p) { out.write(reinterpret_cast<const char*>(p.data()), 188); };
  for (uint32_t n = 0; n < packets; ++n) {
    // Repeating the tables lets a reader that joins midway find them. Service 5, PMT 0x50 and
    // video 0x51 must agree with the test's channel row, which has them as 5, 80 and 81.
    if (n % 1000 == 0) {
      for (const auto& p : Packetize(PatSection(7, 1, {{5, 0x50}}), 0, pat_cc)) put(p);
      for (const auto& p : Packetize(PmtSection(5, 1, 0x51, {}, {{0x02, 0x51, {}}}), 0x50, pmt_cc)) put(p);
    }
    Packet p = PayloadPacket(0x51, static_cast<uint8_t>(n));
    if (n % 100 == 0) {
      // The clock runs at 27 MHz, and 1504 bits per 1015 ticks make about 40 Mbit/s. It splits
      // into a 90 kHz base and a remainder below 300: packet 100 is at 101500 ticks, so base 338,
      // remainder 100.
      const uint64_t pcr = uint64_t{n} * 1015, base = pcr / 300, ext = pcr % 300;
      // Length 7, the clock flag, 33 bits of base, six reserved one bits and 9 bits of remainder.
      // Packet 100 gives 07 10 00 00 00 A9 7E 64.
      const uint8_t field[] = {7, 0x10, uint8_t(base >> 25), uint8_t(base >> 17), uint8_t(base >> 9), uint8_t(base >> 1),
                               uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8)), uint8_t(ext)};
      p[3] |= 0x20;
      std::memcpy(p.data() + 4, field, sizeof field);
    }
    std::memcpy(p.data() + 184, &n, sizeof n);
    put(p);
  }
}

class RelayStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: Unix socket paths below it must stay within 108 bytes.
    static int count = 0;
    dir_ = fs::temp_directory_path() / ("rly-" + std::to_string(getpid()) + "-" + std::to_string(++count));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "runtime");
    fs::create_directories(dir_ / "fixtures");
    fs::create_directories(dir_ / "state");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    // The simulator must have ended before its folder goes. After a failure the folder stays, so
    // sim.log and send.log can be read.
    sim_.reset();
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Each row needs all 15 tab-separated columns and its own newline. PIDs are decimal, so 4096
  // here is the 0x1000 checked later.
  void WriteChannels(const std::string& rows) {
    std::ofstream out(dir_ / "fixtures" / "channels.tsv");
    out << "name\tcategory\tflags\ttuner\tsid\ttsid\tnid\tpmt_pid\tvideo_pid\taudio_pid\tpcr_pid\tac3_pid\tvideo_format\tts_file\txmltv_id\n" << rows;
  }
  std::vector<std::string> Env(bool fast) {
    return {"TELARION_RUNTIME_DIR=" + (dir_ / "runtime").string(), std::string("TELARION_SIM_FAST=") + (fast ? "1" : "0")};
  }
  void StartSim(bool fast) {
    sim_ = std::make_unique<Process>(
        std::vector<std::string>{RELAY_SIM_PATH, "--fixtures", (dir_ / "fixtures").string(), "--state", (dir_ / "state").string(),
                                 "--plugin", RELAY_PLUGIN_PATH},
        Env(fast), dir_ / "sim.log");
    ASSERT_GT(sim_->pid, 0);
  }
  // Sends port, no conversion, start, until the plug-in listens on the port.
  void StartRelay(uint16_t port) {
    // StartSim does not wait until the simulator is ready, so the command is sent again, up to 50
    // times, until a connection succeeds.
    for (int attempt = 0; attempt < 50; ++attempt) {
      Process send({RELAY_SEND_PATH, std::to_string(port), "0", "start"}, Env(false), dir_ / "send.log");
      send.Wait();
      TcpClient probe;
      if (probe.Connect(port, 200ms)) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the plug-in never listened on " << port;
  }

  fs::path dir_;
  std::unique_ptr<Process> sim_;
};

TEST_F(RelayStream, CarriesOnlyTheServiceWithRebuiltTablesAndPlays) {
  const fs::path media = fs::path(TELARION_SOURCE_DIR) / "viewer-sim/fixtures/sample/media/mux1.ts";
  if (!fs::exists(media)) RunCommand(std::string(TELARION_SOURCE_DIR) + "/scripts/make-sample-media >/dev/null 2>&1");
  ASSERT_TRUE(fs::exists(media));
  WriteChannels("One\tTV\t8\t1\t101\t1001\t1\t4096\t256\t257\t256\t258\th264\t" + media.string() + "\t\n");
  StartSim(false);
  const uint16_t port = FreePort();
  StartRelay(port);

  TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(client.Read(kGreeting.size()).data()), kGreeting.size()), kGreeting);
  const auto stream = client.Read(40 * kBlock, 30s);
  ASSERT_EQ(stream.size(), 40 * kBlock) << "whole blocks only";
  client.Close();

  PsiDecoder decoder(101);
  std::set<unsigned> pids;
  for (size_t at = 0; at < stream.size(); at += 188) {
    ASSERT_EQ(stream[at], 0x47) << at;
    pids.insert(Pid(&stream[at]));
    decoder.Push(&stream[at], 0x1000);
  }
  // An exact set of PAT, PMT, video and two audio PIDs: a single null packet or one from another
  // programme would fail it.
  EXPECT_EQ(pids, (std::set<unsigned>{0, 0x1000, 0x100, 0x101, 0x102}));
  EXPECT_TRUE(decoder.errors.empty()) << decoder.errors.front();
  ASSERT_FALSE(decoder.pats.empty());
  ASSERT_EQ(decoder.pats.back().programs.size(), 1u);
  EXPECT_EQ(decoder.pats.back().programs[0].number, 101);
  EXPECT_EQ(decoder.pats.back().programs[0].pid, 0x1000);
  ASSERT_FALSE(decoder.pmts.empty());
  // TunerRecord has no accessor for an AC-3 PID, so 0x102 has to be found in the service's own
  // PMT.
  std::set<unsigned> listed;
  for (const auto& s : decoder.pmts.back().streams) listed.insert(s.pid);
  EXPECT_EQ(listed, (std::set<unsigned>{0x100, 0x101, 0x102})) << "the AC-3 stream is found and allowed";

  const std::string probe = RunCommand("timeout 30 ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 http://127.0.0.1:" +
                                std::to_string(port) + "/ 2>&1");
  EXPECT_NE(probe.find("h264,video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("mp2,audio"), std::string::npos) << probe;
  EXPECT_NE(probe.find("ac3,audio"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("mpeg2video"), std::string::npos) << "the other programme is not relayed: " << probe;
}

TEST_F(RelayStream, SeventhClientRefusedAndStalledClientDropsBehindWhileOthersGetEverything) {
  constexpr uint32_t kFilePackets = 30000;
  WriteNumberedStream(dir_ / "fixtures" / "numbered.ts", kFilePackets);
  WriteChannels("Numbered\tTV\t8\t1\t5\t7\t1\t80\t81\t0\t81\t0\tmpeg2\tnumbered.ts\t\n");
  StartSim(false);
  const uint16_t port = FreePort();
  StartRelay(port);

  TcpClient stalled;
  // With a tiny buffer and no reads, the kernel soon takes no more data and the rest piles up in
  // the server's queue for this client.
  stalled.SetReceiveBuffer(4096);
  ASSERT_TRUE(stalled.Connect(port));
  // With the stalled client these fill the six places of kMaxClients. Each greeting is read before
  // the next connect, so the seventh cannot overtake them.
  std::vector<TcpClient> live(5);
  for (auto& c : live) {
    ASSERT_TRUE(c.Connect(port));
    ASSERT_EQ(c.Read(kGreeting.size()).size(), kGreeting.size());
  }
  TcpClient seventh;
  ASSERT_TRUE(seventh.Connect(port));
  const auto refusal = seventh.Read(kRefusal.size());
  EXPECT_EQ(std::string(refusal.begin(), refusal.end()), kRefusal);
  EXPECT_TRUE(seventh.WaitClosed());

  // Every live client sees each numbered packet in turn (the file loops from its end to 0)
  // over far more data than the stalled client's backlog limit.
  std::vector<std::thread> readers;
  std::vector<int> lost(live.size(), 0);
  for (size_t i = 0; i < live.size(); ++i) {
    readers.emplace_back([&, i] {
      int64_t previous = -1;
      // 2000 blocks are 24064000 bytes, more than five times kMaxBacklog.
      for (int b = 0; b < 2000; ++b) {  // about 24 MB
        const auto block = live[i].Read(kBlock, 20s);
        if (block.size() != kBlock) {
          lost[i] = -1;
          return;
        }
        for (size_t at = 0; at < kBlock; at += 188) {
          if (Pid(&block[at]) != 0x51) continue;
          uint32_t n;
          std::memcpy(&n, &block[at + 184], sizeof n);
          // The modulo lets 0 follow 29999 when the file loops; previous starts at -1 because a
          // client may join at any number.
          if (previous >= 0 && n != (previous + 1) % kFilePackets) ++lost[i];
          previous = n;
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  for (int l : lost) EXPECT_EQ(l, 0);

  // The stalled client, read only now, got its backlog cut: its numbers jump. The cut may
  // fall inside a packet, so packets are found again by their sync bytes.
  ASSERT_EQ(stalled.Read(kGreeting.size()).size(), kGreeting.size());
  const auto rest = stalled.Read(12 * 1024 * 1024, 4s);
  int64_t previous = -1;
  int jumps = 0;
  for (size_t at = 0; at + 188 <= rest.size();) {
    const uint8_t* p = &rest[at];
    // A sync byte counts only if another follows 188 bytes later, or if that place is past the
    // data. Otherwise the search moves on by one byte until it is back in step after a cut.
    if (p[0] != 0x47 || (at + 188 < rest.size() && rest[at + 188] != 0x47)) {
      ++at;
      continue;
    }
    if (Pid(p) == 0x51) {
      uint32_t n;
      std::memcpy(&n, p + 184, sizeof n);
      if (previous >= 0 && n != (previous + 1) % kFilePackets) ++jumps;
      previous = n;
    }
    at += 188;
  }
  // One gap is enough to show that data was dropped while the client stayed connected; the exact
  // count depends on timing.
  EXPECT_GT(jumps, 0);
}

}  // namespace
