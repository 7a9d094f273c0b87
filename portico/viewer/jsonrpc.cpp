#include "portico/viewer/jsonrpc.h"

namespace viewer::jsonrpc {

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
    scanned_ = buffer_.size();
    return std::nullopt;
  }
  scanned_ = 0;
  size_t end = nl;
  if (end > start_ && buffer_[end - 1] == '\r') --end;
  std::string line = buffer_.substr(start_, end - start_);
  start_ = nl + 1;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  if (line.size() > maxLine_) throw RpcError(kInvalidRequest, "line too long");
  return line;
}

std::string Dump(const Json& message) {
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
