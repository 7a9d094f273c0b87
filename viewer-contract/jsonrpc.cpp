/*
 * Frames, writes and reads JSON-RPC 2.0 messages, one per line. Received bytes gather in
 * LineBuffer, which hands out whole lines. A line goes either through the general parser or
 * through the faster TableScanner, which returns nothing for any shape it does not handle, so that
 * the general parser can take over. Outgoing messages are built as Json and dumped, while big
 * tables can be written straight to text and wrapped by MakeRawResult. Both directions keep
 * integers and reals apart, because ViewerValue holds them as different alternatives.
 */
#include "viewer-contract/jsonrpc.h"

#include <charconv>
#include <cmath>

namespace viewer::jsonrpc {

// Returns the next line without its ending, or nullopt until a newline has arrived. scanned_
// counts from start_, not from the front of the buffer, so the two must change together.
std::optional<std::string> LineBuffer::NextLine() {
  // Only the bytes not looked at before are searched, so a long line arriving in many
  // pieces costs linear time.
  size_t nl = buffer_.find('\n', start_ + scanned_);
  if (nl == std::string::npos) {
    if (buffer_.size() - start_ > maxLine_) {
      buffer_.clear();
      start_ = scanned_ = 0;
      throw RpcError(kInvalidRequest, "line too long");
    }
    // Keep the buffer from holding consumed bytes forever.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    // With start_ now 0, the whole remaining tail has been searched, and the next call begins at
    // the first new byte.
    scanned_ = buffer_.size();
    return std::nullopt;
  }
  // The text behind this newline has not been searched yet, so the count starts again from zero.
  scanned_ = 0;
  size_t end = nl;
  if (end > start_ && buffer_[end - 1] == '\r') --end;
  std::string line = buffer_.substr(start_, end - start_);
  start_ = nl + 1;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  // Checked after start_ has moved on, so a caller that catches the error gets the following line
  // on its next call.
  if (line.size() > maxLine_) throw RpcError(kInvalidRequest, "line too long");
  return line;
}

std::string Dump(const Json& message) {
  // Indent -1 keeps the message on one line, and newlines inside strings come out escaped, so the
  // one appended below is the only raw one. The replace handler turns invalid UTF-8 into U+FFFD,
  // where the default would throw.
  std::string out = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  out.push_back('\n');
  return out;
}

std::string MakeRequest(int64_t id, std::string_view method, const Json& params) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

std::string MakeResult(const Json& id, const Json& result) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string MakeError(const Json& id, int code, std::string_view message) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

std::string MakeNotification(std::string_view method, const Json& params) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// resultJson goes in unchecked. It must be one complete JSON value without a raw newline, or the
// receiver would see the message end early.
std::string MakeRawResult(const Json& id, std::string_view resultJson) {
  std::string out = R"({"id":)";
  out += id.dump();
  out += R"(,"jsonrpc":"2.0","result":)";
  out += resultJson;
  out += "}\n";
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8Sequence(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The lead byte's high bits give the length: 0xE2 shifted right by 4 is 0xE, so three bytes. A
  // continuation byte such as 0x82 matches no case and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xc0) != 0x80) return 0;
  // Overlong forms, surrogates and values past U+10FFFF are not valid either.
  if (n == 2 && c < 0xc2) return 0;
  // E0 followed by less than A0 would encode a value below U+0800, which fits in two bytes; ED
  // followed by A0 or more is the surrogate range from U+D800.
  if (n == 3 && ((c == 0xe0 && b(i + 1) < 0xa0) || (c == 0xed && b(i + 1) >= 0xa0))) return 0;
  if (n == 4 && ((c == 0xf0 && b(i + 1) < 0x90) || c > 0xf4 || (c == 0xf4 && b(i + 1) >= 0x90))) return 0;
  return n;
}

void AppendCell(std::string& out, const ViewerValue& v) {
  // Forty bytes are enough for any int64 (at most 20 characters) and for the shortest form of any
  // double, so ec needs no check.
  char buf[40];
  if (auto* i = std::get_if<int64_t>(&v)) {
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, p);
  } else if (auto* d = std::get_if<double>(&v)) {
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(*d)) {
      out += "null";
      return;
    }
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    out.append(buf, p);
    // to_chars writes 3.0 as "3", which would be read back as an integer; ".0" keeps it a real.
    // Forms like "1e+20" are already recognisable.
    if (std::string_view(buf, static_cast<size_t>(p - buf)).find_first_of(".e") == std::string_view::npos) out += ".0";
  } else if (auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (auto* t = std::get_if<std::string>(&v)) {
    AppendJsonString(out, *t);
  } else {
    out += "null";
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = Utf8Sequence(text, i)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xef\xbf\xbd";  // U+FFFD for a byte that is not UTF-8
      // Only one byte is skipped, so valid text right after a bad byte survives.
      ++i;
    }
  }
  out += '"';
}

