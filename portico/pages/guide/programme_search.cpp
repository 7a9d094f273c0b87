/*
 * Fills the search form and, when a search was asked for, the matching guide entries channel by
 * channel. Fill reads the request, writes each value back into the form and on the way collects
 * the channels, genre, time range and fields to search. ListChannelResults then runs once per
 * channel that has rows, using the search index and prepared rows where they exist and a plain
 * scan where they do not. SearchState is carried through these calls, so template variables are
 * looked up once and a repeated day text is not formatted again.
 */
#include "portico/pages/guide/programme_search.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/datetime.h"
#include "platform/regional.h"
#include "portico/pages/guide/channel_filter.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/guide/prepared_guide_rows.h"
#include "portico/pages/guide/search_index.h"
#include "portico/pages/guide/search_matching.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/language.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"

namespace pages {
namespace {

using portico::EscapeHtml;

// The precision pads with zeros: 7 becomes "07".
std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%.2d", value);
  return text;
}

// The genre names the language's page texts give under the numbers 0 to 191.
std::array<std::string, portico::kGenreCount> OfferedGenres(const portico::LanguageTexts& language) {
  std::array<std::string, portico::kGenreCount> names;
  std::array<bool, portico::kGenreCount> found{};
  for (const std::string& line : language.lines) {
    const size_t eq = line.find('=');
    // At most three characters may stand before the sign, enough for the largest genre number.
    if (eq == std::string::npos || eq == 0 || eq > 3) continue;
    int n = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + eq, n, 10);
    if (ec != std::errc() || end != line.data() + eq || n < 0 || n >= portico::kGenreCount) continue;
    // Writing the number back and comparing also drops "-0", which parses as 0 and so passes the
    // range check.
    if (std::to_string(n) != std::string_view(line).substr(0, eq)) continue;  // "016" is not 16
    // First match wins, as for every page text.
    if (!found[static_cast<size_t>(n)]) names[static_cast<size_t>(n)] = line.substr(eq + 1);
    // Kept apart from the names because a first line with an empty name must still win: "16="
    // followed by "16=X" leaves 16 unnamed, and the selector then skips it.
    found[static_cast<size_t>(n)] = true;
  }
  return names;
}

// What the channel listings share during one request. The two vectors run in parallel, so an entry
// must be added to both together.
struct SearchState {
  std::vector<viewer::Channel*> channels;  // to search
  std::vector<int> positions;              // their positions in SelectedChannels
  GuideRowContext row;
  bool rowVariablesKnown = false;
  // The day of the previous result and its text: results come day by day.
  double shownDay = -1;
  std::string shownDayText;
};

// Lists one channel's matching rows; the number of matches.
int ListChannelResults(portico::PageTemplate& page, viewer::Channel& channel, int position,
                       const viewer::SharedRows& rows, const SearchParameters& search, SearchState& state) {
  // Done at the first channel with rows, when Fill has already opened the results block and set
  // the link variable.
  if (!state.rowVariablesKnown) {
    state.row.LookUp(page);
    state.rowVariablesKnown = true;
  }
  state.row.channelPosition = position;
  int count = 0;
  GuideEntry spill;
  // Each row opens `epgloop` and then `even` (count even) or `uneven`.
  const auto list = [&](const auto& entry, double start) {
    // The channel's heading waits for its first match, so a channel without matches leaves no
    // empty section.
    if (count == 0) {
      page.NewBlock("dayloop");
      page.Assign("title", EscapeHtml(0, channel.Name));
      page.Assign("channellogo", UrlEncodeName(viewer::ChannelLogo(channel)));
    }
    // Raised before the row is filled, so rows are numbered from 1 within each channel.
    ++count;
    FillGuideEntryRow(page, entry, count, state.row);
    const double day = platform::DateOf(start);
    if (day != state.shownDay) {
      state.shownDay = day;
      state.shownDayText = platform::FormatDateTime("ddd. c", day);
    }
    page.Assign("epgloop.startdate", state.shownDayText);
  };
  // Takes the entry by value: trimming is for display only and must not affect the text that is
  // matched.
  const auto listEntry = [&](GuideEntryView entry) {
    entry.shortText = TrimmedText(entry.shortText);
    list(entry, entry.start);
  };
  if (const SearchIndex* index = SearchIndex::Of(rows)) {
    thread_local std::vector<size_t> matching;
    // The positions written here count from the start of the whole table, so below they go to Row,
    // Start and the table itself without adding First(). The vector is cleared by Matching and
    // reused to save allocations.
    index->Matching(rows.First(), search, matching);
    // Leaving here avoids making prepared rows for a table with nothing to show.
    if (matching.empty()) return 0;
    if (const PreparedGuideRows* prepared = PreparedGuideRows::Of(rows, ShortTextForm::Trimmed)) {
      for (size_t m : matching) list(prepared->Row(m), prepared->Start(m));
    } else {
      for (size_t m : matching) listEntry(GuideEntryView::OfRow((*rows.Table())[m], spill));
    }
  } else {
    for (const viewer::ViewerRow& r : rows) {
      const GuideEntryView entry = GuideEntryView::OfRow(r, spill);
      if (MatchesSearch(entry, search)) listEntry(entry);
    }
  }
  return count;
}

