/*
 * Tests the programme search in two layers: first the helpers alone, which read form values and
 * decide whether an entry matches, then the whole page against a fake guide. A search turns the
 * query into a time range, a phrase, fields and a genre, asks the guide for each channel searched
 * and groups the matches by channel. The match is decided in two ways, by MatchesSearch for one
 * entry and by SearchIndex for a whole guide answer, and both must agree. Page tests place their
 * entries on tomorrow or later, because the guide is asked from now on.
 */
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/regional.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/guide/programme_search.h"
#include "portico/pages/guide/search_index.h"
#include "portico/pages/guide/search_matching.h"
#include "tests/pages/all_channel_guide_fixture.h"

using platform::EncodeTime;
using platform::FloatToText;

namespace {

// A whole number that fits an int is reduced to its low 8 bits: 300 gives 44 (300 - 256), 256
// gives 0 and -1 gives 255. An absent, empty or unreadable value, or one too large such as
// 99999999999, gives the fallback.
TEST(SearchForm, RangeValuesAreBytesWithOutOfRangeFallbacks) {
  struct Case {
    std::optional<std::string> value;
    uint8_t fallback, byte;
  };
  const Case cases[] = {
      {std::nullopt, 23, 23}, {"", 23, 23},   {"abc", 59, 59}, {"7", 0, 7},      {"+7", 0, 7},
      {"-1", 0, 255},         {"256", 5, 0},  {"300", 5, 44},  {"1.5", 0, 0},    {"99999999999", 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    EXPECT_EQ(pages::RangeByte(c.value, c.fallback), c.byte);
  }
  // A value out of range moves to its own end of the day, not to the nearest limit: hour 25
  // becomes 0 as a start but 23 as an end, minute 60 becomes 0 or 59.
  const pages::SearchRange clamped = pages::ClampedRange({25, 60, 25, 60});
  EXPECT_EQ(clamped.startH, 0);
  EXPECT_EQ(clamped.startMin, 0);
  EXPECT_EQ(clamped.endH, 23);
  EXPECT_EQ(clamped.endMin, 59);
  // A range whose start lies after its end is neither swapped nor refused.
  const pages::SearchRange kept = pages::ClampedRange({23, 59, 0, 0});
  EXPECT_EQ(kept.startH, 23);
  EXPECT_EQ(kept.startMin, 59);
  EXPECT_EQ(kept.endH, 0);
  EXPECT_EQ(kept.endMin, 0);
}

TEST(SearchForm, TextsAndGenreChoice) {
  // Only a to z change; the bytes of ß and É pass through as they are.
  EXPECT_EQ(pages::UpperCaseAscii("straße Écran abc-xyz"), "STRAßE ÉCRAN ABC-XYZ");
  // Control characters at the ends go together with the blanks, while the blank inside stays.
  EXPECT_EQ(pages::TrimmedText(" \t\x01 Part 2 \r\n"), "Part 2");
  EXPECT_EQ(pages::TrimmedText("  "), "");
  EXPECT_EQ(pages::RequestedGenre(std::nullopt), pages::kAnyGenre);
  EXPECT_EQ(pages::RequestedGenre(""), pages::kAnyGenre);
  EXPECT_EQ(pages::RequestedGenre("-1"), pages::kAnyGenre);
  // The largest 32-bit int is the form's id for entries without a genre, the option shown as None.
  EXPECT_EQ(pages::RequestedGenre("2147483647"), pages::kWithoutGenre);
  // From the value alone a genre number counts as not offered; on the page, 16 is searched because
  // the language lines list it.
  EXPECT_EQ(pages::RequestedGenre("16"), pages::kGenreNotOffered);
}

TEST(SearchMatching, RangePhraseGenreAndFields) {
  const double day = platform::EncodeDate(2026, 12, 16);
  // Each entry lasts 30 minutes, yet the one from 19:59:59 does not match a range from 20:00: only
  // the start counts, not the time an entry is running.
  auto entry = [&](int h, int m, int s, const std::string& title, const std::string& shortText = "",
                   const std::string& description = "", int content = 0) {
    pages::GuideEntry e;
    e.start = day + EncodeTime(h, m, s);
    e.duration = EncodeTime(0, 30);
    e.title = title;
    e.shortText = shortText;
    e.description = description;
    e.content = content;
    return e;
  };
  // The phrase is handed over already in upper case, and rangeActive is worked out here, since
  // SearchParameters is filled field by field without the form.
  auto search = [](const std::string& phrase, int from, int to, uint8_t fields = pages::kSearchTitle,
                   int32_t genre = pages::kAnyGenre) {
    pages::SearchParameters p;
    p.phrase = pages::UpperCaseAscii(phrase);
    p.fromMinute = from;
    p.toMinute = to;
    p.fields = fields;
    p.genre = genre;
    // Only 00:00 to 23:59 (0 to 1439) switches the range test off.
    p.rangeActive = !(from == 0 && to == 23 * 60 + 59);
    return p;
  };
  const int h20 = 20 * 60, h22 = 22 * 60, whole = 23 * 60 + 59;
  struct Case {
    const char* what;
    pages::GuideEntry entry;
    pages::SearchParameters search;
    bool match;
  };
  // The range ends at the full minute: 22:00:00 is in, and 23:59:30 is out for 1:00-23:59 although
  // the whole day, with the test off, includes it. An empty phrase finds something only together
  // with a chosen genre; otherwise every entry would match. A genre that is not offered restricts
  // nothing, while kWithoutGenre demands content 0.
  const Case cases[] = {
      {"range start included", entry(20, 0, 0, "News"), search("news", h20, h22), true},
      {"inside", entry(21, 59, 0, "News"), search("news", h20, h22), true},
      {"range end included", entry(22, 0, 0, "News"), search("news", h20, h22), true},
      {"after the end", entry(22, 1, 0, "News"), search("news", h20, h22), false},
      {"before the start", entry(19, 59, 59, "News"), search("news", h20, h22), false},
      {"whole day: no range test", entry(23, 59, 30, "News"), search("news", 0, whole), true},
      {"to 23:59 from later: tested", entry(23, 59, 30, "News"), search("news", 60, whole), false},
      {"any case of a-z", entry(8, 0, 0, "Evening NeWs"), search("nEwS", 0, whole), true},
      {"other letters keep their case", entry(8, 0, 0, "Ärger"), search("ärger", 0, whole), false},
      {"the same case outside a-z", entry(8, 0, 0, "ärger"), search("ärger", 0, whole), true},
      {"title not asked", entry(8, 0, 0, "News"), search("news", 0, whole, pages::kSearchShortText), false},
      {"short text", entry(8, 0, 0, "x", "late news"), search("news", 0, whole, pages::kSearchShortText), true},
      {"short text untrimmed", entry(8, 0, 0, "x", "a  "), search("a  ", 0, whole, pages::kSearchShortText), true},
      {"description", entry(8, 0, 0, "x", "", "the news"), search("news", 0, whole, pages::kSearchDescription), true},
      {"empty phrase, genre chosen", entry(8, 0, 0, "x", "", "", 16), search("", 0, whole, 1, 16), true},
      {"empty phrase, other genre", entry(8, 0, 0, "x", "", "", 17), search("", 0, whole, 1, 16), false},
      {"empty phrase, any genre", entry(8, 0, 0, "x", "", "", 16), search("", 0, whole), false},
      {"genre chosen, phrase", entry(8, 0, 0, "News", "", "", 32), search("news", 0, whole, 1, 32), true},
      {"genre differs", entry(8, 0, 0, "News", "", "", 33), search("news", 0, whole, 1, 32), false},
      {"without genre: has one", entry(8, 0, 0, "News", "", "", 32), search("news", 0, whole, 1, pages::kWithoutGenre), false},
      {"without genre: has none", entry(8, 0, 0, "News"), search("news", 0, whole, 1, pages::kWithoutGenre), true},
      {"genre not offered: any", entry(8, 0, 0, "News", "", "", 33), search("news", 0, whole, 1, pages::kGenreNotOffered), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pages::MatchesSearch(c.entry, c.search), c.match);
    // The index the search builds for a kept guide answer decides alike.
    const pages::GuideEntry& e = c.entry;
    // The entry as a row of a guide answer, where the short text comes before the title.
    const viewer::ViewerArray table = {{int64_t{0}, int64_t{0}, e.start, e.duration, e.shortText, e.title,
                                        e.description, int64_t{e.charset}, int64_t{e.content}}};
    std::vector<size_t> matching;
    pages::SearchIndex(table).Matching(0, c.search, matching);
    // Matching reports row numbers, and the table has the single row 0.
    EXPECT_EQ(matching, c.match ? std::vector<size_t>{0} : std::vector<size_t>{});
  }
  // In the index the texts lie side by side: a find across two fields or two rows counts for
  // neither; the rows before `first` are left out.
  auto row = [&](const std::string& title, const std::string& shortText) {
    return viewer::ViewerRow{int64_t{0}, int64_t{0}, day, 0.01, shortText, title, std::string(), int64_t{0}, int64_t{0}};
  };
  // Read without a break, row 0 gives new + s and rows 1 and 2 give ne + ws, both of which spell
  // the phrase and must not count. Real finds are the short text of row 2 and the title of row 3.
  const viewer::ViewerArray table = {row("new", "s"), row("x", "ne"), row("ws", "news"), row("news", "")};
  const pages::SearchIndex index(table);
  std::vector<size_t> matching;
  index.Matching(0, search("news", 0, whole, pages::kSearchTitle | pages::kSearchShortText), matching);
  EXPECT_EQ(matching, (std::vector<size_t>{2, 3}));
  // The vector is passed on without clearing: Matching replaces its content, so row 2 from the
  // call before must be gone.
  index.Matching(3, search("news", 0, whole, pages::kSearchTitle | pages::kSearchShortText), matching);
  EXPECT_EQ(matching, (std::vector<size_t>{3}));
  // Row 2 has the phrase only in its short text and drops out when just titles are searched.
  index.Matching(0, search("news", 0, whole, pages::kSearchTitle), matching);
  EXPECT_EQ(matching, (std::vector<size_t>{3}));
}

// The index's finder answers as memmem for every phrase length and place, also where a
// near miss (first and last bytes right, middle wrong) comes first and at the buffer's end.
TEST(SearchMatching, FindPhraseAnswersAsMemmem) {
  std::string text(80, '.');
  for (size_t length : {1u, 2u, 3u, 7u, 16u, 17u, 31u}) {
    // The phrase has a distinct first and last byte around a run of M: length 2 gives AZ, length 3
    // gives AMZ.
    const std::string phrase = length == 1 ? "A" : "A" + std::string(length - 2, 'M') + "Z";
    // The bound lets the phrase end exactly at byte 80 and keeps replace from lengthening the
    // text.
    for (size_t at = 0; at + length <= text.size(); ++at) {
      std::string t = text;
      t.replace(at, length, phrase);
      // A near miss needs a middle byte to spoil and room for its whole length before the phrase.
      // For length 3 it is AxZ, directly in front of AMZ.
      if (length > 2 && at >= length) {  // a near miss before it
        std::string miss = phrase;
        miss[length / 2] = 'x';
        t.replace(at - length, length, miss);
      }
      // The three ends are the whole text, right behind the phrase, and one byte short of that. In
      // the last case the rest of the phrase lies in memory but outside the range, so it must not
      // be found; with length 1 at place 0 the range is empty.
      for (size_t end : {t.size(), at + length, at + length - 1}) {
        const void* expected = memmem(t.data(), end, phrase.data(), phrase.size());
        EXPECT_EQ(pages::FindPhrase(t.data(), t.data() + end, phrase), expected)
            << "length " << length << " at " << at << " end " << end;
      }
    }
  }
}

// The F line shows the form's state and the count, which is blank when no search was finished. The
// R line marks that results were opened, even if no channel follows.
const std::vector<std::string> kSearch = {
    "F{cbtitle}|{cbsubtitle}|{cbdescription}|{vstartH}:{vstartMin}-{vendH}:{vendMin}|{searchphrase}|{searchcount}",
    "<!-- START BLOCK : chanloop -->",
    "C{id}:{name}:{selected}",
    "<!-- END BLOCK : chanloop -->",
    "<!-- START BLOCK : genreloop -->",
    "G{genre_id}:{genre_name}:{genre_selected}",
    "<!-- END BLOCK : genreloop -->",
    "<!-- START BLOCK : results -->",
    "R",
    "<!-- START BLOCK : dayloop -->",
    "D{title}|{channellogo}",
    "<!-- START BLOCK : epgloop -->",
    "E{startdate}|{starttime}|{epgtitle}|{subtitle}|{subtitlelong}|{infurl}",
    "<!-- START BLOCK : even -->",
    "even",
    "<!-- END BLOCK : even -->",
    "<!-- START BLOCK : uneven -->",
    "uneven",
    "<!-- END BLOCK : uneven -->",
    "<!-- END BLOCK : epgloop -->",
    "<!-- END BLOCK : dayloop -->",
    "<!-- END BLOCK : results -->",
};

class ProgrammeSearchTest : public AllChannelGuideTest {
 protected:
  void SetUp() override {
    AllChannelGuideTest::SetUp();
    // Lines with a number as key become the genre options; lngAny does not.
    server_.language.lines = {"16=movie", "32=news", "lngAny=Alle"};
    // A start on the next day is still ahead of the clock at any hour of the test run.
    tomorrow_ = today_ + 1;
  }
  // Alpha (position 0), a hidden channel (1), Beta (2).
  void Channels() {
    AddChannel("Alpha", 101, "News");
    AddChannel("Hidden", 102, "News", 10);
    AddChannel("Beta", 103, "Film");
    LoadChannels();
  }
  std::vector<std::string> Search(const std::string& params, const std::vector<std::string>& templ = kSearch) {
    return Run(pages::ProgrammeSearchPage, templ, params);
  }
  // Everything from the first R line on, or nothing when the results block was not shown.
  static std::vector<std::string> Results(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : lines) {
      if (l == "R") in = true;
      if (in) out.push_back(l);
    }
    return out;
  }
  // The expected line of a result. Times are in days, so the end adds minutes / 1440 and the
  // link's time, the middle, minutes / 2880: for 30 minutes that is 15 minutes after the start.
  std::string Row(double start, int minutes, const std::string& title, const std::string& subtitle,
                  const std::string& subtitlelong, int position) {
    const double end = start + minutes / 1440.0;
    return "E" + platform::FormatDateTime("ddd. c", platform::DateOf(start)) + "|" +
           platform::FormatDateTime("t - ", start) + platform::FormatShortTime(end) + "|" + title + "|" + subtitle +
           "|" + subtitlelong + "|epg_details.html?aktion=epg_details&time=" + FloatToText(start + minutes / 2880.0) +
           "&channel=" + std::to_string(position);
  }
  // The search form names channels by this key in decimal, while the result links use the
  // position.
  std::string Id(int position) { return std::to_string(viewer::ChannelAt(viewer::AllChannels(), position).ChannelKey()); }
  double tomorrow_ = 0;
};

TEST_F(ProgrammeSearchTest, FirstCallShowsTheFormWithDefaults) {
  Channels();
  AddEntry(101, 20, 0, 30, "x", tomorrow_);
  AddEntry(102, 20, 0, 30, "x", tomorrow_);
  AddEntry(103, 20, 0, 30, "x", tomorrow_);
  // Without dosearch the title and short text boxes are ticked and the range is the whole day. The
  // hidden channel gets no option, but still takes up position 1.
  EXPECT_EQ(Search(""), (std::vector<std::string>{
                            "Fchecked|checked||00:00-23:59||",
                            "C-1:Any:selected",
                            "C" + Id(0) + ":Alpha:",
                            "C" + Id(2) + ":Beta:",
                            "G-1:Any:selected",
                            "G2147483647:None:",
                            "G16:movie:",
                            "G32:news:",
                        }));
  // Showing the form alone must not cost a guide call.
  EXPECT_TRUE(guide_.eventArrayCalls.empty());
}

TEST_F(ProgrammeSearchTest, FindsAPhraseOnEveryChannelWithItsOwnRowCount) {
  Channels();
  AddEntry(101, 20, 0, 30, "Evening News", tomorrow_).subtitle = "  Headlines  ";
  AddEntry(101, 21, 0, 30, "Film", tomorrow_);
  AddEntry(101, 22, 0, 30, "Late news", tomorrow_);
  AddEntry(102, 20, 0, 30, "Hidden news", tomorrow_);
  AddEntry(103, 6, 0, 60, "NEWS at six", tomorrow_ + 1);
  // startH=07 is read as 7, endH=25 falls back to 23, and the absent minutes give 00 and 59, so
  // the range is 07:00-23:59.
  const auto lines = Search("dosearch=1&cTITLE=on&searchphrase=news&startH=07&endH=25");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Fchecked|||07:00-23:59|news|2");
  // Beta's entry at 6:00 lies before the range.
  EXPECT_EQ(Results(lines),
            (std::vector<std::string>{
                "R",
                "DAlpha|",
                // The short text shown trimmed; the first result of a channel is `uneven`.
                Row(tomorrow_ + EncodeTime(20, 0), 30, "Evening News", " - Headlines", "Headlines", 0),
                "uneven",
                Row(tomorrow_ + EncodeTime(22, 0), 30, "Late news", "", "", 0),
                "even",
            }));
  // All channels from now on, without end.
  ASSERT_EQ(guide_.eventArrayCalls.size(), 2u);
  // Two calls for three channels: the hidden one is not asked.
  EXPECT_EQ(guide_.eventArrayCalls[1].key, Key(103));
  EXPECT_EQ(guide_.eventArrayCalls[1].to, 0);
  // The page read the clock a moment earlier, so a difference of up to one minute is allowed.
  EXPECT_NEAR(guide_.eventArrayCalls[1].from, platform::Now(), 1.0 / 1440);

  // Both channels in the whole day: two groups, each counting from 1.
  const auto all = Search("dosearch=1&cTITLE=on&searchphrase=NEWS");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], "Fchecked|||00:00-23:59|NEWS|3");
  const auto results = Results(all);
  // R, then Alpha's heading with two results of two lines each, then Beta's heading with one: 1 +
  // 5 + 3 = 9, and Beta starts at index 6.
  ASSERT_EQ(results.size(), 9u);
  EXPECT_EQ(results[6], "DBeta|");
  EXPECT_EQ(results[7], Row(tomorrow_ + 1 + EncodeTime(6, 0), 60, "NEWS at six", "", "", 2));
  EXPECT_EQ(results[8], "uneven");
}

