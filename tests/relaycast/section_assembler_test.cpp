// Which sections the assembler hands out from a PID's packets: only whole ones of its table
// whose CRC holds, however they are laid over the packets.
#include <gtest/gtest.h>

#include "relaycast/section_assembler.h"
#include "tests/relaycast/ts_fixture.h"

namespace {

using namespace relaytest;
using relaycast::SectionAssembler;

constexpr uint16_t kPid = 0x100;

// A PMT of 16 + 11 * streams bytes.
Bytes Pmt(uint16_t program, int streams) {
  std::vector<StreamEntry> entries;
  for (int i = 0; i < streams; ++i) entries.push_back({0x03, static_cast<uint16_t>(0x200 + i), LanguageDescriptor("deu")});
  return PmtSection(program, 1, 0x101, {}, entries);
}

// Changes a finished section. With the CRC refreshed, the edited field is the sole reason left to
// refuse it; without, the CRC itself is what fails.
Bytes Edited(Bytes section, void (*edit)(Bytes&), bool refresh_crc) {
  edit(section);
  if (refresh_crc) RefreshCrc(section);
  return section;
}

// Runs the packets through a new assembler for table 0x02, the PMT, and copies each section inside
// the callback.
std::vector<Bytes> Assemble(const std::vector<Packet>& packets) {
  SectionAssembler assembler(0x02);
  std::vector<Bytes> sections;
  for (const auto& p : packets)
    assembler.Push(p.data(), [&](const uint8_t* s, size_t n) { sections.emplace_back(s, s + n); });
  return sections;
}

TEST(SectionAssembler, HandsOutWholeSectionsOfItsTableWhoseCrcHolds) {
  const Bytes first = Pmt(1, 40), second = Pmt(2, 40), small = Pmt(3, 1);
  // At 456 bytes it ends in its third packet, where the section after it begins.
  ASSERT_GT(first.size(), 2 * 184u);
  const Bytes corrupted = Edited(first, [](Bytes& s) { s[200] ^= 0x01; }, false);
  // A length field of 5 makes 8 bytes in all, less than the 12 that header and CRC need. The empty
  // edit is there to get a valid CRC.
  const Bytes too_short = Edited({0x02, 0xB0, 0x05, 0x00, 0x03, 0xC3, 0x00, 0x00}, [](Bytes&) {}, true);
  const Bytes other_table = Edited(small, [](Bytes& s) { s[0] = 0xC0; }, true);
  // Clears the section syntax indicator, the top bit of the second byte.
  const Bytes no_syntax = Edited(small, [](Bytes& s) { s[1] &= 0x7F; }, true);
  // 16 + 11 * 92 = 1028 bytes, just over the limit of 1024.
  const Bytes too_long = Pmt(4, 92);
  ASSERT_GT(too_long.size(), 1024u);

  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::vector<Bytes> expected;
  };
  std::vector<Case> cases;
  // The cases with a bad section put a good one behind it, which shows that the assembler finds
  // its place again.
  auto back_to_back = [](const std::vector<Bytes>& sections) {
    uint8_t cc = 5;
    return PacketizeBackToBack(sections, kPid, cc);
  };
  cases.push_back({"over several packets, the next one beginning where it ends", back_to_back({first, second}), {first, second}});
  cases.push_back({"two sections in one packet", back_to_back({small, small}), {small, small}});
  cases.push_back({"a changed byte fails the CRC", back_to_back({corrupted, small}), {small}});
  cases.push_back({"shorter than header and CRC", back_to_back({too_short, small}), {small}});
  cases.push_back({"another table on the PID", back_to_back({other_table, small}), {small}});
  cases.push_back({"without the syntax part", back_to_back({no_syntax, small}), {small}});
  cases.push_back({"longer than a PMT may be", back_to_back({too_long, small}), {small}});
  {
    auto packets = back_to_back({first, small});
    // Takes out the middle of three packets. The first section is lost, but the small one starts
    // in the third packet and is still found.
    packets.erase(packets.begin() + 1);
    cases.push_back({"a lost packet", packets, {small}});
  }
  {
    auto packets = back_to_back({first});
    // The copy has the same continuity counter as its original; its bytes must not be added twice.
    packets.insert(packets.begin() + 1, packets[1]);
    cases.push_back({"a repeated packet", packets, {first}});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Assemble(c.packets), c.expected);
  }
}

}  // namespace
