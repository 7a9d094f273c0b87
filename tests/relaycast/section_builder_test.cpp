// The rebuilt PAT and PMT, checked byte for byte where the layout matters and otherwise
// through libdvbpsi, which also verifies their CRCs and continuity counters.
#include <gtest/gtest.h>

#include <cstring>

#include "relaycast/bit_stream.h"
#include "relaycast/crc32_mpeg2.h"
#include "relaycast/psi_section_builder.h"
#include "tests/relaycast/ts_fixture.h"

namespace {

using namespace relaytest;
using relaycast::SectionBuilderShared;
using relaycast::PsiSectionBuilder;
using relaycast::TunerRecord;

constexpr uint16_t kService = 2;
constexpr uint16_t kPmtPid = 0x100;
constexpr uint16_t kVideo = 0x101, kAudio = 0x102, kAudio2 = 0x103, kTeletext = 0x104;

// The tuner's record most tests start from: the PCR runs on the video PID, and the video format
// can be varied to test how stream types are rewritten.
TunerRecord Tuner(uint8_t video_format = 0x00) {
  TunerRecord t;
  t.SetServiceID(kService);
  t.SetPmtPID(kPmtPid);
  t.SetVideoPID(kVideo);
  t.SetAudioPID(kAudio);
  t.SetPcrPID(kVideo);
  t.SetVideoFormat(video_format);
  return t;
}

// Collects the packets a PsiSectionBuilder emits. The packet list is declared before the builder,
// whose callback writes to it, so it is created first and destroyed last. The shared state belongs
// to the test and has to outlive this object.
struct Builder {
  explicit Builder(SectionBuilderShared& shared, const TunerRecord& tuner = Tuner())
      : parser(tuner, [this](const uint8_t* p) { Packet copy; std::memcpy(copy.data(), p, 188); out.push_back(copy); }, shared) {}
  // Feeds every packet; true when all were taken.
  bool Feed(const std::vector<Packet>& packets) {
    bool all = true;
    // Feed stands left of the &&, so packets after a refused one are still fed.
    for (const auto& p : packets) all = parser.Feed(p.data()) && all;
    return all;
  }
  // Runs everything emitted so far through a new decoder, so an error in an earlier packet fails
  // the test as well. Returns the last PMT, or an empty one after a failed check.
  DecodedPmt DecodeLastPmt() {
    PsiDecoder decoder(kService);
    for (const auto& p : out) decoder.Push(p.data(), kPmtPid);
    EXPECT_TRUE(decoder.errors.empty()) << decoder.errors.front();
    EXPECT_FALSE(decoder.pmts.empty());
    return decoder.pmts.empty() ? DecodedPmt{} : decoder.pmts.back();
  }
  std::vector<Packet> out;
  PsiSectionBuilder parser;
};

// The service stands between two others by default, so rebuilding means dropping entries on both
// sides of it.
std::vector<Packet> Pat(uint8_t version, uint8_t& cc, std::vector<ProgramEntry> programs = {{1, 0x200}, {kService, kPmtPid}, {3, 0x300}}) {
  return Packetize(PatSection(0x1234, version, programs), 0, cc);
}

std::vector<StreamEntry> FourStreams() {
  return {{0x02, kVideo, {}},
          {0x03, kAudio, LanguageDescriptor("deu")},
          {0x04, kAudio2, LanguageDescriptor("eng")},
          {0x06, kTeletext, {0x56, 0x05, 'd', 'e', 'u', 0x09, 0x00}}};
}

TEST(Crc32Mpeg2, MatchesTheStandardCheckValue) {
  const char* text = "123456789";
  // This CRC has no final inversion, so running it over data followed by its own CRC gives 0; the
  // PAT test below relies on that.
  EXPECT_EQ(relaycast::Crc32Mpeg2(reinterpret_cast<const uint8_t*>(text), 9), 0x0376E6E7u);
}

// The first three fields, 1 + 2 + 29 bits, make FF FF FF F5. Later 101 and 11111 join into
// 10111111, which is 0xBF. Whole bytes are refused while the position is 3 bits into a byte and
// accepted once the 5 bits have filled it.
TEST(BitStream, PacksFieldsMostSignificantFirstAcrossWords) {
  uint8_t buffer[16] = {};
  {
    relaycast::BitStream w(buffer, sizeof buffer);
    w.PutBits(0x1, 1);
    w.PutBits(0x3, 2);
    w.PutBits(0x1FFFFFF5, 29);  // fills the first word exactly
    w.PutBits(0xABCD, 16);
    w.PutBits(0x5, 3);            // leaves the writer off a byte boundary
    EXPECT_FALSE(w.PutBytes(buffer, 1));
    w.PutBits(0x1F, 5);
    EXPECT_TRUE(w.PutBytes(reinterpret_cast<const uint8_t*>("xy"), 2));
    EXPECT_EQ(w.BytesWritten(), 9u);
  }
  const uint8_t expected[] = {0xFF, 0xFF, 0xFF, 0xF5, 0xAB, 0xCD, 0xBF, 'x', 'y'};
  EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));
}

