/*
 * Formats and parses dates, times and numbers by regional settings taken from ICU. Building the
 * settings translates ICU patterns into the format letters used here and copies names and markers.
 * Formatting compiles a format into steps, keeps a few compiled formats per thread and runs the
 * steps for each value; numbers get up to 15 significant digits through two fast paths and a
 * general one. Parsing takes the date field order from the short date format and answers unusable
 * text with nullopt. The process-wide settings come from the environment on first use unless they
 * were set before.
 */
#include "platform/regional.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

std::string ToUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// ICU writes narrow and plain no-break spaces in some patterns and names; pages want a
// normal blank there so that they wrap and compare like any other text.
std::string NormaliseSpaces(std::string s) {
  static const std::string kNarrowNbsp = "\xE2\x80\xAF";
  static const std::string kNbsp = "\xC2\xA0";
  for (const std::string* from : {&kNarrowNbsp, &kNbsp}) {
    // The search resumes one byte on, right behind the single blank that took the place of the
    // longer sequence.
    for (size_t p = s.find(*from); p != std::string::npos; p = s.find(*from, p + 1))
      s.replace(p, from->size(), " ");
  }
  return s;
}

std::string WithoutTrailingDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters would be read as format tokens and quotes as delimiters, so text with either is wrapped:
// in double quotes, or in single ones when it holds a double quote itself. A text such as ". "
// goes out bare.
void AppendLiteral(std::string& out, const std::string& literal) {
  if (literal.empty()) return;
  bool needsQuotes = false;
  for (char c : literal)
    if (IsAsciiLetter(c) || c == '"' || c == '\'') needsQuotes = true;
  if (!needsQuotes) {
    out += literal;
    return;
  }
  const char quote = literal.find('"') == std::string::npos ? '"' : '\'';
  out += quote;
  out += literal;
  out += quote;
}

// Translates an ICU date/time pattern (CLDR letters) into the token language above.
std::string FromIcuPattern(const std::string& pattern, bool widenYear) {
  // Text between fields waits in literal until the next field is known, so that the blank before a
  // dropped field can still be taken back. "h:mm a" becomes "h:nn ampm": the colon is written when
  // mm arrives, the blank when a does.
  std::string out;
  std::string literal;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'') {
      // Quoted text; '' is a single quote.
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        literal += '\'';
        i += 2;
        continue;
      }
      size_t j = i + 1;
      while (j < pattern.size()) {
        if (pattern[j] == '\'') {
          // A doubled quote inside quoted text stands for one quote and does not end it:
          // 'o''clock' gives o'clock.
          if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
            literal += '\'';
            j += 2;
            continue;
          }
          break;
        }
        literal += pattern[j++];
      }
      // Steps over the closing quote. If there was none, j is the pattern's size and the outer
      // loop ends.
      i = j + 1;
      continue;
    }
    if (!IsAsciiLetter(c)) {
      literal += c;
      ++i;
      continue;
    }
    size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    i += n;
    std::string token;
    switch (c) {
      case 'y': case 'Y': case 'u':
        // Only exactly two letters stay a short year, and only without widening; with it "M/d/yy"
        // becomes "m/d/yyyy".
        token = (n == 2 && !widenYear) ? "yy" : "yyyy";
        break;
      case 'M': case 'L':
        token = std::string(std::min<size_t>(n, 4), 'm');
        // ICU uses five letters for a narrow name, which has no token here, so the cap turns them
        // into the long name.
        break;
      case 'd':
        token = n == 1 ? "d" : "dd";
        break;
      case 'E': case 'c': case 'e':
        token = n >= 4 ? "dddd" : "ddd";
        break;
      case 'H': case 'k': case 'h': case 'K':
        // All four ICU hour letters end up as h. Whether the clock has 12 or 24 hours is decided
        // when the format is compiled, by whether it holds an AM/PM marker.
        token = n == 1 ? "h" : "hh";
        break;
      case 'm':
        // Minutes become n because m stands for the month.
        token = n == 1 ? "n" : "nn";
        break;
      case 's':
        token = n == 1 ? "s" : "ss";
        break;
      case 'S':
        token = "zzz";
        break;
      case 'a': case 'b': case 'B':
        token = "ampm";
        break;
      default:  // era, zones, week numbers: not shown by the pages
        break;
    }
    if (token.empty()) {
      // Drop the blank that separated the dropped field from the rest.
      if (!literal.empty() && literal.back() == ' ') literal.pop_back();
      continue;
    }
    AppendLiteral(out, literal);
    literal.clear();
    out += token;
  }
  while (!literal.empty() && literal.back() == ' ' && !out.empty()) literal.pop_back();
  AppendLiteral(out, literal);
  return NormaliseSpaces(out);
}

// Takes ownership of the format that ICU's create functions hand out, so it is freed on the error
// paths too. Only SimpleDateFormat can tell its pattern; another kind is an error.
std::string IcuPattern(icu::DateFormat* format) {
  if (!format) throw std::runtime_error("ICU has no date format for this locale");
  std::unique_ptr<icu::DateFormat> owned(format);
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(owned.get());
  if (!simple) throw std::runtime_error("ICU date format without a pattern");
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return ToUtf8(pattern);
}

