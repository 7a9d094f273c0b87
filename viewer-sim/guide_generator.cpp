// The generated guide: plausible programmes for every channel, the same on every start
// with the same first day, so the demo and the tests see a stable schedule.
#include <array>
#include <cmath>
#include <set>
#include <string>

#include "viewer-sim/channel_table.h"
#include "viewer-sim/guide_data.h"

namespace sim {

namespace {

// A small, fixed generator: std:: distributions differ between library versions.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  template <class T, size_t N>
  const T& Pick(const std::array<T, N>& from) { return from[Next() % N]; }

 private:
  uint64_t state_;
};

struct Genre {
  int content;
  std::array<const char*, 6> titles;
  std::array<int, 4> minutes;
};

// Content numbers as broadcasters code them: group in the high four bits.
const std::array<Genre, 9> kGenres = {{
    {0x21, {"Evening News", "News at Noon", "World Report", "Morning Briefing", "Headlines", "Weather Today"}, {10, 15, 15, 30}},
    {0x10, {"The Long Harbour", "Night Train to Velden", "Glass Orchard", "The Quiet Engineer", "Saltwater Road", "Märchen im Schnee"}, {90, 95, 105, 120}},
    {0x32, {"Quiz Street", "Late Talk", "Kitchen Duel", "Family Game Night", "Lucky Numbers", "Stage Lights"}, {30, 45, 45, 60}},
    {0x40, {"Football Live", "Cycling: Mountain Stage", "Tennis Round-up", "Sports Desk", "Handball Cup", "Motor Sport Weekly"}, {30, 60, 90, 120}},
    {0x55, {"Little Foxes", "Robot Rangers", "The Paper Boat", "Tinker Town", "Sing Along", "Dragon School"}, {10, 15, 25, 30}},
    {0x60, {"Concert Hall", "Chart Show", "Jazz Corner", "Classic Evening", "Studio Session", "Folk Roads"}, {30, 60, 60, 90}},
    {0x90, {"Planet of Ice", "Inside the Cell", "Bridges of Europe", "The Deep Sea", "Old Crafts", "Stars and Orbits"}, {30, 45, 45, 60}},
    {0x81, {"Town Hall Debate", "Politics Weekly", "The Interview", "Report from Berlin", "Citizens Ask", "Europe Today"}, {30, 30, 45, 60}},
    {0xA2, {"Garden Time", "Travel Notes", "Home and Tools", "Cooking with Lena", "Wild Walks", "Car Check"}, {25, 30, 30, 45}},
}};

const std::array<const char*, 6> kSubtitles = {
    "", "Episode", "Part", "", "Special edition", "Repeat from last week"};

const std::array<const char*, 5> kDescriptionStarts = {
    "A look at what moves the region this week.",
    "Guests from near and far meet in the studio.",
    "Filmed over two years in all weathers.",
    "The full story, told by those who were there.",
    "Beginners and experts alike will find something new here.",
};

// Picks a genre that suits the channel's category; mixed channels draw from all.
const Genre& GenreFor(const std::string& category, Lcg& rng) {
  auto group = [&](int content) -> const Genre& {
    for (const auto& g : kGenres)
      if ((g.content >> 4) == (content >> 4)) return g;
    return kGenres[0];
  };
  bool main = rng.Next() % 3 != 0;  // two in three programmes fit the channel's theme
  if (main) {
    if (category == "News") return group(0x20);
    if (category == "Sports") return group(0x40);
    if (category == "Movies") return group(0x10);
    if (category == "Kids") return group(0x50);
    if (category == "Music" || category == "Radio") return group(0x60);
    if (category == "Documentary") return group(0x90);
  }
  return rng.Pick(kGenres);
}

}  // namespace

GuideData GenerateGuide(const ChannelTable& channels, double firstDay, int days) {
  GuideData guide;
  const double dayStart = std::floor(firstDay);
  const int totalMinutes = days * 1440;
  int index = 0;
  std::set<uint32_t> keys;
  for (const auto& ch : channels.Channels()) {
    // Channels that share a key share a guide; the first one's schedule stands.
    if (!keys.insert(ch.ChannelKey()).second) {
      ++index;
      continue;
    }
    Lcg rng(uint64_t{ch.ChannelKey()} * 977 + static_cast<uint64_t>(dayStart));
    const bool radio = (ch.flags & 8) == 0;
    int minute = 0;
    int seq = 0;
    while (minute < totalMinutes) {
      const Genre& g = GenreFor(ch.category, rng);
      int length = radio ? 60 * (1 + static_cast<int>(rng.Next() % 3)) : rng.Pick(g.minutes);
      GuideEntry e;
      e.eventID = int64_t{index} * 100000 + seq;
      e.start = dayStart + minute / 1440.0;
      e.duration = length / 1440.0;
      e.title = rng.Pick(g.titles);
      std::string sub = rng.Pick(kSubtitles);
      if (sub == "Episode" || sub == "Part") sub += " " + std::to_string(1 + rng.Next() % 40);
      // Now and then a long short text, as some broadcasters send them.
      if (seq % 17 == 5)
        sub = "With reports from the coast, the mountains and the cities, and a look at the days ahead";
      e.subtitle = sub;
      e.description = std::string(rng.Pick(kDescriptionStarts)) + " " + e.title + " on " + ch.name + ".";
      e.charset = seq % 11 == 3 ? 2 : 0;
      e.content = seq % 13 == 7 ? 0 : g.content;  // some entries carry no genre
      guide.Add(ch.ChannelKey(), std::move(e));
      minute += length;
      ++seq;
    }
    ++index;
  }
  guide.Finish();
  return guide;
}

}  // namespace sim
