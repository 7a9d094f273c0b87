/*
 * Turns JSON-RPC messages into newline-terminated lines and back, and converts between JSON and
 * the viewer's rows of cells. Incoming bytes are cut into lines by LineBuffer::NextLine; a line
 * that should carry a table can go through ParseTableAnswer, which fills rows during parsing, and
 * whatever that refuses can be parsed as a Json tree and handed to ArrayFromJson. For output,
 * AppendArrayJson writes rows directly as text, which MakeRawResult can wrap without building a
 * tree.
 */
#include "portico/viewer/jsonrpc.h"

#include <charconv>
#include <cmath>

namespace viewer::jsonrpc {

// `start_` is the first byte not yet handed out, and `scanned_` counts the bytes after it already
// known to hold no newline. Returns nullopt when no complete line is there, and throws for a line
// longer than maxLine_.
std::optional<std::string> LineBuffer::NextLine() {
  // Only the bytes not looked at before are searched, so a long line arriving in many
  // pieces costs linear time.
  size_t nl = buffer_.find('\n', start_ + scanned_);
  if (nl == std::string::npos) {
    // An unfinished line is measured too, otherwise a sender that never ends its line could grow
    // the buffer without limit. The buffer is emptied before the throw, so the object can still be
    // used.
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
    // Consumed bytes are gone by now and `start_` is 0, so the whole buffer counts as searched.
    scanned_ = buffer_.size();
    return std::nullopt;
  }
  // The count belonged to the line just found; kept, it would make the next search skip bytes of
  // the following line.
  scanned_ = 0;
  size_t end = nl;
  // Accepts CRLF line ends. The comparison with `start_` keeps an empty line from looking at a
  // byte before its own beginning.
  if (end > start_ && buffer_[end - 1] == '\r') --end;
  std::string line = buffer_.substr(start_, end - start_);
  // Only the offset moves, so several lines that arrived together are handed out without shifting
  // the rest each time.
  start_ = nl + 1;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  // Tested after the line was consumed, so the next call goes on with the line behind it.
  if (line.size() > maxLine_) throw RpcError(kInvalidRequest, "line too long");
  return line;
}

std::string Dump(const Json& message) {
  // Compact output with `replace`: bytes that are not UTF-8 become U+FFFD, where the default
  // handler would throw. Line breaks inside texts are escaped, so the newline added below is the
  // only one in the message.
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

// Without an id, JSON-RPC treats the message as a notification, which gets no answer.
std::string MakeNotification(std::string_view method, const Json& params) {
  return Dump(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// `resultJson` is inserted unchecked. It must be one complete JSON value without raw line breaks,
// or the receiver would see a broken line.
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
  // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so a two-byte sequence. A
  // continuation byte in first place fits no pattern and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xc0) != 0x80) return 0;
  // Overlong forms, surrogates and values past U+10FFFF are not valid either.
  if (n == 2 && c < 0xc2) return 0;
  // After 0xE0, a second byte below 0xA0 would encode a value that fits in two bytes; after 0xED,
  // one from 0xA0 up would encode U+D800 or a later surrogate.
  if (n == 3 && ((c == 0xe0 && b(i + 1) < 0xa0) || (c == 0xed && b(i + 1) >= 0xa0))) return 0;
  if (n == 4 && ((c == 0xf0 && b(i + 1) < 0x90) || c > 0xf4 || (c == 0xf4 && b(i + 1) >= 0x90))) return 0;
  return n;
}

void AppendCell(std::string& out, const ViewerValue& v) {
  char buf[40];
  if (auto* i = std::get_if<int64_t>(&v)) {
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, p);
  } else if (auto* d = std::get_if<double>(&v)) {
    // JSON has no notation for infinities or NaN.
    if (!std::isfinite(*d)) {
      out += "null";
      return;
    }
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    out.append(buf, p);
    // to_chars writes 3.0 as "3", which would be read back as an integer; ".0" keeps the cell a
    // real number. "1e+20" already shows that it is one.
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
      // Steps over one byte only, so a valid character right behind the bad byte is still
      // recognised.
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

// Reads {"id": n, "result": [[cells], ...]} or {"id": n, "error": {...}} in one pass;
// gives up (returns false) on anything else.
class TableReader {
 public:
  using string_t = Json::string_t;
  TableAnswer answer;
  // Tell a missing "id" or "result" from one whose value is 0 or an empty table.
  bool sawId = false, sawResult = false;

  bool null() { return Scalar(std::monostate{}); }
  bool boolean(bool v) { return Scalar(v); }
  bool number_integer(Json::number_integer_t v) { return Scalar(static_cast<int64_t>(v)); }
  // The parser reports non-negative integers here and negative ones above; both become int64_t, so
  // ids and cells have one integer type.
  bool number_unsigned(Json::number_unsigned_t v) { return Scalar(static_cast<int64_t>(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return Scalar(static_cast<double>(v)); }
  bool string(string_t& v) { return Scalar(std::move(v)); }
  bool binary(Json::binary_t&) { return false; }
  bool key(string_t& k) {
    // Keys at depth 1 are members of the message, those at depth 2 inside the error are its
    // fields. Deeper keys, such as those in error data, are ignored so that they cannot pass for
    // "message".
    if (depth_ == 1) key_ = std::move(k);
    else if (depth_ == 2 && inError_) errorKey_ = std::move(k);
    return true;
  }
  bool start_object(size_t) {
    if (depth_ == 0 || inError_) return ++depth_, true;
    if (depth_ == 1 && key_ == "error") return inError_ = true, answer.failed = true, ++depth_, true;
    return false;
  }
  bool end_object() {
    // `depth_` is 1 inside the message, 2 inside the result or error and 3 inside a row. Coming
    // back to 1 ends the error object.
    if (--depth_ == 1) inError_ = false;
    return true;
  }
  bool start_array(size_t) {
    if (inError_) return ++depth_, true;
    if (depth_ == 1 && key_ == "result") return inResult_ = sawResult = true, ++depth_, true;
    if (depth_ == 2 && inResult_) {
      // An array directly inside the result opens a new row, so an empty array still yields an
      // empty row.
      answer.rows.emplace_back();
      return ++depth_, true;
    }
    return false;
  }
  bool end_array() {
    if (--depth_ == 1) inResult_ = false;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool Scalar(ViewerValue v) {
    // Inside the error only the text "message" is kept; other scalars are skipped, not refused, so
    // extra fields do no harm.
    if (inError_) {
      if (depth_ == 2 && errorKey_ == "message")
        if (auto* text = std::get_if<std::string>(&v)) answer.error = *text;
      return true;
    }
    if (depth_ == 3 && inResult_) {
      answer.rows.back().push_back(std::move(v));
      return true;
    }
    // Catches a scalar standing directly in the result where a row belongs.
    if (depth_ != 1) return false;
    if (key_ == "id") {
      auto* n = std::get_if<int64_t>(&v);
      // Ids that are texts or null end the fast reading.
      if (!n) return false;
      answer.id = *n;
      sawId = true;
      return true;
    }
    return key_ == "jsonrpc";  // a scalar result or a method: not a table answer
  }
  int depth_ = 0;
  std::string key_, errorKey_;
  bool inResult_ = false, inError_ = false;
};

}  // namespace

std::optional<TableAnswer> ParseTableAnswer(const std::string& line) {
  TableReader reader;
  if (!Json::sax_parse(line, &reader) || !reader.sawId) return std::nullopt;
  // A message with an id but neither result nor error is no answer. The test runs after parsing
  // because the members may come in any order.
  if (!reader.answer.failed && !reader.sawResult) return std::nullopt;
  return std::move(reader.answer);
}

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
    case Json::value_t::number_unsigned: return static_cast<int64_t>(value.get<uint64_t>());
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return value.get<std::string>();
    // Null becomes an empty cell, and so do arrays and objects, which a cell cannot hold.
    default: return std::monostate{};
  }
}

Json ArrayToJson(const ViewerArray& rows) {
  Json out = Json::array();
  for (const auto& row : rows) {
    Json cells = Json::array();
    for (const auto& cell : row) cells.push_back(ToJson(cell));
    out.push_back(std::move(cells));
  }
  return out;
}

// Checks the outer array and each row, so a wrongly shaped answer raises ViewerError instead of
// passing for an empty table.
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