// first is the index in ICU's list that lands in slot 0. The loop ends with the shorter of the two
// lists: for weekdays, first 1 and count 8 fill seven slots. Slots without a source name keep what
// they had.
template <size_t N>
void CopyNames(std::array<std::string, N>& into, const icu::UnicodeString* names, int32_t count, int32_t first,
               bool dropDot) {
  for (size_t k = 0; k < N && static_cast<int32_t>(k) + first < count; ++k) {
    std::string name = NormaliseSpaces(ToUtf8(names[k + first]));
    into[k] = dropDot ? WithoutTrailingDot(name) : name;
  }
}

// A static inside a function is built on first use, so callers do not depend on the order in which
// globals are initialised.
std::unique_ptr<RegionalSettings>& ProcessSlot() {
  static std::unique_ptr<RegionalSettings> slot;
  return slot;
}

// ---------------------------------------------------------------------------------------------
// Formatting

// A format is turned into steps once and then run for every value: pages format two times
// per guide entry, thousands per page. The nested formats (t, tt, ddddd, dddddd, c) are
// expanded into the steps, so a compiled format holds for the settings' formats it read.
struct FormatStep {
  enum class Kind : uint8_t {
    Text,            // text[a, a + b)
    Day, Day2, ShortDayName, LongDayName,
    Month, Month2, ShortMonthName, LongMonthName,
    Year2, Year4,
    Hour, Hour2, Hour12, Hour12Pad2,
    Minute, Minute2, Second, Second2, Milli, Milli3,
    AmPmText,        // the locale's AM/PM text
    Marker,          // text[a, a + b) before noon, text[c, c + d) after
    SkipAtMidnight,  // skips the next a steps when the time of day is 0
  };
  Kind kind;
  // For the text kinds these are offsets and lengths in CompiledFormat::text rather than pointers,
  // so they stay valid when that string grows or the format is moved.
  uint32_t a = 0, b = 0, c = 0, d = 0;
};

struct CompiledFormat {
  std::vector<FormatStep> steps;
  std::string text;
  bool usesDate = false;  // else the time of day is enough
};

class FormatCompiler {
 public:
  // One bit each, so a single byte can record which settings formats were expanded.
  enum Nested : uint8_t { kShortDate = 1, kLongDate = 2, kShortTime = 4, kLongTime = 8 };

  FormatCompiler(const RegionalSettings& rs, CompiledFormat& out) : rs_(rs), out_(out) {}
  uint8_t NestedRead() const { return nested_; }

  // Walks the format once and takes a run of the same letter, in either case, as one token. Most
  // letters have a longest form, and what exceeds it starts a new token: "mmmmm" gives the long
  // month name followed by the month number.
  void Compile(std::string_view f, int depth) {
    using K = FormatStep::Kind;
    // Without a limit, a settings format that refers to itself would recurse without end.
    if (depth > 3) return;  // the locale formats nest at most once
    // The marker often follows the hour, so the format is scanned ahead of the first token. Each
    // nested format decides this for itself.
    const bool twelveHour = HasAmPm(f);
    // Set by an hour token so that a following m or mm means minutes: "hh:mm" shows minutes,
    // "mm/yyyy" a month. Text in between leaves it set.
    bool afterHour = false;
    size_t i = 0;
    while (i < f.size()) {
      const char ch = f[i];
      const char lc = Lower(ch);
      if (ch == '"' || ch == '\'') {
        const size_t end = f.find(ch, i + 1);
        // An unclosed quote runs to the end of the format.
        const size_t stop = end == std::string_view::npos ? f.size() : end;
        Text(f.substr(i + 1, stop - i - 1));
        i = stop == f.size() ? stop : stop + 1;
        continue;
      }
      size_t n = 1;
      while (i + n < f.size() && Lower(f[i + n]) == lc) ++n;
      switch (lc) {
        case 'c': {
          Compile(Read(kShortDate), depth + 1);
          const size_t skip = out_.steps.size();
          Step(K::SkipAtMidnight);
          const size_t before = out_.steps.size();
          Text(" ");
          Compile(Read(kLongTime), depth + 1);
          // The number of steps to skip is known only now, so the step was added first and is
          // filled in here. It is reached by index because the vector may have moved while
          // growing. With the long time "h:nn:ss" the count is 6: the blank, three fields and two
          // colons.
          out_.steps[skip].a = static_cast<uint32_t>(out_.steps.size() - before);
          afterHour = false;
          i += 1;
          continue;
        }
        case 'd':
          n = std::min<size_t>(n, 6);
          if (n <= 4) Step(n == 1 ? K::Day : n == 2 ? K::Day2 : n == 3 ? K::ShortDayName : K::LongDayName);
          else Compile(Read(n == 5 ? kShortDate : kLongDate), depth + 1);
          afterHour = false;
          i += n;
          continue;
        case 'm':
          n = std::min<size_t>(n, 4);
          if (afterHour && n <= 2) Step(n == 1 ? K::Minute : K::Minute2);
          else Step(n == 1 ? K::Month : n == 2 ? K::Month2 : n == 3 ? K::ShortMonthName : K::LongMonthName);
          afterHour = false;
          i += n;
          continue;
        case 'y':
          // The run is not capped: three or more letters together give one four-digit year.
          Step(n <= 2 ? K::Year2 : K::Year4);
          afterHour = false;
          i += n;
          continue;
        case 'h':
          n = std::min<size_t>(n, 2);
          if (twelveHour) Step(n == 1 ? K::Hour12 : K::Hour12Pad2);
          else Step(n == 1 ? K::Hour : K::Hour2);
          afterHour = true;
          i += n;
          continue;
        case 'n':
          n = std::min<size_t>(n, 2);
          Step(n == 1 ? K::Minute : K::Minute2);
          afterHour = false;
          i += n;
          continue;
        case 's':
          n = std::min<size_t>(n, 2);
          Step(n == 1 ? K::Second : K::Second2);
          afterHour = false;
          i += n;
          continue;
        case 'z':
          n = std::min<size_t>(n, 3);
          // Two letters count as three, so "zz" pads to three digits as well.
          Step(n == 1 ? K::Milli : K::Milli3);
          i += n;
          continue;
        case 't':
          n = std::min<size_t>(n, 2);
          Compile(Read(n == 1 ? kShortTime : kLongTime), depth + 1);
          afterHour = false;
          i += n;
          continue;
        case 'a': {
          // The words passed in must be lower-case, since only the format's side is folded.
          auto starts = [&](std::string_view w) {
            if (f.size() - i < w.size()) return false;
            for (size_t k = 0; k < w.size(); ++k)
              if (Lower(f[i + k]) != w[k]) return false;
            return true;
          };
          if (starts("ampm")) {
            Step(K::AmPmText);
            i += 4;
          } else if (starts("am/pm")) {
            // Written in the case the format uses for the marker.
            Marker(f.substr(i, 2), f.substr(i + 3, 2));
            i += 5;
          } else if (starts("a/p")) {
            Marker(f.substr(i, 1), f.substr(i + 2, 1));
            i += 3;
          } else {
            // An "a" that begins none of the three markers is ordinary text.
            Text(f.substr(i, 1));
            i += 1;
          }
          continue;
        }
        default:
          // Copied byte by byte in the original case; Text joins the pieces, so a multi-byte UTF-8
          // character ends up whole again.
          Text(f.substr(i, 1));
          i += 1;
          continue;
      }
    }
  }

