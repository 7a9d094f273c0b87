#include "portico/viewer/sorted_list.h"

#include <gtest/gtest.h>

#include <random>

using namespace viewer;

namespace {

constexpr uint64_t Key(uint32_t channelKey, uint16_t network, uint8_t tuner) {
  return channelKey | static_cast<uint64_t>(network) << 32 | static_cast<uint64_t>(tuner) << 48;
}

TEST(GuideKeys, Compare) {
  struct Case {
    uint64_t x, y;
    int sign;
  } cases[] = {
      {Key(5, 1, 2), Key(6, 1, 2), -1},
      {Key(0x80000000u, 0, 0), Key(1, 0, 0), 1},  // low 32 bits compare unsigned
      {Key(5, 1, 2), Key(5, 1, 0), 0},            // zero tuner code matches any
      {Key(5, 1, 2), Key(5, 0, 3), -1},           // tuner codes both set and differing
      {Key(5, 1, 2), Key(5, 9, 2), -1},           // same tuner, networks differ
      {Key(5, 0, 2), Key(5, 9, 2), 0},            // zero network matches any
  };
  for (const Case& c : cases) {
    int r = CompareKeys(c.x, c.y);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::hex << c.x << " vs " << c.y;
  }
}

TEST(GuideKeys, AddKeyIfNewKeepsOneEntryPerGuideChannelInOrder) {
  SortedInt64List set;
  EXPECT_TRUE(AddKeyIfNew(Key(7, 1, 2), set));
  EXPECT_FALSE(AddKeyIfNew(Key(7, 1, 0), set));  // same guide channel, tuner code unknown
  EXPECT_TRUE(AddKeyIfNew(Key(7, 1, 3), set));   // same service on another tuner
  EXPECT_FALSE(AddKeyIfNew(Key(7, 1, 3), set));

  std::mt19937 random(42);
  for (int i = 0; i < 200; ++i) AddKeyIfNew(Key(random() % 50, 1, 2), set);
  for (int32_t i = 1; i < set.Count(); ++i) EXPECT_LT(CompareKeys(set[i - 1], set[i]), 0) << "at " << i;
  int32_t position = -1;
  EXPECT_TRUE(set.Find(Key(7, 1, 3), position));
  EXPECT_EQ(set[position], Key(7, 1, 3));
  EXPECT_FALSE(set.Find(Key(1000, 1, 2), position));
  EXPECT_EQ(position, set.Count());
}

}  // namespace