TEST(BitStream, RefusesToWritePastItsBuffer) {
  uint8_t buffer[6] = {};
  // The writer is told of 4 of the 6 bytes, so byte 4 shows whether anything was written past the
  // end.
  relaycast::BitStream w(buffer, 4);
  w.PutBits(0xFFFFFFFF, 32);
  w.PutBits(0xFFFF, 16);
  w.Flush();
  EXPECT_TRUE(w.Overflowed());
  EXPECT_EQ(buffer[4], 0);
}

TEST(SectionBuilder, RebuildsThePatWithTheServiceOnly) {
  SectionBuilderShared shared;
  Builder b(shared);
  uint8_t cc = 7;
  EXPECT_TRUE(b.Feed(Pat(5, cc)));
  ASSERT_EQ(b.out.size(), 1u);
  const Packet& p = b.out[0];
  EXPECT_EQ(p[0], 0x47);
  EXPECT_EQ(p[1], 0x40);
  EXPECT_EQ(p[2], 0x00);
  EXPECT_EQ(p[3], 0x10 | 8) << "continuity follows the received PAT";
  // A zero pointer field, then the section. Its length 0x0D is 13: 5 bytes of header, 4 for the
  // one programme and 4 of CRC. The received version 5 goes out as 6, and E1 00 is three reserved
  // bits followed by PID 0x100.
  const uint8_t body[] = {0x00, 0x00, 0xB0, 0x0D, 0x12, 0x34, 0xC0 | (6 << 1) | 1, 0x00, 0x00, 0x00, 0x02, 0xE1, 0x00};
  EXPECT_EQ(0, std::memcmp(p.data() + 4, body, sizeof body));
  // Starts behind the pointer field and covers 3 + 13 = 16 bytes; the remainder is 0 when the CRC
  // is right.
  EXPECT_EQ(relaycast::Crc32Mpeg2(p.data() + 5, 16), 0u) << "CRC over table id .. CRC";
  // 4 bytes of packet header, the pointer field and 16 bytes of section end at byte 21; the rest
  // is stuffing.
  for (size_t i = 4 + 17; i < 188; ++i) ASSERT_EQ(p[i], 0xFF) << i;
}

// The first builder sends three PATs, but the decoder reports two, since the repeat has version 6
// again. The received 9 goes out as 8. The second builder gets version 5 like the first, yet sends
// 8 and not 6, because the shared state remembers what went before.
TEST(SectionBuilder, PatVersionStepsWithinABuilderAndAcrossBuilders) {
  SectionBuilderShared shared;
  std::vector<int> versions;
  auto decode = [&](Builder& b) {
    // Each builder gets its own decoder, which would otherwise leave out a PAT whose version it
    // has already seen.
    PsiDecoder d(kService);
    for (const auto& p : b.out) d.Push(p.data(), kPmtPid);
    EXPECT_TRUE(d.errors.empty());
    for (const auto& pat : d.pats) {
      ASSERT_EQ(pat.programs.size(), 1u);
      EXPECT_EQ(pat.programs[0].number, kService);
      EXPECT_EQ(pat.programs[0].pid, kPmtPid);
      versions.push_back(pat.version);
    }
  };
  {
    Builder b(shared);
    uint8_t cc = 0;
    b.Feed(Pat(5, cc));
    b.Feed(Pat(5, cc));  // same version: sent again, unchanged
    b.Feed(Pat(9, cc));
    EXPECT_EQ(b.out.size(), 3u);
    decode(b);
  }
  {
    Builder next(shared);
    uint8_t cc = 0;
    next.Feed(Pat(5, cc));
    decode(next);
  }
  EXPECT_EQ(versions, (std::vector<int>{6, 8, 8}));
}