 private:
  // Case-insensitive, without a lower-case copy.
  static bool HasAmPm(std::string_view f) {
    auto at = [&](size_t i, std::string_view w) {
      if (f.size() - i < w.size()) return false;
      for (size_t k = 0; k < w.size(); ++k)
        if (Lower(f[i + k]) != w[k]) return false;
      return true;
    };
    for (size_t i = 0; i < f.size(); ++i)
      if (Lower(f[i]) == 'a' && (at(i, "ampm") || at(i, "am/pm") || at(i, "a/p"))) return true;
    return false;
  }

  const std::string& Read(Nested which) {
    // Noted before the format is handed out. A nested format has to be fetched through here, or
    // the cache would go on serving the old expansion after the settings change.
    nested_ |= which;
    switch (which) {
      case kShortDate: return rs_.shortDateFormat;
      case kLongDate: return rs_.longDateFormat;
      case kShortTime: return rs_.shortTimeFormat;
      default: return rs_.longTimeFormat;
    }
  }

  void Step(FormatStep::Kind kind) {
    using K = FormatStep::Kind;
    // Steps that show a day, month or year need the calendar, so the run has to decode the full
    // date for them.
    if (kind == K::Day || kind == K::Day2 || kind == K::ShortDayName || kind == K::LongDayName ||
        kind == K::Month || kind == K::Month2 || kind == K::ShortMonthName || kind == K::LongMonthName ||
        kind == K::Year2 || kind == K::Year4)
      out_.usesDate = true;
    out_.steps.push_back({kind});
  }

  uint32_t Keep(std::string_view text) {
    const auto at = static_cast<uint32_t>(out_.text.size());
    out_.text.append(text);
    return at;
  }

  // Adjacent texts become one step.
  void Text(std::string_view text) {
    if (text.empty()) return;
    auto& steps = out_.steps;
    // The step can be extended only if its range ends where the stored text ends; otherwise the
    // new bytes would not follow its own.
    if (!steps.empty() && steps.back().kind == FormatStep::Kind::Text &&
        steps.back().a + steps.back().b == out_.text.size()) {
      out_.text.append(text);
      steps.back().b += static_cast<uint32_t>(text.size());
      return;
    }
    const uint32_t at = Keep(text);
    steps.push_back({FormatStep::Kind::Text, at, static_cast<uint32_t>(text.size())});
  }

  // Stores both halves and leaves the choice to the run: "AM/PM" adds "AMPM" to the text, with a
  // length of 2 for each half.
  void Marker(std::string_view am, std::string_view pm) {
    const uint32_t a = Keep(am);
    const uint32_t c = Keep(pm);
    out_.steps.push_back({FormatStep::Kind::Marker, a, static_cast<uint32_t>(am.size()), c,
                          static_cast<uint32_t>(pm.size())});
  }

