// Broadcasts of the real libvlc 3 (Debian's libvlc5 and vlc-plugin-base, installed by
// scripts/setup): these fail, not skip, when the library is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "http_probe.h"
#include "portico/stream/broadcast_control.h"
#include "portico/stream/stream_choices.h"
#include "portico/stream/vlc_library.h"
#include "temp_folder.h"

using namespace std::chrono_literals;
using portico::stream::BroadcastControl;
using portico::stream::VlcLibrary;
using stream_testing::FetchBody;
using stream_testing::FreePort;
using stream_testing::LooksLikeTransportStream;
using stream_testing::Refused;

namespace {

const std::filesystem::path kRecording =
    std::filesystem::path(TELARION_SOURCE_DIR) / "viewer-sim/fixtures/sample/media/recordings/rec1.ts";

// A port stops listening shortly after its broadcast is stopped.
bool RefusedWithin(uint16_t port, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!Refused(port)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(VlcLibrary, BindsTheInstalledLibrary) {
  ASSERT_NE(VlcLibrary::System().Bind(), nullptr) << "libvlc.so.5 missing: run scripts/setup";
  EXPECT_EQ(VlcLibrary::System().LoadError(), portico::stream::kVlcLoaded);

  VlcLibrary missing("libnot-a-library.so.0");
  EXPECT_EQ(missing.Bind(), nullptr);
  EXPECT_EQ(missing.LoadError(), portico::stream::kVlcNotLoaded);

  VlcLibrary other("libc.so.6");  // loads, but has none of the functions
  EXPECT_EQ(other.Bind(), nullptr);
  EXPECT_EQ(other.LoadError(), portico::stream::kVlcEntryMissing);
}

TEST(VlcBroadcast, RecordingIsServedRestartedAndStopped) {
  ASSERT_TRUE(std::filesystem::exists(kRecording)) << "sample media missing: run scripts/setup";
  testing_support::TempFolder tmp;
  // A name that would not survive as part of a URL.
  const auto file = tmp / "a b#1%.ts";
  std::filesystem::copy_file(kRecording, file);

  BroadcastControl control;
  const auto preset = portico::stream::BuiltInPresets()[0];
  const uint16_t first = FreePort();
  control.StartBroadcast("127.0.0.1", file.string(), first, preset);
  ASSERT_TRUE(control.HasInstance());
  // Generous waits: a loaded machine (browsers, other broadcasts) can hold libvlc up for seconds.
  auto body = FetchBody(first, 188 * 20, 30s);
  ASSERT_TRUE(body) << "nothing served on " << first;
  EXPECT_TRUE(LooksLikeTransportStream(body->body, 20));

  const uint16_t second = FreePort();
  control.StartBroadcast("127.0.0.1", file.string(), second, preset);
  EXPECT_EQ(control.Broadcasts(), (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_TRUE(RefusedWithin(first, 3s)) << "the first broadcast still serves";
  body = FetchBody(second, 188 * 20, 30s);
  ASSERT_TRUE(body);
  EXPECT_TRUE(LooksLikeTransportStream(body->body, 20));

  control.StopBroadcast("127.0.0.1");
  EXPECT_TRUE(control.Broadcasts().empty());
  EXPECT_TRUE(RefusedWithin(second, 3s)) << "the port stays taken after the stop";
}

TEST(VlcBroadcast, MissingInputServesNothingAndStopsCleanly) {
  BroadcastControl control;
  const uint16_t port = FreePort();
  control.StartBroadcast("10.1.1.1", "/nonexistent/recording.ts", port, portico::stream::BuiltInPresets()[0]);
  EXPECT_EQ(control.Broadcasts(), (std::vector<std::string>{"10.1.1.1"}));
  EXPECT_FALSE(FetchBody(port, 1, 1500ms));
  control.StopBroadcast("10.1.1.1");
  control.StopBroadcast("10.1.1.1");  // a second stop: the library's error is cleared
  EXPECT_TRUE(control.Broadcasts().empty());
}

}  // namespace
