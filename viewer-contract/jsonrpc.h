#pragma once
// Framing and value mapping of the viewer's automation protocol: JSON-RPC 2.0, one JSON
// object per line, over a Unix stream socket. Shared by the client (portico) and the
// reference viewer, so both sides agree on every byte. See docs/viewer-protocol.md.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "viewer-contract/viewer_interfaces.h"

namespace viewer::jsonrpc {

using Json = nlohmann::json;

// Standard JSON-RPC codes, and the viewer's own ones (-32000 and below).
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kViewerFailure = -32000;  // the operation itself failed (bad index, I/O...)

// A request line longer than this is refused; it would otherwise grow without bound.
inline constexpr size_t kMaxLineBytes = 4 * 1024 * 1024;

// An error the server answers with; carries the JSON-RPC code.
struct RpcError : std::runtime_error {
  RpcError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

// Splits a byte stream into lines. Bytes are appended as they arrive; complete lines
// are taken out one by one without their "\n" (a trailing "\r" is dropped too).
class LineBuffer {
 public:
  explicit LineBuffer(size_t maxLine = kMaxLineBytes) : maxLine_(maxLine) {}
  void Append(const char* data, size_t size) { buffer_.append(data, size); }
  // The next complete line, if any. Throws RpcError(kInvalidRequest) when an unfinished
  // line already exceeds the limit; the buffer is cleared then.
  std::optional<std::string> NextLine();
  size_t Pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  size_t scanned_ = 0;  // bytes from start_ known to hold no line break
  size_t maxLine_;
};

// Serialised messages, each ending with "\n". Invalid UTF-8 in texts is replaced rather
// than thrown on, so a bad byte from a fixture cannot break a whole answer.
std::string Dump(const Json& message);
std::string MakeRequest(int64_t id, std::string_view method, const Json& params);
std::string MakeResult(const Json& id, const Json& result);
std::string MakeError(const Json& id, int code, std::string_view message);
std::string MakeNotification(std::string_view method, const Json& params);
// An answer whose result is already JSON text (see AppendArrayJson).
std::string MakeRawResult(const Json& id, std::string_view resultJson);

// Writes a table straight as JSON text, without building a document first: the large
// answers (guide, channels) cost a fraction of the generic path. Reals keep a decimal
// point so they read back as reals; invalid UTF-8 becomes U+FFFD, as in Dump().
void AppendArrayJson(std::string& out, const ViewerArray& rows);
void AppendJsonString(std::string& out, std::string_view text);

// An answer to a table call, read straight into rows without a JSON document.
struct TableAnswer {
  int64_t id = 0;
  bool failed = false;  // an error answer; `error` holds its message
  std::string error;
  ViewerArray rows;
};
// Nullopt when the line is not an answer (a notification), has a non-numeric id, or its
// result is not an array of rows of plain values: the caller reads it the generic way.
std::optional<TableAnswer> ParseTableAnswer(const std::string& line);

// ViewerValue <-> JSON. Integers stay integers, reals reals, booleans booleans.
Json ToJson(const ViewerValue& value);
ViewerValue FromJson(const Json& value);
Json ArrayToJson(const ViewerArray& rows);
// Throws ViewerError when the value is not an array of arrays.
ViewerArray ArrayFromJson(const Json& rows);

}  // namespace viewer::jsonrpc