  const RegionalSettings& rs_;
  CompiledFormat& out_;
  uint8_t nested_ = 0;
};

void AppendInt(std::string& out, int v) {
  // One or two digits are written directly: 42 gives '4' from the division and '2' from the
  // remainder, 7 skips the tens.
  if (v >= 0 && v < 100) {
    if (v >= 10) out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
    return;
  }
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void Pad2(std::string& out, int v) {
  if (v < 10) out += '0';
  AppendInt(out, v);
}

void RunFormat(const CompiledFormat& format, DateTime value, const RegionalSettings& rs, std::string& out) {
  using K = FormatStep::Kind;
  // Needed for date formats too, because the midnight step tests it.
  const int64_t millis = SplitDateTime(value).millis;
  // Calendar arithmetic is left out for formats that show only the time; their steps do not read
  // the date fields.
  const CivilDateTime c = format.usesDate ? DecodeDateTime(value) : DecodeTimeOfDay(millis);
  const FormatStep* step = format.steps.data();
  const FormatStep* const end = step + format.steps.size();
  const char* text = format.text.data();
  for (; step != end; ++step) {
    switch (step->kind) {
      case K::Text: out.append(text + step->a, step->b); break;
      case K::Day: AppendInt(out, c.day); break;
      case K::Day2: Pad2(out, c.day); break;
      // Index 0 is Sunday, which is why the day names are copied from ICU's entry 1 onward.
      case K::ShortDayName: out += rs.shortDayNames[c.dayOfWeek]; break;
      case K::LongDayName: out += rs.longDayNames[c.dayOfWeek]; break;
      case K::Month: AppendInt(out, c.month); break;
      case K::Month2: Pad2(out, c.month); break;
      // Months count from 1, the name array from 0.
      case K::ShortMonthName: out += rs.shortMonthNames[c.month - 1]; break;
      case K::LongMonthName: out += rs.longMonthNames[c.month - 1]; break;
      case K::Year2: Pad2(out, c.year % 100); break;
      case K::Year4: {
        const std::string y = std::to_string(c.year);
        // The test also keeps 4 - size from wrapping round when the year has five digits.
        if (y.size() < 4) out.append(4 - y.size(), '0');
        out += y;
        break;
      }
      case K::Hour: AppendInt(out, c.hour); break;
      case K::Hour2: Pad2(out, c.hour); break;
      case K::Hour12:
      case K::Hour12Pad2: {
        int h = c.hour % 12;
        // Hours 0 and 12 both leave the remainder 0 and are shown as 12, while 13 becomes 1.
        if (h == 0) h = 12;
        if (step->kind == K::Hour12) AppendInt(out, h);
        else Pad2(out, h);
        break;
      }
      case K::Minute: AppendInt(out, c.minute); break;
      case K::Minute2: Pad2(out, c.minute); break;
      case K::Second: AppendInt(out, c.second); break;
      case K::Second2: Pad2(out, c.second); break;
      case K::Milli: AppendInt(out, c.millisecond); break;
      case K::Milli3: {
        const std::string ms = std::to_string(c.millisecond);
        // Relies on milliseconds from 0 to 999: 7 gets two zeros and becomes "007", while a fourth
        // character would make the count wrap.
        out.append(3 - ms.size(), '0');
        out += ms;
        break;
      }
      case K::AmPmText: out += c.hour >= 12 ? rs.pmText : rs.amText; break;
      case K::Marker:
        if (c.hour >= 12) out.append(text + step->c, step->d);
        else out.append(text + step->a, step->b);
        break;
      case K::SkipAtMidnight:
        // Lands on the last step to be skipped; the loop's own increment then moves past it.
        if (millis == 0) step += step->a;
        break;
    }
  }
}

// The formats compiled on this thread, each with the settings' formats it expanded.
struct CachedFormat {
  std::string format;
  uint8_t nested = 0;
  std::string shortDate, longDate, shortTime, longTime;
  CompiledFormat compiled;

  // Compares only the settings formats that this entry expanded, so a change to another one does
  // not discard it. Day and month names and AM/PM texts need no check, as the run reads them from
  // the settings it is given.
  bool Fits(std::string_view f, const RegionalSettings& rs) const {
    using C = FormatCompiler;
    return f == format && (!(nested & C::kShortTime) || shortTime == rs.shortTimeFormat) &&
           (!(nested & C::kShortDate) || shortDate == rs.shortDateFormat) &&
           (!(nested & C::kLongDate) || longDate == rs.longDateFormat) &&
           (!(nested & C::kLongTime) || longTime == rs.longTimeFormat);
  }
};

// The reference points into this thread's cache. The next call on the thread may grow the vector
// or reuse the slot, so it has to be used before then.
const CompiledFormat& CompiledFor(std::string_view f, const RegionalSettings& rs) {
  constexpr size_t kKept = 8;
  thread_local std::vector<CachedFormat> cache;
  thread_local size_t nextVictim = 0;
  for (const CachedFormat& entry : cache)
    if (entry.Fits(f, rs)) return entry.compiled;
  CachedFormat fresh;
  fresh.format.assign(f);
  FormatCompiler compiler(rs, fresh.compiled);
  compiler.Compile(f, 0);
  fresh.nested = compiler.NestedRead();
  using C = FormatCompiler;
  // Only the formats that were expanded are kept, matching the bits that Fits looks at.
  if (fresh.nested & C::kShortDate) fresh.shortDate = rs.shortDateFormat;
  if (fresh.nested & C::kLongDate) fresh.longDate = rs.longDateFormat;
  if (fresh.nested & C::kShortTime) fresh.shortTime = rs.shortTimeFormat;
  if (fresh.nested & C::kLongTime) fresh.longTime = rs.longTimeFormat;
  if (cache.size() < kKept) {
    cache.push_back(std::move(fresh));
    return cache.back().compiled;
  }
  // A full cache replaces its entries in turn: the ninth format takes slot 0, the tenth slot 1.
  CachedFormat& slot = cache[nextVictim];
  nextVictim = (nextVictim + 1) % kKept;
  slot = std::move(fresh);
  return slot.compiled;
}

// printf's "%.15g" of a value from 1 to below 1e15 (guide times are such values) by exact
// integer arithmetic: the value times the power of ten that leaves 15 digits before the
// point, rounded. Writes into buf (64 bytes) and returns the length, or 0 when the value is
// outside that range or an exact tie, whose rounding is left to the general path.
size_t FifteenDigitsOfOrdinaryValue(double value, char* buf) {
  const double magnitude = std::fabs(value);
  // Written as a negated range test so that NaN, for which each comparison is false, is turned
  // away too.
  if (!(magnitude >= 1.0 && magnitude < 1e15)) return 0;
  int exponent2 = 0;
  const double fraction = std::frexp(magnitude, &exponent2);  // magnitude = fraction * 2^exponent2
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));  // exact: 53 bits
  const int shift = 53 - exponent2;  // magnitude = mantissa / 2^shift
  const auto whole = static_cast<uint64_t>(magnitude);
  int integerDigits = 1;
  for (uint64_t p = 10; p <= whole && integerDigits < 16; p *= 10) ++integerDigits;
  // 45000.25 has five digits before the point, so ten places are kept and power becomes 10^10. The
  // value times that is 450002500000000, which has exactly 15 digits.
  const int scale = 15 - integerDigits;  // decimal places kept
  uint64_t power = 1;
  for (int k = 0; k < scale; ++k) power *= 10;
  uint64_t digits;  // the 15 significant digits as one number
  if (shift <= 0) {
    digits = whole * power;  // an integer: exact as it stands
  } else {
    // The mantissa has 53 bits and power is at most 10^14, below 2^47, so the product fits into
    // 128 bits without loss.
    const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * power;
    // The bits below the binary point, compared with half a unit to round to the nearest number.
    const unsigned __int128 rest = product & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    digits = static_cast<uint64_t>(product >> shift);
    if (rest == half) return 0;
    if (rest > half) ++digits;
  }
  if (digits >= 1'000'000'000'000'000ull) return 0;  // rounded up to a further digit
  char text[15];
  for (int k = 14; k >= 0; --k) {
    text[k] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  // Zeros are dropped only behind the point. For 45000.25 the count falls from 15 to 7, leaving
  // "45000" and "25"; the zeros of 1200 stay, as they belong to the integer digits.
  int count = 15;
  while (count > integerDigits && text[count - 1] == '0') --count;
  char* out = buf;
  if (value < 0) *out++ = '-';
  for (int k = 0; k < integerDigits; ++k) *out++ = text[k];
  if (count > integerDigits) {
    *out++ = '.';
    for (int k = integerDigits; k < count; ++k) *out++ = text[k];
  }
  return static_cast<size_t>(out - buf);
}

// printf's "%.15g" of a normal double, derived from its shortest round-trip digits, which are
// several times cheaper to find than a fixed precision. Up to 15 shortest digits are the
// 15-digit rounding itself (a double is closer to them than half a 15-digit step); 16 or 17
// round like the exact value unless the 16th digit is a final 5, where only the exact value
// can tell which way. Writes into buf (64 bytes) and returns the length, or 0 when the caller
// has to ask for the fixed precision.
size_t GeneralFifteenDigits(double value, char* buf) {
  // Subnormal values have fewer significant bits, so their shortest digits say too little: the
  // smallest one is 5e-324 in shortest form but 4.94065645841247e-324 with 15 digits.
  if (!std::isnormal(value)) return 0;
  char shortest[40];
  const auto res = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
  const char* p = shortest;
  const char* const end = res.ptr;
  char* out = buf;
  if (*p == '-') *out++ = *p++;
  char digits[20];
  int count = 0;
  // Gathers the digits without the point; the value is then the first digit, a point and the rest,
  // times ten to the exponent.
  for (; p != end && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  if (p == end) return 0;
  int exponent = 0;
  // from_chars does not accept a plus sign, so it is stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  if (count > 15) {
    if (count == 16 && digits[15] == '5') return 0;
    // With 17 digits, a 5 in 16th place is followed by a digit other than zero, since a shortest
    // form does not end in zero. The value then lies above the middle, and rounding up is right.
    const bool up = digits[15] >= '5';
    count = 15;
    if (up) {
      // The carry turns nines at the end into zeros and raises the digit before them, as 1299 plus
      // 1 gives 1300.
      int k = count - 1;
      while (k >= 0 && digits[k] == '9') digits[k--] = '0';
      if (k >= 0) {
        ++digits[k];
      } else {  // 999... became 1000...
        digits[0] = '1';
        ++exponent;
      }
    }
    while (count > 1 && digits[count - 1] == '0') --count;
  }
  // The limits at which %g changes to exponent form: 0.0001 has the exponent -4 and stays fixed,
  // 0.00001 becomes 1e-5.
  if (exponent < -4 || exponent >= 15) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      for (int k = 1; k < count; ++k) *out++ = digits[k];
    }
    *out++ = 'e';
    // Written without a plus sign or padding zeros. AppendFiniteFloatText strips both from the
    // general path's output, so the two forms end up alike.
    out = std::to_chars(out, buf + 64, exponent).ptr;
  } else if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    // One zero for each place between the point and the first digit: 0.00123 has the exponent -3
    // and gets two.
    for (int k = -1; k > exponent; --k) *out++ = '0';
    for (int k = 0; k < count; ++k) *out++ = digits[k];
  } else {
    // Zeros dropped from the digits come back where the integer part needs them: digits "12" with
    // exponent 3 give 1200.
    for (int k = 0; k <= exponent; ++k) *out++ = k < count ? digits[k] : '0';
    if (count > exponent + 1) {
      *out++ = '.';
      for (int k = exponent + 1; k < count; ++k) *out++ = digits[k];
    }
  }
  return static_cast<size_t>(out - buf);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Case is ignored for ASCII letters only; other characters must match byte for byte.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (prefix.empty() || s.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (Lower(s[k]) != Lower(prefix[k])) return false;
  return true;
}

