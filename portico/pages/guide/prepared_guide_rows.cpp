/*
 * Writes the display values of a guide table's rows into one string and keeps only offsets into
 * it, so that pages can take them as views without formatting or escaping again. The constructor
 * does all the writing and sets complete_ last; Row cuts a row's values back out. Pages come in
 * through Of, which keeps the results in per-thread caches and hands out only complete ones.
 */
#include "portico/pages/guide/prepared_guide_rows.h"

#include <memory>
#include <string_view>

#include "portico/pages/guide/search_matching.h"
#include "portico/pages/guide/table_derived_cache.h"

namespace pages {

PreparedGuideRows::PreparedGuideRows(const viewer::ViewerArray& table, ShortTextForm form,
                                     const platform::RegionalSettings& formats)
    : shortTimeFormat_(formats.shortTimeFormat),
      amText_(formats.amText),
      pmText_(formats.pmText),
      decimalSeparator_(formats.decimalSeparator) {
  rows_.reserve(table.size());
  GuideEntry spill;
  EntryTimesWriter times;
  for (const viewer::ViewerRow& r : table) {
    GuideEntryView entry = GuideEntryView::OfRow(r, spill);
    if (form == ShortTextForm::Trimmed) entry.shortText = TrimmedText(entry.shortText);
    RowPlace row{};
    row.start = entry.start;
    row.begin = static_cast<uint32_t>(text_.size());
    // Taken after the trimming above, so a short text that trims to nothing counts as absent.
    row.hasShortText = !entry.shortText.empty();
    row.hasDescription = !entry.description.empty();
    // The writers format with the process's formats, which `formats` are (Of).
    times.Append(text_, entry);
    row.ends[kTimes] = static_cast<uint32_t>(text_.size());
    AppendEntryTitle(text_, entry);
    row.ends[kTitle] = static_cast<uint32_t>(text_.size());
    AppendEntrySubtitleLong(text_, entry);
    row.ends[kSubtitleLong] = static_cast<uint32_t>(text_.size());
    AppendEntrySubtitle(text_, entry);
    row.ends[kSubtitle] = static_cast<uint32_t>(text_.size());
    AppendEntryDetail(text_, entry);
    row.ends[kDetail] = static_cast<uint32_t>(text_.size());
    AppendEntryMiddleTime(text_, entry);
    // One check per row is enough: the buffer only grows, so if the last offset fits, the earlier
    // ones did too. On return complete_ stays false, which makes Of answer nullptr.
    if (text_.size() > UINT32_MAX) return;  // beyond the offsets: the rows are read as they are
    row.ends[kMiddleTime] = static_cast<uint32_t>(text_.size());
    rows_.push_back(row);
  }
  complete_ = true;
}

bool PreparedGuideRows::MadeWith(const platform::RegionalSettings& formats) const {
  return shortTimeFormat_ == formats.shortTimeFormat && amText_ == formats.amText && pmText_ == formats.pmText &&
         decimalSeparator_ == formats.decimalSeparator;
}

PreparedEntryRow PreparedGuideRows::Row(size_t index) const {
  const RowPlace& row = rows_[index];
  const auto field = [&](int f) {
    // A value starts where the one before it ends, so the constructor must append in the order of
    // Field. With ends[kTimes] 113 and ends[kTitle] 120, the title is the 7 bytes from 113.
    const uint32_t begin = f == 0 ? row.begin : row.ends[f - 1];
    return std::string_view(text_).substr(begin, row.ends[f] - begin);
  };
  return {field(kTimes),  field(kTitle),      field(kSubtitleLong), field(kSubtitle),
          field(kDetail), field(kMiddleTime), row.hasShortText,     row.hasDescription};
}

const PreparedGuideRows* PreparedGuideRows::Of(const viewer::SharedRows& rows, ShortTextForm form) {
  // One cache per form, because the same table gives different texts when trimmed.
  thread_local TableDerivedCache<PreparedGuideRows> asIs, trimmed;
  const platform::RegionalSettings& formats = platform::ProcessRegionalSettings();
  const PreparedGuideRows* prepared = (form == ShortTextForm::AsIs ? asIs : trimmed)
      .Of(
          rows.Table(),
          [&](const viewer::ViewerArray& table) { return std::make_unique<PreparedGuideRows>(table, form, formats); },
          [&](const PreparedGuideRows& made) { return made.MadeWith(formats); });
  return prepared && prepared->complete_ ? prepared : nullptr;
}

}  // namespace pages