// Streams that aren't allowed are left out, while the programme information and the PCR PID pass
// through unchanged.
TEST(SectionBuilder, PmtKeepsOnlyAllowedStreamsAndBumpsItsVersionWhenMoreAreAllowed) {
  SectionBuilderShared shared;
  Builder b(shared);
  b.parser.Allow(kVideo);
  b.parser.Allow(kAudio);
  const Bytes info = {0x0E, 0x03, 0xC0, 0x12, 0x34};
  const auto pmt = PmtSection(kService, 3, kVideo, info, FourStreams());
  uint8_t cc = 0;
  EXPECT_TRUE(b.Feed(Packetize(pmt, kPmtPid, cc)));
  DecodedPmt first = b.DecodeLastPmt();
  ASSERT_EQ(first.streams.size(), 2u);
  EXPECT_EQ(first.streams[0].pid, kVideo);
  EXPECT_EQ(first.streams[1].pid, kAudio);
  EXPECT_EQ(first.streams[1].descriptors, LanguageDescriptor("deu"));
  EXPECT_EQ(first.program_info, info);
  EXPECT_EQ(first.pcr_pid, kVideo);

  // The received PMT stays at version 3. Allowing one more stream is enough to have it rebuilt,
  // and the new version number tells receivers to read it again. It has 5 bits, so 31 is followed
  // by 0.
  b.parser.Allow(kAudio2);
  b.Feed(Packetize(pmt, kPmtPid, cc));
  DecodedPmt second = b.DecodeLastPmt();
  ASSERT_EQ(second.streams.size(), 3u);
  EXPECT_EQ(second.streams[2].pid, kAudio2);
  EXPECT_EQ(second.version, (first.version + 1) % 32);
}

// A receiver takes an equal counter for a duplicate packet, so the counter goes from 5 to 6
// although the 184 bytes behind the header are the same.
TEST(SectionBuilder, RepeatedPmtVersionIsResentWithTheNextContinuityCounter) {
  SectionBuilderShared shared;
  Builder b(shared);
  b.parser.Allow(kVideo);
  const auto pmt = PmtSection(kService, 3, kVideo, {}, FourStreams());
  uint8_t cc = 4;
  b.Feed(Packetize(pmt, kPmtPid, cc));
  b.Feed(Packetize(pmt, kPmtPid, cc));
  ASSERT_EQ(b.out.size(), 2u);
  EXPECT_EQ(b.out[0][3] & 0x0F, 5);
  EXPECT_EQ(b.out[1][3] & 0x0F, 6);
  EXPECT_EQ(0, std::memcmp(b.out[0].data() + 4, b.out[1].data() + 4, 184));
}

// One stream entry as received and as it should come out, with the two settings that decide about
// rewriting it.
struct EntryCase {
  const char* name;
  bool convert_ac3;
  uint8_t video_format;
  StreamEntry stream;
  DecodedStream expected;
};