// Reads up to maxDigits digits at i and leaves i behind them; without a digit it fails and value
// stays as it was. The callers allow at most four digits, so the sum cannot overflow. digits
// reports the width, which matters for short years and for fractions of a second.
bool ReadNumber(std::string_view s, size_t& i, int& value, size_t maxDigits, size_t* digits = nullptr) {
  const size_t start = i;
  long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < maxDigits) v = v * 10 + (s[i++] - '0');
  if (digits) *digits = i - start;
  if (i == start) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

RegionalSettings RegionalSettings::ForLocale(const std::string& icuLocaleName) {
  const icu::Locale locale(icuLocaleName.c_str());
  RegionalSettings rs;
  rs.localeName = icuLocaleName;
  // IcuPattern takes over the new format object. The final argument widens a two-digit year, so
  // short dates show four digits.
  rs.shortDateFormat = FromIcuPattern(IcuPattern(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale)), true);
  rs.longDateFormat = FromIcuPattern(IcuPattern(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale)), true);
  rs.shortTimeFormat = FromIcuPattern(IcuPattern(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale)), false);
  // ICU's longer time styles add a time zone, for which there is no token here, so the medium
  // style serves as the long time.
  rs.longTimeFormat = FromIcuPattern(IcuPattern(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale)), false);

  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU has no date symbols for " + icuLocaleName);
  int32_t count = 0;
  // The array belongs to symbols, so the names are copied out while that object is alive.
  const icu::UnicodeString* names =
      symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
  CopyNames(rs.shortDayNames, names, count, 1, true);  // ICU counts Sunday as 1
  names = symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  CopyNames(rs.longDayNames, names, count, 1, false);
  names = symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
  CopyNames(rs.shortMonthNames, names, count, 0, true);
  names = symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  CopyNames(rs.longMonthNames, names, count, 0, false);
  names = symbols.getAmPmStrings(count);
  if (count >= 2) {
    rs.amText = NormaliseSpaces(ToUtf8(names[0]));
    rs.pmText = NormaliseSpaces(ToUtf8(names[1]));
  }

  // ICU functions do nothing when the status passed in already holds a failure, so it is reset. A
  // failure here is not fatal: the separator then falls back to a point if it is empty.
  status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols decimals(locale, status);
  if (U_SUCCESS(status))
    rs.decimalSeparator = ToUtf8(decimals.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  // TextToFloat would match an empty separator at each position and so refuse all input.
  if (rs.decimalSeparator.empty()) rs.decimalSeparator = ".";
  return rs;
}