void AppendArrayJson(std::string& out, const ViewerArray& rows) {
  out += '[';
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out += ',';
    out += '[';
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (c) out += ',';
      AppendCell(out, rows[r][c]);
    }
    out += ']';
  }
  out += ']';
}

namespace {

// A scanner for exactly what a table answer holds: an object whose "result" is an array
// of arrays of plain values. Hand-written because it runs for every guide query and a
// general parser costs several times as much; anything it does not expect makes it give
// up, and the caller then reads the line with the general parser.
class TableScanner {
 public:
  // Keeps pointers into the text without copying it, so the text must outlive the scanner.
  explicit TableScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Members may come in any order, but an integer id and either a result or an error are required.
  // Rows filled before a failure are discarded along with the local answer.
  std::optional<TableAnswer> Answer() {
    TableAnswer answer;
    bool sawId = false, sawResult = false;
    Blanks();
    if (!Take('{')) return std::nullopt;
    Blanks();
    if (Take('}')) return std::nullopt;
    for (;;) {
      std::string key;
      Blanks();
      if (!String(key)) return std::nullopt;
      Blanks();
      if (!Take(':')) return std::nullopt;
      Blanks();
      if (key == "id") {
        ViewerValue id;
        if (!Scalar(id) || !std::holds_alternative<int64_t>(id)) return std::nullopt;
        answer.id = std::get<int64_t>(id);
        sawId = true;
      } else if (key == "result") {
        if (!Rows(answer.rows)) return std::nullopt;
        sawResult = true;
      } else if (key == "error") {
        answer.failed = true;
        if (!Error(answer.error)) return std::nullopt;
      } else if (key == "jsonrpc") {
        std::string version;
        if (!String(version)) return std::nullopt;
      } else {
        return std::nullopt;  // "method", "params": a notification, not an answer
      }
      Blanks();
      if (Take('}')) break;
      if (!Take(',')) return std::nullopt;
    }
    Blanks();
    if (p_ != end_ || !sawId || (!sawResult && !answer.failed)) return std::nullopt;
    return answer;
  }

