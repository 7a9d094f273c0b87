/*
 * Checks the rules that turn a preset into the option text for the transcoding library. Presets
 * taken from the built-in list are changed in one or a few fields and passed to OutputChain or
 * PlaysInBrowser, while the index and scale checks are tried directly at the edges of what they
 * accept.
 */
#include "portico/stream/stream_choices.h"

#include <gtest/gtest.h>

#include "portico/stream/output_chain.h"

using portico::StreamPreset;
using namespace portico::stream;

namespace {

// Returns a copy that a test may change freely. An unknown name throws, so a renamed built-in
// preset is reported by name instead of giving odd chains.
StreamPreset Named(const std::string& name) {
  for (const StreamPreset& p : BuiltInPresets())
    if (p.Name == name) return p;
  throw std::runtime_error("no built-in preset " + name);
}

TEST(OutputChain, FollowsThePreset) {
  // "LAN VLC" has both switches off, so turning on one of them gives a chain with just that half
  // of the transcode options.
  StreamPreset audioOnly = Named("LAN VLC");
  audioOnly.UseAudio = true;
  StreamPreset videoOnly = Named("LAN VLC");
  videoOnly.UseVideo = true;
  videoOnly.VSize = "0.50";
  videoOnly.VRate = 512;
  struct Case {
    const char* name;
    StreamPreset preset;
    int port;
    const char* chain;
  } cases[] = {
      {"no transcoding", Named("LAN VLC"), 3335, "#duplicate{dst=std{access=http,mux=ts,dst=:3335}}"},
      {"both transcoded", Named("LAN WMP"), 3335,
       "#transcode{vcodec=WMV2,vb=1024,scale=1.00,acodec=mp3,ab=128,channels=2}:"
       "duplicate{dst=std{access=http,mux=asf,dst=:3335}}"},
      {"audio only, no leading comma", audioOnly, 4000,
       "#transcode{acodec=mp2a,ab=128,channels=2}:duplicate{dst=std{access=http,mux=ts,dst=:4000}}"},
      {"video only, scale as it stands", videoOnly, 4000,
       "#transcode{vcodec=mp2v,vb=512,scale=0.50}:duplicate{dst=std{access=http,mux=ts,dst=:4000}}"},
      {"for the browser", Named("Browser"), 3335,
       "#transcode{vcodec=h264,vb=2048,scale=0.75,acodec=mp4a,ab=128,channels=2}:"
       "duplicate{dst=std{access=http,mux=ts,dst=:3335}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputChain(c.preset, c.port), c.chain) << c.name;
}

TEST(OutputChain, IndexOutsideItsTableMakesNoChain) {
  for (int field = 0; field < 3; ++field) {
    // "LAN WMP" transcodes both video and audio, so all three indexes are needed for its chain.
    // The value 200 is past the end of each table, and one bad index is enough to give an empty
    // text.
    StreamPreset p = Named("LAN WMP");
    (field == 0 ? p.Muxer : field == 1 ? p.VCodec : p.ACodec) = 200;
    EXPECT_EQ(OutputChain(p, 3335), "") << field;
  }
}

// Each pair tries the last index of a table and the one after it: containers end at 3, video
// codecs at 6 and audio codecs at 4.
TEST(StreamChoices, IndexesInsideTheirTables) {
  EXPECT_EQ(ContainerIndex(3), 3);
  EXPECT_FALSE(ContainerIndex(4));
  EXPECT_EQ(VideoCodecIndex(6), 6);
  EXPECT_FALSE(VideoCodecIndex(7));
  EXPECT_EQ(AudioCodecIndex(4), 4);
  EXPECT_FALSE(AudioCodecIndex(5));
  EXPECT_FALSE(ContainerIndex(-1));
  EXPECT_FALSE(AudioCodecIndex(256 + 1));  // no wrapping into the table
}

// The text goes into the chain unchanged as "scale=0.50", so a comma or a brace in it would change
// the options around it. Digits with at most one dot pass, and at least one digit is required.
TEST(StreamChoices, ScaleText) {
  for (const char* ok : {"0.50", "1", "1.", ".5", "10.25"}) EXPECT_TRUE(IsScaleText(ok)) << ok;
  for (const char* bad : {"", ".", "1.0.0", "0,5", "1}", "0.5,vcodec=x", "-1", " 1"})
    EXPECT_FALSE(IsScaleText(bad)) << bad;
}

TEST(StreamChoices, WhatPlaysInTheBrowser) {
  StreamPreset browser = BrowserPreset();
  EXPECT_TRUE(PlaysInBrowser(browser));
  StreamPreset p = browser;
  p.Muxer = 3;
  EXPECT_FALSE(PlaysInBrowser(p)) << "ASF";
  // Going back to the full browser preset before each change leaves exactly one field to explain
  // the refusal.
  p = browser;
  p.UseVideo = false;
  EXPECT_FALSE(PlaysInBrowser(p)) << "source video passes through";
  p = browser;
  p.ACodec = 1;
  EXPECT_FALSE(PlaysInBrowser(p)) << "MPEG audio";
  p = browser;
  p.UseAudio = false;
  EXPECT_FALSE(PlaysInBrowser(p)) << "source audio passes through";
}

}  // namespace