void Fill(portico::PageContext& context) {
  portico::PageTemplate& page = context.page;
  const portico::Query& query = context.query;
  const bool doSearch = query.Has("dosearch");
  uint8_t fields = 0;
  static constexpr std::pair<const char*, const char*> kFieldKeys[] = {
      {"cTITLE", "cbtitle"}, {"cSUBTITLE", "cbsubtitle"}, {"cDESCRIPTION", "cbdescription"}};
  for (size_t f = 0; f < 3; ++f) {
    // A browser sends a checkbox only when it is ticked, so presence alone counts. The order of
    // kFieldKeys must follow the field bits: title 1, short text 2, description 4.
    if (!query.Has(kFieldKeys[f].first)) continue;
    fields |= static_cast<uint8_t>(1u << f);
    page.AssignGlobal(kFieldKeys[f].second, "checked");
  }

  SearchRange range;
  range.startH = RangeByte(query.Value("startH"), range.startH);
  range.startMin = RangeByte(query.Value("startMin"), range.startMin);
  range.endH = RangeByte(query.Value("endH"), range.endH);
  range.endMin = RangeByte(query.Value("endMin"), range.endMin);
  // Clamped before the values are shown, so the form displays the same limits the search uses.
  range = ClampedRange(range);
  page.Assign("vstartH", TwoDigits(range.startH));
  page.Assign("vstartMin", TwoDigits(range.startMin));
  page.Assign("vendH", TwoDigits(range.endH));
  page.Assign("vendMin", TwoDigits(range.endMin));

  if (!doSearch) {
    // The form's first showing: titles and short texts searched.
    page.Assign("cbtitle", "checked");
    page.Assign("cbsubtitle", "checked");
    fields |= kSearchTitle | kSearchShortText;
  }
  const std::optional<std::string> phrase = query.Value("searchphrase");
  if (phrase) page.Assign("searchphrase", EscapeHtml(0, *phrase));

  // Channel selector.
  viewer::IGuideStore& guide = context.viewer->GuideStore();
  viewer::ChannelList& list = viewer::SelectedChannels(context.settings.UseFav);
  const std::string& chanId = query.Text("chan_id");
  const bool allChannels = chanId.empty() || chanId == "-1";
  // Stays true until the requested channel turns up. If it never does, no channel is searched and
  // a search reports 0 matches.
  bool lookingFor = !allChannels;
  SearchState state;
  page.NewBlock("chanloop");
  page.Assign("id", "-1");
  page.Assign("name", portico::AnyText());
  if (allChannels) page.Assign("selected", "selected");
  viewer::SortedInt64List seen;
  for (size_t i = 0; i < list.size(); ++i) {
    viewer::Channel& channel = *list[i];
    if (!TakesPart(channel, context.settings.ShowTV, context.settings.ShowRadio, seen, guide)) continue;
    if (allChannels) {
      state.channels.push_back(&channel);
      // The position in the selected list, which also counts the channels skipped above, because
      // the result links are built from it.
      state.positions.push_back(static_cast<int>(i));
    }
    page.NewBlock("chanloop");
    const std::string key = std::to_string(channel.ChannelKey());
    if (lookingFor && chanId == key) {
      lookingFor = false;
      state.channels.push_back(&channel);
      state.positions.push_back(static_cast<int>(i));
      page.Assign("selected", "selected");
    }
    page.Assign("id", key);
    page.Assign("name", EscapeHtml(0, channel.Name));
  }

  // Genre selector: any, none, then the named content numbers.
  const std::optional<std::string> genreValue = query.Value("genreselect");
  int32_t genre = RequestedGenre(genreValue);
  page.NewBlock("genreloop");
  page.Assign("genre_id", "-1");
  page.Assign("genre_name", portico::AnyText());
  if (genre == kAnyGenre) page.Assign("genre_selected", "selected");
  page.NewBlock("genreloop");
  page.Assign("genre_id", std::to_string(kWithoutGenre));
  page.Assign("genre_name", portico::NoneText());
  if (genre == kWithoutGenre) page.Assign("genre_selected", "selected");
  const auto names = OfferedGenres(context.language);
  for (int n = 0; n < portico::kGenreCount; ++n) {
    const std::string& name = names[static_cast<size_t>(n)];
    if (name.empty()) continue;
    page.NewBlock("genreloop");
    const std::string id = std::to_string(n);
    // A requested number is accepted only once a named genre with exactly that text is met; "016"
    // does not select 16. Setting genre also ends the comparison for the remaining names.
    if (genre == kGenreNotOffered && genreValue && *genreValue == id) {
      page.Assign("genre_selected", "selected");
      genre = n;
    }
    page.Assign("genre_id", id);
    page.Assign("genre_name", name);
  }

  // With no field ticked there is nothing to search in, so not even the results block is opened.
  if (!doSearch || fields == 0) return;
  page.NewBlock("results");
  SearchParameters search;
  // The index holds its texts with a-z upper-cased, so the phrase must be brought to the same form
  // to be found.
  search.phrase = UpperCaseAscii(phrase.value_or(std::string()));
  search.genre = genre;
  // Limits become minutes of the day: 20:15 is 20 * 60 + 15 = 1215.
  search.fromMinute = range.startH * 60 + range.startMin;
  search.toMinute = range.endH * 60 + range.endMin;
  search.fields = fields;
  // From 00:00 to 23:59, that is 0 to 1439, covers the whole day, so the range is then switched
  // off.
  search.rangeActive = !(search.fromMinute == 0 && search.toMinute == 23 * 60 + 59);
  state.row.linkVariable = "infurl";
  state.row.adminRights = context.IsAdministrator();
  state.row.showRecWin = context.settings.ShowRecWin;

  // Read once, so that every channel is searched from the same moment.
  const double now = platform::Now();
  int total = 0;
  for (size_t c = 0; c < state.channels.size(); ++c) {
    const viewer::SharedRows rows = guide.GetEventRows(state.channels[c]->ChannelKey(), now, 0);
    if (rows.empty()) continue;
    total += ListChannelResults(page, *state.channels[c], state.positions[c], rows, search, state);
  }
  // Set only after the last channel, so a failure part way leaves the results listed so far
  // without a count.
  page.AssignGlobal("searchcount", std::to_string(total));
}

}  // namespace

portico::PageResult ProgrammeSearchPage(portico::PageContext& context) {
  // Fill uses the viewer without checking it, so without a connection not even the form's values
  // are filled in.
  if (!context.ViewerConnected()) return portico::PageResult::Filled();
  try {
    Fill(context);
  } catch (const std::exception&) {
    // A failing viewer call or a template without the blocks asked for: the page goes out
    // as far as it was filled.
  }
  return portico::PageResult::Filled();
}

}  // namespace pages