// A kept answer searched again is scanned through the search's index: the same results.
TEST_F(ProgrammeSearchTest, SearchesOverKeptAnswersFindTheSame) {
  Channels();
  auto& first = AddEntry(101, 20, 0, 30, "Evening News", tomorrow_);
  first.subtitle = "  Headlines  ";
  first.description = "The day's news in brief";
  AddEntry(101, 21, 0, 30, "Film", tomorrow_).content = 16;
  AddEntry(103, 6, 0, 60, "news at six", tomorrow_ + 1).subtitle = "weather";
  const char* searches[] = {
      "dosearch=1&cTITLE=on&searchphrase=news",
      "dosearch=1&cSUBTITLE=on&searchphrase=Weather",
      "dosearch=1&cDESCRIPTION=on&searchphrase=BRIEF&startH=19&endH=21",
      "dosearch=1&cTITLE=on&genreselect=16",
  };
  std::vector<std::vector<std::string>> fresh;
  // The reference results are taken before the guide keeps its answers.
  for (const char* s : searches) fresh.push_back(Search(s));
  guide_.keepAnswers = true;
  // In the second round each search meets answers that other searches have already used, so
  // nothing of an earlier phrase or genre may stick to them.
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < std::size(searches); ++i) {
      SCOPED_TRACE(searches[i]);
      EXPECT_EQ(Search(searches[i]), fresh[i]);
    }
  // These counts make sure the rounds above did not just compare empty pages. The third range ends
  // at 21:59 because endH=21 comes without a minute.
  EXPECT_EQ(fresh[0][0], "Fchecked|||00:00-23:59|news|2");
  EXPECT_EQ(fresh[1][0], "F|checked||00:00-23:59|Weather|1");
  EXPECT_EQ(fresh[2][0], "F||checked|19:00-21:59|BRIEF|1");
  EXPECT_EQ(fresh[3][0], "Fchecked|||00:00-23:59||1");
}

