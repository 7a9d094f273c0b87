/*
 * Reads rows of the viewer's event array and writes them as `epgloop` rows of a template. A page
 * sets up one GuideRowContext, calls LookUp, then calls FillGuideEntryRow for each entry. One
 * overload formats the values of a view through the Append functions, the other assigns texts made
 * ahead; both end in FinishGuideEntryRow, which adds the links and the parity block. The context
 * carries state from row to row, because its EntryTimesWriter remembers where the previous entry
 * ended.
 */
#include "portico/pages/guide/guide_entry_row.h"

#include <charconv>
#include <utility>
#include <variant>

#include "platform/regional.h"
#include "portico/pages/html_escape.h"
#include "portico/template/page_template.h"

namespace pages {
namespace {

// A column beyond the end of a short row reads as a default value instead of running out of range.
// That value is static so that the returned reference stays valid.
const viewer::ViewerValue& Cell(const viewer::ViewerRow& row, size_t column) {
  static const viewer::ViewerValue kMissing;
  return column < row.size() ? row[column] : kMissing;
}

// Short texts are cut to this many characters (bytes of UTF-8 never split) before "...".
constexpr size_t kSubtitleLimit = 77;

// The first `limit` characters of UTF-8 text; a cut never splits a character.
std::string_view Utf8Prefix(std::string_view text, size_t limit, bool& cut) {
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Tested before the next character is taken, so a text of exactly `limit` characters is not
    // cut: with a limit of 77, 77 characters come back whole and 78 come back as 77 with `cut`
    // set.
    if (chars == limit) {
      cut = true;
      return text.substr(0, i);
    }
    // Steps over the first byte of a character; the loop that follows skips its continuation bytes
    // (binary 10xxxxxx), so a two-byte letter counts once.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  cut = false;
  return text;
}

// to_chars writes no terminating zero, so the length comes from the end pointer it returns.
void AppendChannelParameter(std::string& out, int channelPosition) {
  out.append("&channel=");
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof digits, channelPosition);
  out.append(digits, static_cast<size_t>(res.ptr - digits));
}

// Moves a string out of the row and converts a cell of another type to text. A moved cell no
// longer holds its text, so each column can be taken only once.
std::string TakeText(viewer::ViewerRow& row, size_t column) {
  if (column < row.size())
    if (auto* text = std::get_if<std::string>(&row[column])) return std::move(*text);
  return viewer::ValueAsText(Cell(row, column));
}

}  // namespace

// The views point into `row` or `spill`, so both must outlive the result and stay unchanged. Each
// text column converts into its own string of `spill`, so that one conversion cannot overwrite
// another.
GuideEntryView GuideEntryView::OfRow(const viewer::ViewerRow& row, GuideEntry& spill) {
  const auto text = [&](size_t column, std::string& store) -> std::string_view {
    const viewer::ViewerValue& cell = Cell(row, column);
    if (const auto* s = std::get_if<std::string>(&cell)) return *s;
    // An empty cell is an empty text and leaves `spill` untouched.
    if (std::holds_alternative<std::monostate>(cell)) return {};
    store = viewer::ValueAsText(cell);
    return store;
  };
  GuideEntryView e;
  e.start = viewer::ValueAsReal(Cell(row, 2));
  e.duration = viewer::ValueAsReal(Cell(row, 3));
  e.shortText = text(4, spill.shortText);
  e.title = text(5, spill.title);
  e.description = text(6, spill.description);
  e.charset = static_cast<int32_t>(viewer::ValueAsInt(Cell(row, 7)));
  e.content = static_cast<int32_t>(viewer::ValueAsInt(Cell(row, 8)));
  return e;
}

// The row's text cells are used up by this; only its numbers can still be read afterwards.
GuideEntry GuideEntry::FromRow(viewer::ViewerRow&& row) {
  GuideEntry e;
  e.start = viewer::ValueAsReal(Cell(row, 2));
  e.duration = viewer::ValueAsReal(Cell(row, 3));
  e.shortText = TakeText(row, 4);
  e.title = TakeText(row, 5);
  e.description = TakeText(row, 6);
  e.charset = static_cast<int32_t>(viewer::ValueAsInt(Cell(row, 7)));
  e.content = static_cast<int32_t>(viewer::ValueAsInt(Cell(row, 8)));
  return e;
}

