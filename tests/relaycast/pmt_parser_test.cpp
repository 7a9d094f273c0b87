// Which audio streams the parser finds, and when it takes a PMT at all.
#include <gtest/gtest.h>

#include "relaycast/pmt_parser.h"
#include "tests/relaycast/ts_fixture.h"

namespace {

using namespace relaytest;
using relaycast::PmtParser;
using relaycast::TunerRecord;

constexpr uint16_t kService = 7;
constexpr uint16_t kPmtPid = 0x100;

// Drives a PmtParser set up for service 7 with its PMT on 0x100. The continuity counters are kept
// here so that the packets of one call can follow on from those of the call before; starting
// afresh each time would look like a gap or a repeat.
struct Parser {
  // A filter of 0 accepts a PAT from any transport stream with a nonzero ID; any other value has
  // to match the PAT's ID.
  explicit Parser(uint16_t ts_filter = 0) {
    TunerRecord t;
    t.SetServiceID(kService);
    t.SetPmtPID(kPmtPid);
    t.SetTransportStreamID(ts_filter);
    parser.Init(t);
  }
  // How many of the packets reported a new PMT.
  int Feed(const std::vector<Packet>& packets) {
    int taken = 0;
    for (const auto& p : packets) taken += parser.Feed(p.data()) ? 1 : 0;
    return taken;
  }
  // Another programme comes first in the PAT, so the parser has to choose by service ID and not by
  // position.
  int Pat(uint16_t ts_id, uint8_t version, uint16_t pmt_pid = kPmtPid) {
    return Feed(Packetize(PatSection(ts_id, version, {{1, 0x300}, {kService, pmt_pid}}), 0, pat_cc));
  }
  int Pmt(const std::vector<StreamEntry>& streams, uint8_t version = 1, uint16_t pid = kPmtPid) {
    return Feed(Packetize(PmtSection(kService, version, 0x101, {}, streams), pid, pmt_cc));
  }
  std::vector<uint16_t> Audio() const { return {parser.AudioPIDs, parser.AudioPIDs + parser.AudioCount}; }
  PmtParser parser;
  uint8_t pat_cc = 0, pmt_cc = 0;
};

// Joins descriptors into one descriptor loop, or whole sections into one payload.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The stream type decides first, and descriptors count just for the types that need them: 0x06
// wants an AC-3 descriptor, 0x81 an AC-3 registration, and 0x90 is skipped whatever it carries. A
// stream is listed once per AC-3 descriptor, so two of them give 0x106 twice.
TEST(PmtParser, FindsAudioStreamsByTypeAndDescriptor) {
  struct Case {
    const char* name;
    std::vector<StreamEntry> streams;
    std::vector<uint16_t> audio;
  } cases[] = {
      {"MPEG and AAC audio types",
       {{0x02, 0x101, {}}, {0x03, 0x102, {}}, {0x04, 0x103, {}}, {0x0F, 0x104, {}}, {0x11, 0x105, {}}},
       {0x102, 0x103, 0x104, 0x105}},
      {"private data with one AC-3 descriptor", {{0x06, 0x106, Concat({LanguageDescriptor("deu"), Ac3Descriptor()})}}, {0x106}},
      {"private data with two AC-3 descriptors", {{0x06, 0x106, Concat({Ac3Descriptor(), Ac3Descriptor()})}}, {0x106, 0x106}},
      {"private data without AC-3 (teletext)", {{0x06, 0x107, {0x56, 0x00}}}, {}},
      {"0x81 with AC-3 registration", {{0x81, 0x108, RegistrationDescriptor("AC-3")}}, {0x108}},
      {"0x81 with another registration", {{0x81, 0x108, RegistrationDescriptor("DTS1")}}, {}},
      {"AC-3 descriptor on a type the parser skips", {{0x90, 0x109, Ac3Descriptor()}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parser p;
    // Without an accepted PAT the PMT would be ignored.
    p.Pat(1, 0);
    EXPECT_EQ(p.Pmt(c.streams), 1);
    EXPECT_EQ(p.Audio(), c.audio);
  }
}

TEST(PmtParser, KeepsTheFirst24AudioStreams) {
  std::vector<StreamEntry> streams;
  // Thirty PIDs from 0x200 to 0x21D; the list ends with index 23, which is 0x217, and the other
  // six are dropped.
  for (uint16_t i = 0; i < 30; ++i) streams.push_back({0x03, static_cast<uint16_t>(0x200 + i), {}});
  Parser p;
  p.Pat(1, 0);
  EXPECT_EQ(p.Pmt(streams), 1);
  ASSERT_EQ(p.parser.AudioCount, 24);
  EXPECT_EQ(p.parser.AudioPIDs[23], 0x200 + 23);
}

// The PMT refused before the PAT has version 1 too, and is accepted afterwards: a refused PMT must
// not be remembered as seen.
TEST(PmtParser, TakesEachPmtVersionOnceAndOnlyAfterAnAcceptedPat) {
  const std::vector<StreamEntry> streams = {{0x03, 0x102, {}}};
  Parser p;
  EXPECT_EQ(p.Pmt(streams), 0) << "no PAT yet";
  p.Pat(1, 0);
  EXPECT_EQ(p.Pmt(streams), 1);
  EXPECT_EQ(p.Pmt(streams), 0) << "same version";
  EXPECT_EQ(p.Pmt(streams, 2), 1);
}

TEST(PmtParser, IgnoresPmtsUntilThePatIsOfTheRightTransportStream) {
  const std::vector<StreamEntry> streams = {{0x03, 0x102, {}}};
  {
    Parser filtered(1);
    filtered.Pat(2, 0);
    EXPECT_EQ(filtered.Pmt(streams), 0);
    // New version numbers for both tables, so the refusal can't come from their being repeats.
    filtered.Pat(2, 1);
    EXPECT_EQ(filtered.Pmt(streams, 2), 0);
  }
  {
    Parser zero_id;
    zero_id.Pat(0, 0);
    EXPECT_EQ(zero_id.Pmt(streams), 0) << "a PAT with transport stream ID 0 leaves the parser without one";
  }
}

// The tuner's record says 0x100 but the PAT says 0x1F0. The PAT wins: the parser starts over with
// the new PID and keeps its service ID.
TEST(PmtParser, FollowsThePmtPidThePatAnnounces) {
  Parser p;
  p.Pat(1, 0, 0x1F0);
  EXPECT_EQ(p.parser.PmtPID, 0x1F0);
  EXPECT_EQ(p.parser.ServiceID, kService);
  EXPECT_EQ(p.Pmt({{0x03, 0x102, {}}}), 0) << "the old PID is no longer followed";
  p.Pat(1, 1, 0x1F0);  // the reset also forgot the accepted transport stream
  EXPECT_EQ(p.Pmt({{0x03, 0x102, {}}}, 1, 0x1F0), 1);
}

TEST(PmtParser, IgnoresPacketsWithoutPayload) {
  Parser p;
  p.Pat(1, 0);
  auto packets = Packetize(PmtSection(kService, 1, 0x101, {}, {{0x03, 0x102, {}}}), kPmtPid, p.pmt_cc);
  // Clears the two adaptation field control bits and sets "adaptation field only", so 0x1n becomes
  // 0x2n while the counter n stays.
  packets[0][3] = (packets[0][3] & 0xCF) | 0x20;
  EXPECT_EQ(p.Feed(packets), 0);
  // -1 stands for no PMT seen yet.
  EXPECT_EQ(p.parser.LastPmtVersion, -1);
  EXPECT_FALSE(p.parser.PmtAssembly.collecting);
}

TEST(PmtParser, ReadsSeveralSectionsInOnePacket) {
  Parser p;
  p.Pat(1, 0);
  // Another programme's PMT on the same PID, then ours, in the same payload.
  const Bytes other = PmtSection(9, 1, 0x101, {}, {{0x03, 0x301, {}}});
  // Each section is 21 bytes long (12 of header, 5 for the stream, 4 of CRC), so both fit into one
  // payload of 184 bytes.
  const Bytes ours = PmtSection(kService, 1, 0x101, {}, {{0x04, 0x102, {}}});
  const auto packets = Packetize(Concat({other, ours}), kPmtPid, p.pmt_cc);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(p.Feed(packets), 1);
  EXPECT_EQ(p.Audio(), std::vector<uint16_t>{0x102});
}

TEST(PmtParser, StreamLoopThatOverrunsTheSectionEndsThere) {
  Parser p;
  p.Pat(1, 0);
  // The second entry claims 0x3FF bytes of descriptors; the third lies beyond what it holds.
  Bytes section = PmtSection(kService, 1, 0x101, {}, {{0x03, 0x102, {}}, {0x06, 0x103, Ac3Descriptor()}, {0x04, 0x104, {}}});
  // The stream loop starts at byte 12 and the first entry takes 5, so bytes 20 and 21 hold the
  // second entry's descriptor length. F3 FF is four reserved bits followed by 0x3FF.
  section[12 + 5 + 3] = 0xF3;
  section[12 + 5 + 4] = 0xFF;
  // With the old CRC the section would be refused before its lengths were looked at.
  RefreshCrc(section);
  EXPECT_EQ(p.Feed(Packetize(section, kPmtPid, p.pmt_cc)), 1);
  // The AC-3 descriptor inside the section still counts; the third entry has been swallowed as
  // descriptor bytes.
  EXPECT_EQ(p.Audio(), (std::vector<uint16_t>{0x102, 0x103}));
}

TEST(PmtParser, TakesNoCorruptedOrTooShortSection) {
  std::vector<StreamEntry> streams;
  // Forty streams of 11 bytes and 16 bytes around them make 456, which takes three packets.
  for (uint16_t i = 0; i < 40; ++i) streams.push_back({0x03, static_cast<uint16_t>(0x200 + i), LanguageDescriptor("deu")});
  Parser p;
  p.Pat(1, 0);
  auto packets = Packetize(PmtSection(kService, 1, 0x101, {}, streams), kPmtPid, p.pmt_cc);
  ASSERT_GE(packets.size(), 3u);
  packets[1][100] ^= 0x01;
  EXPECT_EQ(p.Feed(packets), 0) << "a changed byte fails the CRC";
  // Same version as the corrupted one, so a section that fails its CRC must not leave its version
  // behind.
  EXPECT_EQ(p.Pmt(streams), 1) << "the intact section over three packets";
  EXPECT_EQ(p.parser.AudioCount, 24);

  // Too short to hold a version: the stuffing after it would read as version 31.
  p.Feed(Packetize({0x00, 0xB0, 0x01, 0x00}, 0, p.pat_cc));
  // Had the short section been taken for version 31, this PAT would pass as a repeat and the PMT
  // PID would stay at 0x100.
  p.Pat(1, 31, 0x1F0);
  EXPECT_EQ(p.parser.PmtPID, 0x1F0) << "PAT version 31 is still new";
}

}  // namespace
