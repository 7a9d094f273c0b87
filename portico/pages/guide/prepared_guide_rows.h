#pragma once
// The values of every entry row of a kept guide table, made once: escaped texts, times and
// link times side by side in one buffer. A guide page otherwise formats and escapes the same
// thousand entries again for each request; from these it copies them. Made for a table the
// viewer client keeps and reused while the table lives and the regional formats stay.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/regional.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {

// How a page shows an entry's short text: as it is, or trimmed (the search's results).
enum class ShortTextForm { AsIs, Trimmed };

class PreparedGuideRows {
 public:
  PreparedGuideRows(const viewer::ViewerArray& table, ShortTextForm form, const platform::RegionalSettings& formats);

  // The rows of the table behind `rows` when that table has been seen before (see
  // TableDerivedCache), made with the process's regional formats; nullptr otherwise. Valid
  // until the next call. One thread (the pages') uses it.
  static const PreparedGuideRows* Of(const viewer::SharedRows& rows, ShortTextForm form = ShortTextForm::AsIs);

  // Row `index` of the whole table (not of a SharedRows that starts later in it).
  PreparedEntryRow Row(size_t index) const;
  double Start(size_t index) const { return rows_[index].start; }

 private:
  bool MadeWith(const platform::RegionalSettings& formats) const;

  enum Field { kTimes, kTitle, kSubtitleLong, kSubtitle, kDetail, kMiddleTime, kFieldCount };
  struct RowPlace {
    double start;
    uint32_t begin;               // where the row's first value begins in text_
    uint32_t ends[kFieldCount];  // where each value ends; the next one begins there
    bool hasShortText;
    bool hasDescription;
  };
  std::vector<RowPlace> rows_;
  std::string text_;
  bool complete_ = false;  // false when the texts outgrow the offsets
  // The formats the times and numbers were written in.
  std::string shortTimeFormat_, amText_, pmText_, decimalSeparator_;
};

}  // namespace pages