GuideEntry GuideEntry::FromRow(const viewer::ViewerRow& row) {
  GuideEntry e;
  e.start = viewer::ValueAsReal(Cell(row, 2));
  e.duration = viewer::ValueAsReal(Cell(row, 3));
  e.shortText = viewer::ValueAsText(Cell(row, 4));
  e.title = viewer::ValueAsText(Cell(row, 5));
  e.description = viewer::ValueAsText(Cell(row, 6));
  e.charset = static_cast<int32_t>(viewer::ValueAsInt(Cell(row, 7)));
  e.content = static_cast<int32_t>(viewer::ValueAsInt(Cell(row, 8)));
  return e;
}

GuideRowVariables GuideRowVariables::Of(const portico::PageTemplate& page) {
  GuideRowVariables v;
  v.subtitlelong = page.BlockHasVariable("epgloop", "subtitlelong");
  v.subtitle = page.BlockHasVariable("epgloop", "subtitle");
  v.recurl = page.BlockHasVariable("epgloop", "recurl");
  v.epgdetail = page.BlockHasVariable("epgloop", "epgdetail");
  return v;
}

// Works byte by byte, so a letter of several UTF-8 bytes becomes several groups: the bytes C3 A4
// give "%C3%A4". A space becomes "%20", not "+".
std::string UrlEncodeName(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // char may be signed; without the cast a byte from 0x80 up could be negative and index outside
    // kHex.
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The result is not escaped. Escape it afterwards, since in escaped text an entity would count as
// several characters and could be cut in two.
std::string ShortenedSubtitle(std::string_view shortText) {
  bool cut = false;
  std::string shown(Utf8Prefix(shortText, kSubtitleLimit, cut));
  if (cut) shown += "...";
  return shown;
}

std::string EntryLinkParameters(const GuideEntryView& entry, int channelPosition) {
  std::string out;
  AppendEntryLinkParameters(out, entry, channelPosition);
  return out;
}

void AppendEntryLinkParameters(std::string& out, const GuideEntryView& entry, int channelPosition) {
  AppendEntryMiddleTime(out, entry);
  AppendChannelParameter(out, channelPosition);
}

void AppendEntryMiddleTime(std::string& out, const GuideEntryView& entry) {
  out.append("&time=");
  // The middle lies clear of both ends, so slight rounding in the text still names a time inside
  // the entry. A start of 45000.5 with a duration of 0.25 gives 45000.625.
  platform::AppendFloatText(out, entry.start + entry.duration / 2);
}

// When an entry starts exactly where the previous one ended, the text of that end is reused: after
// 20:00 to 20:15, an entry from 20:15 formats only its own end. A start that differs even slightly
// is formatted anew, which costs time but gives the right text.
void EntryTimesWriter::Append(std::string& out, const GuideEntryView& entry) {
  // "t - " is "t" and the literal " - ".
  if (entry.start == previousEnd) out.append(previousEndText);
  else platform::AppendDateTime(out, "t", entry.start);
  out.append(" - ");
  // `out` may hold earlier text, so the place where the end time begins is noted in order to copy
  // just that part below.
  const size_t end = out.size();
  previousEnd = entry.start + entry.duration;
  platform::AppendDateTime(out, "t", previousEnd);
  previousEndText.assign(out, end);
}

void AppendEntryTitle(std::string& out, const GuideEntryView& entry) {
  portico::AppendEscapedHtml(out, entry.charset, entry.title);
}

void AppendEntrySubtitleLong(std::string& out, const GuideEntryView& entry) {
  portico::AppendEscapedHtml(out, entry.charset, entry.shortText);
}

void AppendEntrySubtitle(std::string& out, const GuideEntryView& entry) {
  if (entry.shortText.empty()) return;
  bool cut = false;
  // Cut before escaping, so that the limit counts the characters a reader sees and never splits an
  // entity such as "&amp;".
  const std::string_view shown = Utf8Prefix(entry.shortText, kSubtitleLimit, cut);
  // " - " and "..." escape to themselves in every charset.
  out.append(" - ");
  portico::AppendEscapedHtml(out, entry.charset, shown);
  if (cut) out.append("...");
}

void AppendEntryDetail(std::string& out, const GuideEntryView& entry) {
  portico::AppendEscapedHtml(out, entry.charset, entry.description);
}

GuideRowNames GuideRowNames::Of(const portico::PageTemplate& page, std::string_view linkVariable) {
  GuideRowNames n;
  n.epgloop = page.Block("epgloop");
  n.even = page.Block("even");
  n.uneven = page.Block("uneven");
  n.starttime = page.Variable("starttime");
  n.epgtitle = page.Variable("epgtitle");
  n.subtitlelong = page.Variable("subtitlelong");
  n.subtitle = page.Variable("subtitle");
  n.epgdetail = page.Variable("epgdetail");
  n.link = page.Variable(linkVariable);
  n.doclose = page.Variable("doclose");
  n.recurl = page.Variable("recurl");
  return n;
}

void GuideRowContext::LookUp(const portico::PageTemplate& page) {
  shown = GuideRowVariables::Of(page);
  names = GuideRowNames::Of(page, linkVariable);
}

namespace {

// What follows an entry's own values in its row: the links (their parameters given) and the
// row's parity block.
void FinishGuideEntryRow(portico::PageTemplate& page, std::string_view parameters, int rowCounter,
                         const GuideRowContext& context) {
  const GuideRowNames& names = context.names;
  // `parameters` begins with "&", so it can follow the first query parameter directly.
  page.AssignWritten(names.link, [&](std::string& out) {
    out.append("epg_details.html?aktion=epg_details");
    out.append(parameters);
  });
  // The timer link needs both a template that shows it and administrator rights. With showRecWin
  // it leads to the timer form and the window closes; otherwise it leads to the page that adds the
  // timer.
  if (context.shown.recurl && context.adminRights) {
    if (context.showRecWin) page.Assign(names.doclose, ";window.close();");
    page.AssignWritten(names.recurl, [&](std::string& out) {
      out.append(context.showRecWin ? std::string_view("timer_new.html?aktion=timer_new")
                                    : std::string_view("timer_add.html?aktion=timer_add"));
      out.append(parameters);
      out.append("&silent=1");
    });
  }
  // Comes after the row's assignments, which are meant for the `epgloop` instance and not for the
  // block opened here. Row 0 is even, row 1 uneven.
  page.NewBlock(rowCounter % 2 == 0 ? names.even : names.uneven);
}

}  // namespace

void FillGuideEntryRow(portico::PageTemplate& page, const GuideEntryView& entry, int rowCounter,
                       GuideRowContext& context) {
  const GuideRowNames& names = context.names;
  page.NewBlock(names.epgloop);
  page.AssignWritten(names.starttime, [&](std::string& out) { context.times.Append(out, entry); });
  page.AssignWritten(names.epgtitle, [&](std::string& out) { AppendEntryTitle(out, entry); });
  // An empty text leaves its variable unassigned, here and for the two below.
  if (context.shown.subtitlelong && !entry.shortText.empty())
    page.AssignWritten(names.subtitlelong, [&](std::string& out) { AppendEntrySubtitleLong(out, entry); });
  if (context.shown.subtitle && !entry.shortText.empty())
    page.AssignWritten(names.subtitle, [&](std::string& out) { AppendEntrySubtitle(out, entry); });
  if (context.shown.epgdetail && !entry.description.empty())
    page.AssignWritten(names.epgdetail, [&](std::string& out) { AppendEntryDetail(out, entry); });

  // The link parameters once, for the details link and the timer link.
  thread_local std::string parameters;
  // The buffer lives on between calls to keep its memory, so the previous row's parameters must be
  // cleared first.
  parameters.clear();
  AppendEntryLinkParameters(parameters, entry, context.channelPosition);
  FinishGuideEntryRow(page, parameters, rowCounter, context);
}

// The times come ready-made, so context.times is neither read nor changed by these rows.
void FillGuideEntryRow(portico::PageTemplate& page, const PreparedEntryRow& entry, int rowCounter,
                       GuideRowContext& context) {
  const GuideRowNames& names = context.names;
  page.NewBlock(names.epgloop);
  page.Assign(names.starttime, entry.times);
  page.Assign(names.epgtitle, entry.title);
  if (context.shown.subtitlelong && entry.hasShortText) page.Assign(names.subtitlelong, entry.subtitleLong);
  if (context.shown.subtitle && entry.hasShortText) page.Assign(names.subtitle, entry.subtitle);
  if (context.shown.epgdetail && entry.hasDescription) page.Assign(names.epgdetail, entry.detail);

  thread_local std::string parameters;
  // Replaces what the previous row left. middleTime already holds "&time=" and its value, so only
  // the channel has to be added.
  parameters.assign(entry.middleTime);
  AppendChannelParameter(parameters, context.channelPosition);
  FinishGuideEntryRow(page, parameters, rowCounter, context);
}

}  // namespace pages