// Conversion turns type 0x06 with an AC-3 descriptor into 0x81 and puts a lone registration
// descriptor in place of the whole loop, so the language goes too. Without that descriptor the
// entry stays as it is. On the video PID, format 0x12 from the tuner turns 0x06 into 0x1B, the
// type for H.264; format 0x22 doesn't.
TEST(SectionBuilder, RewritesStreamEntries) {
  const Bytes ac3_and_language = [] {
    Bytes d = LanguageDescriptor("deu");
    const Bytes ac3 = Ac3Descriptor();
    d.insert(d.end(), ac3.begin(), ac3.end());
    return d;
  }();
  const EntryCase cases[] = {
      {"AC-3 converted", true, 0x00, {0x06, kAudio, ac3_and_language}, {0x81, kAudio, RegistrationDescriptor("AC-3")}},
      {"AC-3 kept", false, 0x00, {0x06, kAudio, ac3_and_language}, {0x06, kAudio, ac3_and_language}},
      {"private data without AC-3", true, 0x00, {0x06, kAudio, LanguageDescriptor("deu")}, {0x06, kAudio, LanguageDescriptor("deu")}},
      {"H.264 video marked by the tuner", false, 0x12, {0x06, kVideo, {}}, {0x1B, kVideo, {}}},
      {"other video format", false, 0x22, {0x06, kVideo, {}}, {0x06, kVideo, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SectionBuilderShared shared;
    shared.ConvertAC3 = c.convert_ac3;
    Builder b(shared, Tuner(c.video_format));
    // Anything not allowed would be missing from the rebuilt PMT, and there would be no entry to
    // compare.
    b.parser.Allow(c.stream.pid);
    uint8_t cc = 0;
    b.Feed(Packetize(PmtSection(kService, 1, kVideo, {}, {c.stream}), kPmtPid, cc));
    const DecodedPmt pmt = b.DecodeLastPmt();
    ASSERT_EQ(pmt.streams.size(), 1u);
    EXPECT_EQ(pmt.streams[0].type, c.expected.type);
    EXPECT_EQ(pmt.streams[0].pid, c.expected.pid);
    EXPECT_EQ(pmt.streams[0].descriptors, c.expected.descriptors);
  }
}

// Each case spoils one field of the same good PAT packet. An adaptation field of 183 bytes plus
// its length byte fills all 184, so that packet holds no section data and still counts as taken.
TEST(SectionBuilder, TakesOnlyWellFormedTablePackets) {
  uint8_t cc = 0;
  const Packet pat = Pat(1, cc)[0];
  struct Case {
    const char* name;
    void (*change)(Packet&);
    bool taken;
  } cases[] = {
      {"PAT", [](Packet&) {}, true},
      {"wrong sync byte", [](Packet& p) { p[0] = 0x46; }, false},
      {"transport error", [](Packet& p) { p[1] |= 0x80; }, false},
      {"no payload (00)", [](Packet& p) { p[3] &= 0xCF; }, false},
      {"adaptation only (10)", [](Packet& p) { p[3] = (p[3] & 0xCF) | 0x20; }, false},
      {"other PID", [](Packet& p) { p[2] = 0x40; }, false},
      {"adaptation field filling the packet", [](Packet& p) { p[3] |= 0x30; p[4] = 183; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SectionBuilderShared shared;
    Builder b(shared);
    Packet p = pat;
    c.change(p);
    EXPECT_EQ(b.parser.Feed(p.data()), c.taken);
    // A refused packet must not cause any output either.
    if (!c.taken) {
      EXPECT_TRUE(b.out.empty());
    }
  }
}

// Once a PAT has come without the service, the builder stays passive: it refuses even a later PAT
// that lists the service, and the PMT as well.
TEST(SectionBuilder, PatWithoutTheServiceMakesItPassive) {
  SectionBuilderShared shared;
  Builder b(shared);
  uint8_t cc = 0, pmt_cc = 0;
  b.Feed(Pat(1, cc, {{1, 0x200}, {3, 0x300}}));
  EXPECT_TRUE(b.out.empty());
  EXPECT_FALSE(b.Feed(Pat(1, cc)));
  EXPECT_FALSE(b.Feed(Packetize(PmtSection(kService, 1, kVideo, {}, FourStreams()), kPmtPid, pmt_cc)));
  EXPECT_TRUE(b.out.empty());
}

TEST(SectionBuilder, ContinuityGapAbandonsTheSection) {
  SectionBuilderShared shared;
  Builder b(shared);
  b.parser.Allow(kVideo);
  std::vector<StreamEntry> many;
  for (uint16_t i = 0; i < 40; ++i) many.push_back({0x03, static_cast<uint16_t>(0x400 + i), LanguageDescriptor("deu")});
  // The one allowed stream comes last, in the part of the section that the third packet carries.
  many.push_back({0x02, kVideo, {}});
  const auto pmt = PmtSection(kService, 1, kVideo, {}, many);
  uint8_t cc = 0;
  auto packets = Packetize(pmt, kPmtPid, cc);
  ASSERT_GE(packets.size(), 3u);
  // Leaving out the second packet makes the counter jump by two; the pieces on either side must
  // not be joined.
  b.Feed({packets[0], packets[2]});
  EXPECT_TRUE(b.out.empty());
  // The same section sent whole is built, so the abandoned one hasn't been recorded as seen.
  b.Feed(Packetize(pmt, kPmtPid, cc));
  EXPECT_EQ(b.DecodeLastPmt().streams.size(), 1u);
}

TEST(SectionBuilder, SectionsClaimingMoreThanTheyHoldEndThere) {
  // Hand-made PMT bodies whose inner lengths overrun the section.
  struct Case {
    const char* name;
    Bytes body;  // from program_number to the end of the stream loop
    // Just the video PID 0x101 is allowed, so this is 1 where its entry can still be read and 0
    // where the lengths hide it or cut it off.
    size_t streams;
  } cases[] = {
      {"ES info length past the end", {0x00, 0x02, 0xC3, 0, 0, 0xE1, 0x01, 0xF0, 0x00, 0x02, 0xE1, 0x01, 0xF0, 0x00, 0x03, 0xE1, 0x02, 0xF3, 0xFF}, 1},
      {"program info past the end", {0x00, 0x02, 0xC3, 0, 0, 0xE1, 0x01, 0xFF, 0xFF, 0x02, 0xE1, 0x01, 0xF0, 0x00}, 0},
      {"descriptor past its loop", {0x00, 0x02, 0xC3, 0, 0, 0xE1, 0x01, 0xF0, 0x03, 0x0A, 0x7F, 0x00, 0x02, 0xE1, 0x01, 0xF0, 0x00}, 1},
      {"truncated stream entry", {0x00, 0x02, 0xC3, 0, 0, 0xE1, 0x01, 0xF0, 0x00, 0x02, 0xE1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes section{0x02, 0, 0};
    section.insert(section.end(), c.body.begin(), c.body.end());
    // The length counts what follows the first three bytes, including the CRC still to be added: a
    // body of 19 bytes gives 19 + 4 = 23.
    const size_t length = section.size() - 3 + 4;
    section[1] = static_cast<uint8_t>(0xB0 | (length >> 8));
    section[2] = static_cast<uint8_t>(length);
    // Room for the CRC, which RefreshCrc then fills in; without a valid one the section would be
    // dropped before its inner lengths mattered.
    for (int i = 0; i < 4; ++i) section.push_back(0);
    RefreshCrc(section);
    SectionBuilderShared shared;
    Builder b(shared);
    b.parser.Allow(kVideo);
    uint8_t cc = 0;
    b.Feed(Packetize(section, kPmtPid, cc));
    // With no stream left, sending nothing and sending a PMT without streams are both accepted.
    if (c.streams == 0 && b.out.empty()) continue;
    EXPECT_EQ(b.DecodeLastPmt().streams.size(), c.streams);
  }
}

TEST(SectionBuilder, SectionTooLargeToRebuildIsNotEmitted) {
  SectionBuilderShared shared;
  Builder b(shared);
  b.parser.Allow(kVideo);
  Bytes info;
  // Descriptors of 6 bytes are added up to 984. With 12 bytes of header, one 5-byte entry and the
  // CRC the section has 1005 bytes: still a legal PMT, so its packets are taken, but too much for
  // the builder to send again.
  while (info.size() + 6 < 990) {
    const Bytes d = LanguageDescriptor("deu");
    info.insert(info.end(), d.begin(), d.end());
  }
  uint8_t cc = 0;
  EXPECT_TRUE(b.Feed(Packetize(PmtSection(kService, 1, kVideo, info, {{0x02, kVideo, {}}}), kPmtPid, cc)));
  EXPECT_TRUE(b.out.empty());
}

// Being taken means that the packet belongs to the builder's tables, not that its content was
// used: damaged sections are taken too, but change no state and send nothing.
TEST(SectionBuilder, TakesButNeverUsesCorruptedOrTooShortSections) {
  SectionBuilderShared shared;
  Builder b(shared);
  b.parser.Allow(kVideo);
  uint8_t cc = 0, pmt_cc = 0;
  b.Feed(Pat(5, cc));
  ASSERT_EQ(b.out.size(), 1u);

  auto moved = Pat(6, cc, {{kService, 0x1F0}});
  // The section starts at byte 5 and its first entry at byte 13, with the PID in bytes 15 and 16,
  // so 0x1F0 becomes 0x1F1.
  moved[0][16] ^= 0x01;  // in the PMT PID of the entry: the CRC fails
  EXPECT_TRUE(b.Feed(moved));
  // Too short to hold a version: the stuffing after it would read as a current version 31.
  EXPECT_TRUE(b.Feed(Packetize({0x00, 0xB0, 0x01, 0x00}, 0, cc)));
  EXPECT_EQ(b.out.size(), 1u) << "neither sends a PAT";
  EXPECT_EQ(b.parser.PmtPID, kPmtPid);

  const auto pmt = Packetize(PmtSection(kService, 1, kVideo, {}, FourStreams()), kPmtPid, pmt_cc);
  auto corrupted = pmt;
  // Falls in the language descriptor of the second stream, so the section's structure is intact
  // and the CRC alone gives the damage away.
  corrupted[0][30] ^= 0x01;
  EXPECT_TRUE(b.Feed(corrupted));
  EXPECT_EQ(b.out.size(), 1u);
  // Has the same version and continuity counter as the corrupted packet and must be used all the
  // same.
  b.Feed(pmt);
  EXPECT_EQ(b.DecodeLastPmt().streams.size(), 1u);
}

}  // namespace
