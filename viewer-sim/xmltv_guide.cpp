// Guide entries from an XMLTV file, for fixtures that want a real schedule.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>

#include <pugixml.hpp>

#include "platform/datetime.h"
#include "viewer-sim/channel_table.h"
#include "viewer-sim/fixture_error.h"
#include "viewer-sim/guide_data.h"

namespace sim {

namespace {

int LineOf(const std::string& text, ptrdiff_t offset) {
  if (offset < 0) return 0;
  size_t end = std::min(static_cast<size_t>(offset), text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(end), '\n'));
}

// "YYYYMMDDhhmmss" with an optional " +hhmm" zone; without a zone the time is local.
bool ParseXmltvTime(const char* text, double& out) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  char zone[8] = {0};
  // Fields the text lacks keep their initial values, so "20240501" fills three fields and means
  // midnight. The width in %7s leaves room for the terminator in zone. Empty text, as from a
  // missing attribute, matches nothing and is rejected below.
  int n = std::sscanf(text, "%4d%2d%2d%2d%2d%2d %7s", &y, &mo, &d, &h, &mi, &s, zone);
  if (n < 3 || !platform::IsValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
  if (zone[0] == 0) {
    out = platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s);
    return true;
  }
  // The length check comes before the digits are indexed; zone names such as "UTC" fail here.
  if ((zone[0] != '+' && zone[0] != '-') || std::strlen(zone) != 5) return false;
  int zh = (zone[1] - '0') * 10 + (zone[2] - '0');
  int zm = (zone[3] - '0') * 10 + (zone[4] - '0');
  // "+0200" gives 120 and "-0330" gives -210. Subtracting the offset below turns 12:00 +0200 into
  // 10:00 UTC.
  int offsetMinutes = (zone[0] == '-' ? -1 : 1) * (zh * 60 + zm);
  // The instant in UTC, then local wall-clock time by the process's time zone.
  double utc = platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s) - offsetMinutes / 1440.0;
  // Day fractions are inexact in a double, so round to the nearest second; truncation could lose
  // one.
  auto seconds = static_cast<int64_t>(std::llround((utc - platform::kUnixEpochDays) * platform::kSecondsPerDay));
  out = platform::DateTimeFromSystemTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
  return true;
}

}  // namespace

GuideData ReadXmltvGuide(const std::filesystem::path& file, const ChannelTable& channels) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FixtureError(file, 0, "cannot read the file");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed) throw FixtureError(file, LineOf(text, parsed.offset), std::string("XML: ") + parsed.description());
  pugi::xml_node tv = doc.child("tv");
  if (!tv) throw FixtureError(file, 1, "no <tv> element");

  std::map<std::string, uint32_t> keyById;
  for (const auto& c : channels.Channels()) {
    // A channel without an xmltvID is matched by its name. emplace keeps the first channel when
    // two share an id.
    keyById.emplace(c.xmltvID.empty() ? c.name : c.xmltvID, c.ChannelKey());
  }
  GuideData guide;
  int64_t seq = 0;
  for (pugi::xml_node p : tv.children("programme")) {
    auto key = keyById.find(p.attribute("channel").as_string());
    // Skipping comes before the time checks, so bad times on such a channel do not fail the load.
    if (key == keyById.end()) continue;  // a channel this viewer does not receive
    const int line = LineOf(text, p.offset_debug());
    double start = 0, stop = 0;
    if (!ParseXmltvTime(p.attribute("start").as_string(), start))
      throw FixtureError(file, line, "programme without a readable start time");
    if (!ParseXmltvTime(p.attribute("stop").as_string(), stop) || stop <= start)
      throw FixtureError(file, line, "programme without a readable stop time after its start");
    GuideEntry e;
    // Skipped programmes use up no number, so IDs run from 0 without gaps, in file order across
    // all channels.
    e.eventID = seq++;
    e.start = start;
    // In days, like the times themselves: half an hour is about 0.0208.
    e.duration = stop - start;
    e.title = p.child_value("title");
    e.subtitle = p.child_value("sub-title");
    e.description = p.child_value("desc");
    // Content number and character set are no XMLTV fields; fixtures may carry them as
    // attributes of <programme>.
    e.content = p.attribute("content").as_int(0);
    e.charset = p.attribute("charset").as_int(0);
    if (e.content < 0 || e.content > 255) throw FixtureError(file, line, "content number outside 0..255");
    guide.Add(key->second, std::move(e));
  }
  guide.Finish();
  return guide;
}

}  // namespace sim
