#pragma once
// What the guide pages share: reading a row of the viewer's guide entry array, the link
// parameters of an entry, the URL form of names, and the filling of one entry row.

#include <cstdint>
#include <string>
#include <string_view>

#include "portico/template/page_template.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {

struct GuideEntry;

// Columns of GetEventArray that the pages read, as views of the texts of a row (or of a
// GuideEntry) that outlives the view.
struct GuideEntryView {
  double start = 0;
  double duration = 0;
  std::string_view shortText;
  std::string_view title;
  std::string_view description;
  int32_t charset = 0;
  int32_t content = 0;

  // A row's cells without copying its texts; a text cell that holds something else (a
  // number) is converted into `spill`, which the view then shows.
  static GuideEntryView OfRow(const viewer::ViewerRow& row, GuideEntry& spill);
};

// The same columns with texts of their own.
struct GuideEntry {
  double start = 0;
  double duration = 0;
  std::string shortText;
  std::string title;
  std::string description;
  int32_t charset = 0;
  int32_t content = 0;

  static GuideEntry FromRow(const viewer::ViewerRow& row);
  // The same, taking the row's texts instead of copying them.
  static GuideEntry FromRow(viewer::ViewerRow&& row);

  operator GuideEntryView() const { return {start, duration, shortText, title, description, charset, content}; }
};

// Which of the optional entry variables the template's `epgloop` shows; the row skips the
// work for the others. Throws the template's lookup error when there is no `epgloop`.
struct GuideRowVariables {
  bool subtitlelong = false;
  bool subtitle = false;
  bool recurl = false;
  bool epgdetail = false;

  static GuideRowVariables Of(const portico::PageTemplate& page);
};

// The blocks and variables an entry row fills, looked up once per page.
struct GuideRowNames {
  using Block = portico::PageTemplate::BlockRef;
  using Variable = portico::PageTemplate::VariableRef;
  Block epgloop, even, uneven;
  Variable starttime, epgtitle, subtitlelong, subtitle, epgdetail, link, doclose, recurl;

  static GuideRowNames Of(const portico::PageTemplate& page, std::string_view linkVariable);
};

// Writes "start - end" of entries in the short time format. It keeps the end time of the
// previous entry and its text: an entry mostly starts where the previous one ended.
struct EntryTimesWriter {
  double previousEnd = -1;
  std::string previousEndText;

  void Append(std::string& out, const GuideEntryView& entry);
};

// The values of an entry row, each appended to `out` as the row shows it (HTML-escaped in the
// entry's charset). The short text ones write nothing for an empty short text.
void AppendEntryTitle(std::string& out, const GuideEntryView& entry);
void AppendEntrySubtitleLong(std::string& out, const GuideEntryView& entry);
// " - " and the short text's first 77 characters, then "..." when it is longer.
void AppendEntrySubtitle(std::string& out, const GuideEntryView& entry);
void AppendEntryDetail(std::string& out, const GuideEntryView& entry);
// "&time=<middle of the entry>", the part of the link parameters that depends on the entry.
void AppendEntryMiddleTime(std::string& out, const GuideEntryView& entry);

// An entry row's values made ahead (PreparedGuideRows): what the Append functions above write.
struct PreparedEntryRow {
  std::string_view times, title, subtitleLong, subtitle, detail, middleTime;
  bool hasShortText = false;    // the entry's short text is not empty
  bool hasDescription = false;  // nor its description
};

struct GuideRowContext {
  int channelPosition = 0;      // the channel's position in SelectedChannels
  std::string_view linkVariable;  // "infurl1", "infurl", ...
  GuideRowVariables shown;
  bool adminRights = false;
  bool showRecWin = false;
  GuideRowNames names;
  EntryTimesWriter times;

  // Reads `shown` and `names` from the template, once linkVariable is set. Throws the
  // template's lookup error when there is no `epgloop`.
  void LookUp(const portico::PageTemplate& page);
};

// Letters, digits and "." stay; every other byte becomes "%XX" (upper-case hex).
std::string UrlEncodeName(std::string_view text);

// A short text as the entry rows show it: its first 77 characters and "..." when it is longer.
std::string ShortenedSubtitle(std::string_view shortText);

// "&time=<middle of the entry>&channel=<position>", the parameters of the links to the
// details and timer pages.
std::string EntryLinkParameters(const GuideEntryView& entry, int channelPosition);
// The same, appended to `out`.
void AppendEntryLinkParameters(std::string& out, const GuideEntryView& entry, int channelPosition);

// Opens an `epgloop` instance and fills it, then opens `even` or `uneven` by rowCounter.
// The context has been looked up (LookUp) in this page.
void FillGuideEntryRow(portico::PageTemplate& page, const GuideEntryView& entry, int rowCounter,
                       GuideRowContext& context);
// The same from values made ahead: the page is the same as from the entry they were made of.
void FillGuideEntryRow(portico::PageTemplate& page, const PreparedEntryRow& entry, int rowCounter,
                       GuideRowContext& context);

}  // namespace pages