std::string LocaleNameFromEnvironment() {
  std::string value;
  // The order is that of the C library: LC_ALL overrides the category, and LANG is the default. A
  // variable that is set but empty counts as unset.
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      value = v;
      break;
    }
  }
  // Cuts off encoding and modifier: "de_DE.UTF-8" and "de_DE@euro" both give "de_DE". It comes
  // before the next test so that "C.UTF-8" is recognised as "C".
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return "en_US";
  return value;
}

// The reference lasts until SetProcessRegionalSettings replaces the object, so it should not be
// kept across such a call.
const RegionalSettings& ProcessRegionalSettings() {
  auto& slot = ProcessSlot();
  if (!slot) slot = std::make_unique<RegionalSettings>(RegionalSettings::ForLocale(LocaleNameFromEnvironment()));
  return *slot;
}

void SetProcessRegionalSettings(RegionalSettings settings) {
  ProcessSlot() = std::make_unique<RegionalSettings>(std::move(settings));
}

std::string FormatDateTime(std::string_view format, DateTime value, const RegionalSettings& rs) {
  std::string out;
  AppendDateTime(out, format, value, rs);
  return out;
}

void AppendDateTime(std::string& out, std::string_view format, DateTime value, const RegionalSettings& rs) {
  RunFormat(CompiledFor(format, rs), value, rs, out);
}

