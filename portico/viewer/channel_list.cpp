/*
 * Keeps two process-wide channel lists, one that owns its channels and one that points into it,
 * and fills both from rows the viewer sends. LoadChannels empties the pointing list first,
 * rebuilds the owning one, then resolves the ID text of each favourite through SplitChannelID and
 * ChannelMatchScore to a channel already loaded, so channels have to come before favourites. A
 * reload frees the old channels, and pointers or references to them end there. Separately,
 * SetLogoPath builds a table of logo files, from which ChannelLogo fills in a channel's logo on
 * the first request, by exact key or by text similarity.
 */
#include "portico/viewer/channel_list.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "platform/case_insensitive_path.h"
#include "portico/viewer/viewer_session.h"

namespace viewer {

// ---------------------------------------------------------------- channels

Channel::Channel(std::string name, std::string category, int64_t flags, int64_t tunerType, int64_t audioPID,
                   int64_t transportStreamID, int64_t networkID, int64_t serviceID, int32_t position)
    : AudioPID(static_cast<uint16_t>(audioPID)),
      Category(std::move(category)),
      Flags(static_cast<uint8_t>(flags)),
      ServiceID(static_cast<uint16_t>(serviceID)),
      TransportStreamID(static_cast<uint16_t>(transportStreamID)),
      NetworkID(static_cast<uint16_t>(networkID)),
      TunerCode(static_cast<uint8_t>(tunerType + 1)),
      Number(static_cast<uint32_t>(TunerCode) * (1u << 29) + AudioPID * (1u << 16) + ServiceID),
      Name(std::move(name)),
      Position(position) {
  // Both texts are built in the body because ChannelID needs Number and Name finished. Tuner type
  // 1, PID 100, service 5 and the name "News" give tuner code 2, Number 2 * 536870912 + 100 *
  // 65536 + 5 = 1080295429 and the ChannelID "1080295429|News".
  ChannelID = std::to_string(Number) + "|" + Name;
  EPGID = std::to_string(GuideKey());
}

// Each part is widened to 64 bits before its shift, since a promoted int cannot be shifted by 32
// or 48. Service 1, transport stream 2, network 3 and tuner code 1 give 0x0001000300020001, whose
// low half 0x00020001 is the ChannelKey.
uint64_t Channel::GuideKey() const {
  return static_cast<uint64_t>(ServiceID) | static_cast<uint64_t>(TransportStreamID) << 16 |
         static_cast<uint64_t>(NetworkID) << 32 | static_cast<uint64_t>(TunerCode) << 48;
}

void ChannelList::Add(std::unique_ptr<Channel> channel) {
  // When this throws, the channel still belongs to the unique_ptr parameter, which frees it. Past
  // release(), deleting it is up to Clear.
  if (!owns_) throw std::logic_error("a referring channel list cannot take ownership");
  items_.push_back(channel.release());
}

void ChannelList::Add(Channel* channel) {
  // Refusing raw pointers here keeps the owning list from deleting a channel that somebody else
  // also owns.
  if (owns_) throw std::logic_error("an owning channel list takes channels only by unique_ptr");
  items_.push_back(channel);
}

void ChannelList::Clear() {
  // The deleted pointers are dropped right afterwards, so a second Clear, such as the one in the
  // destructor, finds nothing to free again.
  if (owns_)
    for (Channel* c : items_) delete c;
  items_.clear();
}

ChannelList& AllChannels() {
  static ChannelList list(true);
  return list;
}

ChannelList& FavouriteChannels() {
  // Destroyed before AllChannels (constructed after it on first use), so it never points at
  // freed channels.
  AllChannels();
  static ChannelList list(false);
  return list;
}

ChannelList& SelectedChannels(bool useFav) { return useFav ? FavouriteChannels() : AllChannels(); }

Channel& ChannelAt(ChannelList& list, int32_t position) {
  // Valid positions run from 0 to size - 1, so an empty list rejects every position.
  if (position < 0 || static_cast<size_t>(position) >= list.size())
    throw ListIndexError("channel position " + std::to_string(position) + " outside the list of " +
                     std::to_string(list.size()));
  return *list[static_cast<size_t>(position)];
}

void ClearChannels(ChannelList& list) { list.Clear(); }

void ClearChannels() {
  FavouriteChannels().Clear();  // first: it points into AllChannels
  AllChannels().Clear();
}

namespace {

// Checks the width of the row before indexing, as the number of columns is up to the viewer; a
// short row raises an error instead of a read past the vector's end.
const ViewerValue& Cell(const ViewerRow& row, size_t column) {
  if (column >= row.size())
    throw ViewerError("channel array row has " + std::to_string(row.size()) + " columns, column " +
                      std::to_string(column) + " missing");
  return row[column];
}

// An integer cell; a text that is no integer is an error, as a failed conversion would be.
int64_t IntCell(const ViewerRow& row, size_t column) {
  const ViewerValue& v = Cell(row, column);
  // An empty cell counts as 0. For other cells INT64_MIN is handed over as the fallback that
  // reveals a failed conversion, so a cell holding exactly that value is refused too.
  if (std::holds_alternative<std::monostate>(v)) return 0;
  constexpr int64_t kNoInteger = INT64_MIN;
  int64_t n = ValueAsInt(v, kNoInteger);
  if (n == kNoInteger) throw ViewerError("channel array column " + std::to_string(column) + " is no integer");
  return n;
}

}  // namespace

bool LoadChannels() {
  if (!ViewerSession::Connected()) return false;
  return LoadChannels(*ViewerSession::Viewer());
}

bool LoadChannels(ITelarion& telarion) {
  // The favourites point into the channels about to be freed.
  FavouriteChannels().Clear();
  // Emptied before the viewer is asked, so a failing call leaves no channels of the previous load
  // behind.
  ClearChannels(AllChannels());
  try {
    const ViewerArray rows = telarion.ChannelStore().GetChannelArray();
    for (size_t r = 0; r < rows.size(); ++r) {
      const ViewerRow& row = rows[r];
      // Column 26 is the highest one read, so a row needs at least 27 columns. The arguments are
      // evaluated before Add runs: a bad row throws without adding anything, and the channels of
      // earlier rows stay in the list.
      AllChannels().Add(std::make_unique<Channel>(ValueAsText(Cell(row, 1)), ValueAsText(Cell(row, 2)),
                                                   IntCell(row, 3), IntCell(row, 4), IntCell(row, 20),
                                                   IntCell(row, 23), IntCell(row, 25), IntCell(row, 26),
                                                   static_cast<int32_t>(r)));
    }
    LoadFavourites(telarion);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool LoadFavourites() {
  if (!ViewerSession::Connected()) return false;
  return LoadFavourites(*ViewerSession::Viewer());
}

bool LoadFavourites(ITelarion& telarion) {
  FavouriteChannels().Clear();
  try {
    const ViewerArray rows = telarion.FavouriteStore().GetFavouriteArray();
    // Column 2 holds the channel ID text. A favourite that matches no loaded channel is left out;
    // two that resolve to the same channel are both added, in the viewer's order.
    for (const ViewerRow& row : rows)
      if (Channel* c = FindFavouriteChannel(ValueAsText(Cell(row, 2)))) FavouriteChannels().Add(c);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------- channel ID texts

namespace {

std::optional<int64_t> ParseInt64(std::string_view s) {
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // Both tests are needed: ec reports overflow and a text without digits, the end pointer exposes
  // trailing characters, as in "12a".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// These three undo the packing of Channel::Number. 1080295429 is 0x40640005, which gives tuner 2,
// PID 0x64 = 100 and service 5.
constexpr uint32_t TunerBits(uint32_t n) { return n >> 29; }
constexpr uint32_t PidBits(uint32_t n) { return (n >> 16) & 0x1FFF; }
constexpr uint32_t ServiceBits(uint32_t n) { return n & 0xFFFF; }

}  // namespace

std::pair<int64_t, std::string> SplitChannelID(std::string_view text) {
  size_t bar = text.find('|');
  // Splits at the first bar, so a name may contain further bars: "5|A|B" gives 5 and "A|B". With
  // an unreadable number, "x|A" gives 0 and "A", and 0 means unknown to the functions that match.
  if (bar != std::string_view::npos)
    return {ParseInt64(text.substr(0, bar)).value_or(0), std::string(text.substr(bar + 1))};
  if (auto n = ParseInt64(text)) return {*n, std::string()};
  return {0, std::string(text)};
}

int ChannelMatchScore(int64_t number, std::string_view name, const Channel& channel) {
  // The cast keeps the low 32 bits, the width of Channel::Number, so the parts of both numbers
  // line up.
  uint32_t x = static_cast<uint32_t>(number), y = channel.Number;
  if (TunerBits(x) != 0 && TunerBits(y) != 0 && TunerBits(x) != TunerBits(y)) return -1;
  int score = 0;
  // A part counts as a disagreement only when both sides know it and differ. With equal tuner and
  // service, PIDs 100 and 101 and the same name, the score is 0 + 1 + 1 = 2.
  if (!(PidBits(x) != 0 && PidBits(y) != 0 && PidBits(x) != PidBits(y))) ++score;
  if (!(ServiceBits(x) != 0 && ServiceBits(y) != 0 && ServiceBits(x) != ServiceBits(y))) ++score;
  if (name.empty() || channel.Name.empty() || name == channel.Name) ++score;
  return score;
}

Channel* FindFavouriteChannel(std::string_view channelID) {
  auto [number, name] = SplitChannelID(channelID);
  // A threshold of 2 tolerates one disagreement among PID, service and name, so a favourite is
  // still found after its channel was renamed. List order decides between several candidates, as
  // the first one that qualifies wins.
  for (Channel* c : AllChannels())
    if (ChannelMatchScore(number, name, *c) >= 2) return c;
  return nullptr;
}

int32_t FindChannelPosition(std::string_view channelID, const ChannelList& list) {
  if (channelID.empty()) return -1;
  auto [number, name] = SplitChannelID(channelID);
  uint32_t n = static_cast<uint32_t>(number);
  uint32_t service = ServiceBits(n), pid = PidBits(n), tuner = TunerBits(n);
  // Counts the parts the text does not supply. They lower the score that counts as a full match
  // below, and with all three absent there is nothing to search by.
  int missing = (name.empty() ? 1 : 0) + (service == 0 ? 1 : 0) + (pid == 0 ? 1 : 0);
  if (missing == 3) return -1;
  if (pid == 0) pid = 65535;  // no PID then: match none
  int best = 0;
  int32_t result = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const Channel& c = *list[i];
    // The tuner is a filter, not a point in the score: a known tuner code that differs rules the
    // channel out however well the rest fits.
    if (tuner != 0 && tuner != c.TunerCode) continue;
    int score = (name == c.Name ? 1 : 0) + (service == c.ServiceID ? 1 : 0) + (pid == c.AudioPID ? 1 : 0);
    // The strict comparison keeps the earliest channel among equal scores.
    if (score > best) {
      best = score;
      result = static_cast<int32_t>(i);
      // All parts the text supplied have matched, so no later channel can do better. "5|News" has
      // no PID, so missing is 1, and a channel with service 5 and the name "News" scores 2, which
      // reaches 3.
      if (best + missing >= 3) return result;
    }
  }
  return result;
}

// ---------------------------------------------------------------- logos

namespace {

// Changes only the letters A to Z and leaves other bytes alone, so multi-byte UTF-8 characters
// survive and the locale has no influence.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The index stores positions rather than pointers because entries may move as the vector grows. A
// pointer returned by Find lasts only until the next Add or Clear.
struct LogoTable {
  std::vector<std::pair<std::string, std::string>> entries;  // key, file name; in name order
  std::unordered_map<std::string, size_t> index;             // key -> first entry with it

  void Clear() {
    entries.clear();
    index.clear();
  }
  void Add(std::string key, std::string file) {
    index.emplace(key, entries.size());  // an existing key keeps its first file
    entries.emplace_back(std::move(key), std::move(file));
  }
  const std::string* Find(const std::string& key) const {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &entries[it->second].second;
  }
};

LogoTable& Logos() {
  static LogoTable table;
  return table;
}

std::string& DefaultLogoText() {
  static std::string text;
  return text;
}

std::string& LogoPathText() {
  static std::string text;
  return text;
}

// Ratcliff/Obershelp: the longest common run (the first one of greatest length), plus the
// common characters to its left and to its right.
size_t CommonCharacters(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return 0;
  size_t bestLength = 0, bestA = 0, bestB = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) {
      size_t k = 0;
      while (i + k < a.size() && j + k < b.size() && a[i + k] == b[j + k]) ++k;
      // Strictly greater, so the first of several equally long runs is kept; another choice would
      // split the texts elsewhere and could change the total.
      if (k > bestLength) {
        bestLength = k;
        bestA = i;
        bestB = j;
      }
    }
  }
  if (bestLength == 0) return 0;
  // Recurses separately into what follows and what precedes the run, so matches never cross it.
  // "SPORT1" and "SPORT 1" share "SPORT" and, to its right, "1": 6 characters.
  return bestLength + CommonCharacters(a.substr(bestA + bestLength), b.substr(bestB + bestLength)) +
         CommonCharacters(a.substr(0, bestA), b.substr(0, bestB));
}

}  // namespace

double Similarity(std::string_view a, std::string_view b, bool caseSensitive) {
  std::string x = caseSensitive ? std::string(a) : UpperAscii(a);
  std::string y = caseSensitive ? std::string(b) : UpperAscii(b);
  // Also answers two empty texts with 100, so the division below never has a zero divisor.
  if (x == y) return 100.0;
  if (x.empty() || y.empty()) return 0.0;
  // Twice the common bytes over the total length, in percent: "Sport1" and "Sport 1" give 200 * 6
  // / 13, about 92.3, while "arte" and "arte hd" give 200 * 4 / 11, about 72.7.
  return 200.0 * static_cast<double>(CommonCharacters(x, y)) / static_cast<double>(x.size() + y.size());
}

void LoadLogoTable(const std::string& folder) {
  LogoTable& table = Logos();
  table.Clear();
  std::error_code ec;
  std::vector<std::string> names;
  // With the error code, a folder that cannot be opened yields no entries instead of an exception,
  // and the table stays empty.
  for (const auto& entry : std::filesystem::directory_iterator(platform::ResolveCaseInsensitive(folder), ec)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name.front() != '.') names.push_back(std::move(name));
  }
  // Sorting also settles which file wins when two share a key: "arte.gif" comes before "arte.png"
  // and is the one that is found.
  std::sort(names.begin(), names.end());  // the system lists in no particular order
  for (std::string& name : names) {
    size_t dot = name.rfind('.');
    // Only the last extension is cut: "news.hd.png" gets the key "news.hd". The key is a copy of
    // its own, so the name can be moved on the next line.
    std::string key = LowerAscii(dot == std::string::npos ? name : std::string_view(name).substr(0, dot));
    table.Add(std::move(key), std::move(name));
  }
}

std::pair<bool, std::string> FindLogo(std::string_view name) {
  const LogoTable& table = Logos();
  std::string key = LowerAscii(name);
  const std::string* exact = table.Find(key);
  if (!exact) {
    // A trailing remark in brackets is cut off for a second exact try: "Arte (HD)" is looked up as
    // "arte".
    if (size_t cut = key.find(" ("); cut != std::string::npos) {
      key.resize(cut);  // the scan below uses the shortened key too
      exact = table.Find(key);
    }
  }
  if (exact) return {true, *exact};
  double bestScore = 0;
  const std::string* candidate = nullptr;
  // Compares the key with every entry, which is why ChannelLogo keeps its result. Among equal
  // scores the first in name order stays.
  for (const auto& [entryKey, file] : table.entries) {
    double s = Similarity(entryKey, key, false);
    if (s > bestScore) {
      bestScore = s;
      candidate = &file;
    }
  }
  if (candidate && bestScore > 75.0) return {true, *candidate};
  return {false, std::string()};
}

const std::string& ChannelLogo(Channel& channel) {
  // The flag, not an empty Logo, marks the lookup as outstanding, so a channel that ends up with
  // an empty name is not searched for again. The returned reference lives as long as the channel.
  if (channel.LogoPending) {
    channel.Logo = FindLogo(channel.Name).second;
    if (channel.Logo.empty()) channel.Logo = DefaultLogoText();
    channel.LogoPending = false;
  }
  return channel.Logo;
}

const std::string& DefaultLogo() { return DefaultLogoText(); }

const std::string& LogoPath() { return LogoPathText(); }

void SetLogoPath(const std::string& folder) {
  if (folder == LogoPathText()) return;
  LogoPathText() = folder;
  // The table has to be rebuilt before the next line, which looks the default logo up in it.
  LoadLogoTable((std::filesystem::path(folder) / "Logos").string() + "/");
  DefaultLogoText() = FindLogo("no_logo").second;
}

}  // namespace viewer