TEST_F(ProgrammeSearchTest, ChannelAndGenreSelectors) {
  Channels();
  AddEntry(101, 20, 0, 30, "Movie A", tomorrow_).content = 16;
  AddEntry(101, 21, 0, 30, "Movie B", tomorrow_).content = 17;
  AddEntry(103, 20, 0, 30, "Movie C", tomorrow_).content = 16;
  AddEntry(103, 21, 0, 30, "Movie D", tomorrow_);

  // One channel, one genre, no phrase.
  auto lines = Search("dosearch=&cTITLE=&chan_id=" + Id(2) + "&genreselect=16");
  EXPECT_EQ(lines[1], "C-1:Any:");
  EXPECT_EQ(lines[3], "C" + Id(2) + ":Beta:selected");
  EXPECT_EQ(lines[4], "G-1:Any:");
  EXPECT_EQ(lines[6], "G16:movie:selected");
  auto results = Results(lines);
  // R, the heading, one entry and its parity: Movie A has the genre too, but is on the other
  // channel.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[1], "DBeta|");
  EXPECT_NE(results[2].find("|Movie C|"), std::string::npos) << results[2];
  EXPECT_EQ(lines[0], "Fchecked|||00:00-23:59||1");

  // Entries without genre, with a phrase.
  lines = Search("dosearch=&cTITLE=&searchphrase=movie&genreselect=2147483647");
  EXPECT_EQ(lines[5], "G2147483647:None:selected");
  results = Results(lines);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_NE(results[2].find("|Movie D|"), std::string::npos) << results[2];

  // A genre that is not offered counts as any; an empty phrase then finds nothing.
  lines = Search("dosearch=&cTITLE=&searchphrase=movie&genreselect=17");
  // All four entries match, among them the one with 17, yet the Any option is not marked as
  // selected.
  EXPECT_EQ(lines[0], "Fchecked|||00:00-23:59|movie|4");
  EXPECT_EQ(lines[4], "G-1:Any:");
  // The count is 0 and not blank, since a search did run.
  EXPECT_EQ(Search("dosearch=&cTITLE=&genreselect=-1")[0], "Fchecked|||00:00-23:59||0");

  // A channel that is not offered (hidden): nothing searched.
  guide_.eventArrayCalls.clear();
  // Earlier searches have filled the call list, so it was emptied to show that this one asks
  // nothing.
  lines = Search("dosearch=&cTITLE=&searchphrase=movie&chan_id=" + Id(1));
  EXPECT_EQ(lines[0], "Fchecked|||00:00-23:59|movie|0");
  EXPECT_EQ(Results(lines), (std::vector<std::string>{"R"}));
  EXPECT_TRUE(guide_.eventArrayCalls.empty());

  // No field chosen: the form only, no search and no count.
  lines = Search("dosearch=&searchphrase=movie");
  // A blank count and no R line tell this apart from a search without finds.
  EXPECT_EQ(lines[0], "F|||00:00-23:59|movie|");
  EXPECT_TRUE(Results(lines).empty());
}

TEST_F(ProgrammeSearchTest, FailuresEndTheFillingQuietly) {
  Channels();
  AddEntry(101, 20, 0, 30, "News", tomorrow_);
  AddEntry(103, 20, 0, 30, "News", tomorrow_);
  // Calls count from 0, so Alpha is answered and Beta fails. The count is filled only after all
  // channels are through and therefore stays blank, while Alpha's four lines are already on the
  // page.
  guide_.failAtCall = 1;
  auto lines = Search("dosearch=&cTITLE=&searchphrase=news");
  EXPECT_EQ(lines[0], "Fchecked|||00:00-23:59|news|");  // no count
  EXPECT_EQ(Results(lines).size(), 4u);                  // Alpha's result stays
  guide_.failAtCall = -1;
  viewer::ViewerSession::SetConnected(false);
  // Without the viewer even the form stays empty: the colons and the dash are the template's own,
  // and both selectors are missing.
  EXPECT_EQ(Search("dosearch=&cTITLE=&searchphrase=news"), (std::vector<std::string>{"F|||:-:||"}));
}

}  // namespace