namespace {

void AppendFiniteFloatText(std::string& out, double value, const RegionalSettings& rs) {
  // Pages write one of these per guide entry: built in place, without interim strings.
  char buf[64];
  // Three ways, from the cheapest to the most general; a length of 0 passes the value on to the
  // next one.
  size_t rawLength = FifteenDigitsOfOrdinaryValue(value, buf);
  if (rawLength == 0) rawLength = GeneralFifteenDigits(value, buf);
  if (rawLength == 0) {
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    rawLength = static_cast<size_t>(res.ptr - buf);
  }
  const std::string_view raw(buf, rawLength);
  const size_t e = raw.find('e');
  const std::string_view mantissa = raw.substr(0, e);
  if (const size_t dot = mantissa.find('.'); dot != std::string_view::npos) {
    out.append(mantissa.substr(0, dot));
    out.append(rs.decimalSeparator);
    out.append(mantissa.substr(dot + 1));
  } else {
    out.append(mantissa);
  }
  if (e != std::string_view::npos) {
    // Brings the exponent into one form: "1e+20" becomes "1E20" and "1.5e-07" becomes "1.5E-7".
    std::string_view ex = raw.substr(e + 1);
    bool negative = false;
    if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) {
      negative = ex.front() == '-';
      ex.remove_prefix(1);
    }
    while (ex.size() > 1 && ex.front() == '0') ex.remove_prefix(1);
    out += 'E';
    if (negative) out += '-';
    out.append(ex);
  }
}

}  // namespace

std::string FloatToText(double value, const RegionalSettings& rs) {
  std::string out;
  AppendFloatText(out, value, rs);
  return out;
}

void AppendFloatText(std::string& out, double value, const RegionalSettings& rs) {
  if (std::isnan(value)) {
    out.append("NAN");
  } else if (std::isinf(value)) {
    out.append(value > 0 ? "INF" : "-INF");
  } else if (value == 0) {
    // Negative zero equals zero in this comparison and so loses its sign.
    out.push_back('0');
  } else {
    AppendFiniteFloatText(out, value, rs);
  }
}

