#include "portico/pages/guide/guide_entry_row.h"

#include <charconv>
#include <utility>
#include <variant>

#include "platform/regional.h"
#include "portico/pages/html_escape.h"
#include "portico/template/page_template.h"

namespace pages {
namespace {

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
    if (chars == limit) {
      cut = true;
      return text.substr(0, i);
    }
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  cut = false;
  return text;
}

std::string TakeText(viewer::ViewerRow& row, size_t column) {
  if (column < row.size())
    if (auto* text = std::get_if<std::string>(&row[column])) return std::move(*text);
  return viewer::ValueAsText(Cell(row, column));
}

}  // namespace

GuideEntryView GuideEntryView::OfRow(const viewer::ViewerRow& row, GuideEntry& spill) {
  const auto text = [&](size_t column, std::string& store) -> std::string_view {
    const viewer::ViewerValue& cell = Cell(row, column);
    if (const auto* s = std::get_if<std::string>(&cell)) return *s;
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

std::string UrlEncodeName(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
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
  out.append("&time=");
  out.append(platform::FloatToText(entry.start + entry.duration / 2));
  out.append("&channel=");
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof digits, channelPosition);
  out.append(digits, static_cast<size_t>(res.ptr - digits));
}

void FillGuideEntryRow(portico::PageTemplate& page, const GuideEntryView& entry, int rowCounter,
                       const GuideRowContext& context) {
  using portico::AppendEscapedHtml;
  // One buffer for every value of the row: pages fill thousands of rows.
  thread_local std::string value;
  page.NewBlock("epgloop");
  value = platform::FormatDateTime("t - ", entry.start);
  value += platform::FormatDateTime("t", entry.start + entry.duration);
  page.Assign("starttime", value);
  value.clear();
  AppendEscapedHtml(value, entry.charset, entry.title);
  page.Assign("epgtitle", value);
  const std::string_view shortText = entry.shortText;
  if (context.shown.subtitlelong && !shortText.empty()) {
    value.clear();
    AppendEscapedHtml(value, entry.charset, shortText);
    page.Assign("subtitlelong", value);
  }
  if (context.shown.subtitle && !shortText.empty()) {
    bool cut = false;
    const std::string_view shown = Utf8Prefix(shortText, kSubtitleLimit, cut);
    // " - " and "..." escape to themselves in every charset.
    value.assign(" - ");
    AppendEscapedHtml(value, entry.charset, shown);
    if (cut) value.append("...");
    page.Assign("subtitle", value);
  }
  if (context.shown.epgdetail && !entry.description.empty()) {
    value.clear();
    AppendEscapedHtml(value, entry.charset, entry.description);
    page.Assign("epgdetail", value);
  }

  thread_local std::string parameters;
  parameters.clear();
  AppendEntryLinkParameters(parameters, entry, context.channelPosition);
  value.assign("epg_details.html?aktion=epg_details");
  value.append(parameters);
  page.Assign(context.linkVariable, value);
  if (context.shown.recurl && context.adminRights) {
    if (context.showRecWin) {
      page.Assign("doclose", ";window.close();");
      value.assign("timer_new.html?aktion=timer_new");
    } else {
      value.assign("timer_add.html?aktion=timer_add");
    }
    value.append(parameters);
    value.append("&silent=1");
    page.Assign("recurl", value);
  }
  page.NewBlock(rowCounter % 2 == 0 ? "even" : "uneven");
}

}  // namespace pages