 private:
  void Blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Take(char c) {
    if (p_ < end_ && *p_ == c) return ++p_, true;
    return false;
  }
  // Does not look at what follows the word: "truex" is refused by the caller, which then finds
  // neither a comma nor a closing bracket.
  bool Word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool Rows(ViewerArray& rows) {
    if (!Take('[')) return false;
    Blanks();
    if (Take(']')) return true;
    for (;;) {
      Blanks();
      if (!Take('[')) return false;
      // The reference stays valid because rows does not grow again until this row is finished.
      ViewerRow& row = rows.emplace_back();
      Blanks();
      if (!Take(']')) {
        for (;;) {
          Blanks();
          if (!Scalar(row.emplace_back())) return false;
          Blanks();
          if (Take(']')) break;
          if (!Take(',')) return false;
        }
      }
      Blanks();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  // {"code": n, "message": "...", ...}: only the message is kept.
  bool Error(std::string& message) {
    if (!Take('{')) return false;
    Blanks();
    if (Take('}')) return true;
    for (;;) {
      std::string key;
      Blanks();
      if (!String(key)) return false;
      Blanks();
      if (!Take(':')) return false;
      Blanks();
      ViewerValue v;
      if (!Scalar(v)) return false;  // "data" with structure: leave it to the general parser
      if (key == "message")
        if (auto* text = std::get_if<std::string>(&v)) message = *text;
      Blanks();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Scalar(ViewerValue& out) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"': {
        std::string text;
        if (!String(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': return Word("true") ? (out = true, true) : false;
      case 'f': return Word("false") ? (out = false, true) : false;
      case 'n': return Word("null") ? (out = std::monostate{}, true) : false;
      // An opening bracket or brace also lands here and fails for want of a digit, which is how
      // nested values are refused.
      default: return Number(out);
    }
  }

  bool Number(ViewerValue& out) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    // JSON allows no leading zeros: "0" and "0.5" pass, "05" does not.
    if (p_ == digits || (*digits == '0' && p_ - digits > 1)) return false;
    bool real = false;
    if (p_ < end_ && *p_ == '.') {
      real = true;
      const char* frac = ++p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == frac) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      real = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* exp = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == exp) return false;
    }
    if (!real) {
      int64_t i = 0;
      auto [q, ec] = std::from_chars(start, p_, i);
      if (ec == std::errc() && q == p_) {
        out = i;
        return true;
      }
    }
    // For example 9223372036854775808, one past the int64 maximum, fails above and is kept as a
    // real, as FromJson does too.
    double d = 0;  // a real, or an integer too large for 64 bits
    auto [q, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || q != p_) return false;
    out = d;
    return true;
  }

  // U+00E9, for example, becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29. String replaces surrogates
  // before calling, so none is encoded here.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  // May have moved p_ part of the way when it fails, so a caller that wants to carry on must
  // restore the position itself.
  bool Hex4(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    for (;;) {
      // Plain characters are appended as one run up to the next quote, backslash or control
      // character, not one at a time.
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      out.append(run, p_);
      if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_++ == '"') return true;
      if (p_ >= end_) return false;
      switch (char e = *p_++) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xd800 && cp < 0xdc00) {
            uint32_t low = 0;
            const char* save = p_;
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && (p_ += 2, Hex4(low)) && low >= 0xdc00 && low < 0xe000) {
              cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            } else {
              p_ = save;
              cp = 0xfffd;  // a lone surrogate
            }
          } else if (cp >= 0xdc00 && cp < 0xe000) {
            cp = 0xfffd;
          }
          AppendUtf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// An empty result does not mean the line is malformed, only that this scanner does not cover it.
// An error answer does come back, with failed set.
std::optional<TableAnswer> ParseTableAnswer(const std::string& line) { return TableScanner(line).Answer(); }

Json ToJson(const ViewerValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else return v;
      },
      value);
}

ViewerValue FromJson(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      // Past the signed range only a real keeps the magnitude.
      const uint64_t u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return static_cast<double>(u);
      return static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return value.get<std::string>();
    // Null, arrays and objects all become the empty value, so a structured cell loses its content
    // without an error.
    default: return std::monostate{};
  }
}

Json ArrayToJson(const ViewerArray& rows) {
  // Starts as an explicit array, since a default Json is null and an empty table must come out as
  // [].
  Json out = Json::array();
  for (const auto& row : rows) {
    Json cells = Json::array();
    for (const auto& cell : row) cells.push_back(ToJson(cell));
    out.push_back(std::move(cells));
  }
  return out;
}

// Unlike the scanner, which gives up quietly, this throws when the table or a row is not an array.
// Rows may differ in length.
ViewerArray ArrayFromJson(const Json& rows) {
  if (!rows.is_array()) throw ViewerError("viewer answered a table that is not an array");
  ViewerArray out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (!row.is_array()) throw ViewerError("viewer answered a table row that is not an array");
    ViewerRow cells;
    cells.reserve(row.size());
    for (const auto& cell : row) cells.push_back(FromJson(cell));
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace viewer::jsonrpc