std::optional<double> TextToFloat(std::string_view text, const RegionalSettings& rs) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  std::string s;
  s.reserve(text.size());
  bool sawSeparator = false;
  for (size_t i = 0; i < text.size();) {
    // Only the locale's own separator is accepted: where it is a comma, "1,5" gives 1.5 and "1.5"
    // is refused.
    if (text.compare(i, rs.decimalSeparator.size(), rs.decimalSeparator) == 0) {
      if (sawSeparator) return std::nullopt;
      sawSeparator = true;
      s += '.';
      i += rs.decimalSeparator.size();
      continue;
    }
    const char ch = text[i];
    // This also keeps out "inf" and "nan", which from_chars would accept.
    if (!((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == 'e' || ch == 'E')) return std::nullopt;
    s += ch;
    ++i;
  }
  size_t start = 0;
  if (s[0] == '+') {
    // from_chars takes no plus sign, so it is stepped over. A second sign is refused here, as
    // "+-5" would otherwise read as -5.
    start = 1;
    if (s.size() > 1 && (s[1] == '-' || s[1] == '+')) return std::nullopt;
  }
  double v = 0;
  const auto res = std::from_chars(s.data() + start, s.data() + s.size(), v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Reads two or three numbers in the field order of the short date format; with two, the year is
// that of today. Under "m/d/yyyy" the text "3/4" means 4 March.
std::optional<DateTime> TextToDate(std::string_view text, const RegionalSettings& rs,
                                   std::optional<DateTime> today) {
  // Field order and separator from the short date format.
  std::string order;
  char separator = 0;
  for (char ch : rs.shortDateFormat) {
    const char lc = Lower(ch);
    // Only a letter's first appearance counts, so "dd.mm.yyyy" gives the order "dmy".
    if ((lc == 'd' || lc == 'm' || lc == 'y') && order.find(lc) == std::string::npos) order += lc;
    else if (!IsAsciiLetter(ch) && ch != ' ' && ch != '"' && ch != '\'' && separator == 0 && !order.empty())
      separator = ch;
  }
  if (order.size() != 3) order = "mdy";
  auto isSeparator = [&](char ch) { return ch == separator || ch == '.' || ch == '/' || ch == '-'; };

  const std::string_view s = Trim(text);
  std::vector<int> numbers;
  std::vector<size_t> widths;
  size_t i = 0;
  while (i < s.size()) {
    int v = 0;
    size_t digits = 0;
    if (!ReadNumber(s, i, v, 4, &digits)) return std::nullopt;
    // A digit left over after four means that the number is too long, not that a new one begins.
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') return std::nullopt;  // too many digits
    numbers.push_back(v);
    widths.push_back(digits);
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size()) break;
    if (!isSeparator(s[i])) return std::nullopt;
    ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    if (numbers.size() == 3) {
      // A separator may close the date, as in "1.2.2024.", but nothing except blanks may follow
      // it.
      if (i != s.size()) return std::nullopt;
      break;
    }
  }
  if (numbers.size() < 2 || numbers.size() > 3) return std::nullopt;

  const CivilDateTime now = DecodeDateTime(today ? *today : Now());
  int day = 0, month = 0, year = now.year;
  bool yearGiven = numbers.size() == 3;
  size_t yearWidth = 4;
  size_t k = 0;
  for (char field : order) {
    // Without a year its place drops out of the order: "ymd" then takes the first number as the
    // month and the second as the day.
    if (field == 'y' && !yearGiven) continue;
    if (k >= numbers.size()) return std::nullopt;
    if (field == 'd') day = numbers[k];
    else if (field == 'm') month = numbers[k];
    else {
      year = numbers[k];
      yearWidth = widths[k];
    }
    ++k;
  }
  // The width decides, not the value, so "0024" is taken as written and "24" gets a century.
  if (yearGiven && yearWidth <= 2) {
    // Nearest century: within 50 years of today.
    const int century = now.year - now.year % 100;
    // In 2024, 73 becomes 2073 and stays, while 74 becomes 2074, exceeds 2073 and turns into 1974.
    // In 2060, 05 becomes 2005, falls below 2010 and turns into 2105.
    year += century;
    if (year > now.year + 49) year -= 100;
    else if (year < now.year - 50) year += 100;
  }
  // EncodeDate throws for a date that does not exist, so 30 February is caught here and gives
  // nullopt.
  if (!IsValidDate(year, month, day)) return std::nullopt;
  return EncodeDate(year, month, day);
}

std::optional<DateTime> TextToTime(std::string_view text, const RegionalSettings& rs) {
  std::string_view s = Trim(text);
  // An AM/PM marker, before or after the digits.
  int half = -1;  // -1 none, 0 am, 1 pm
  // Looks for the locale's marker and then the plain English one, first for am, then for pm. A
  // match is cut from s, and the rest is trimmed for the number loop.
  auto takeMarker = [&](bool atEnd) {
    const std::string* texts[] = {&rs.amText, &rs.pmText};
    static const std::string kAm = "am", kPm = "pm";
    const std::string* plain[] = {&kAm, &kPm};
    for (int h = 0; h < 2; ++h) {
      for (const std::string* m : {texts[h], plain[h]}) {
        if (m->empty() || s.size() < m->size()) continue;
        const std::string_view part = atEnd ? s.substr(s.size() - m->size()) : s.substr(0, m->size());
        // part has the marker's length, so this prefix test amounts to equality without regard to
        // ASCII case.
        if (StartsWithNoCase(part, *m)) {
          half = h;
          s = Trim(atEnd ? s.substr(0, s.size() - m->size()) : s.substr(m->size()));
          return;
        }
      }
    }
  };
  takeMarker(true);
  // The front is tried only when the end had no marker, so at most one is removed.
  if (half < 0) takeMarker(false);

  int fields[3] = {0, 0, 0};
  int ms = 0;
  size_t i = 0;
  int count = 0;
  while (count < 3) {
    // A number must follow each colon, so "9:" is refused, while "9" alone is nine o'clock with
    // the other fields left at 0.
    if (!ReadNumber(s, i, fields[count], 2)) return std::nullopt;
    ++count;
    if (i == s.size()) break;
    if (s[i] == ':' && count < 3) {
      ++i;
      continue;
    }
    if (s[i] == '.' && count == 3) break;
    return std::nullopt;
  }
  if (i < s.size()) {
    if (s[i] != '.') return std::nullopt;
    ++i;
    size_t digits = 0;
    if (!ReadNumber(s, i, ms, 3, &digits) || i != s.size()) return std::nullopt;
    // The digits are a decimal fraction of a second: ".5" is 500 milliseconds and ".25" is 250.
    for (; digits < 3; ++digits) ms *= 10;
  }
  int hour = fields[0];
  if (half >= 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // 12 is reduced to 0 before the half is added, so 12 am gives 0, 12 pm gives 12 and 1 pm gives
    // 13.
    hour = hour % 12 + (half == 1 ? 12 : 0);
  }
  // Two digits can reach 99, and EncodeTime throws for a time that does not exist, so the ranges
  // are checked first.
  if (hour > 23 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
  return EncodeTime(hour, fields[1], fields[2], ms);
}

}  // namespace platform
