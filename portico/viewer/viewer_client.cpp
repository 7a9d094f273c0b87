/*
 * Speaks JSON-RPC with the viewer over a local stream socket and presents the viewer's stores as
 * C++ interfaces. A proxy method ends in Impl::Call, which sends one request and waits for the
 * answer with its id; notifications that arrive meanwhile are queued, and Poll delivers them
 * later. Impl holds what the proxies share: socket, event queue, short-lived answer cache and the
 * flag that tells whether the viewer answers. After a timeout, calls fail at once until Poll reads
 * something from the viewer or the client is connected anew. Nothing here takes a lock.
 */
#include "portico/viewer/viewer_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/running_objects.h"
#include "viewer-contract/jsonrpc.h"
#include "portico/viewer/viewer_event_sink.h"
#include "portico/viewer/viewer_session.h"

namespace viewer {

using jsonrpc::Json;
using Clock = std::chrono::steady_clock;

namespace {

// A viewer event between being read from the socket and being dispatched by Poll.
struct Notification {
  std::string method;
  EventArgs args;
};

// Answers for a few seconds that do not change from one second to the next: a page asks
// HasEvents for every channel and the whole guide of one, and the viewer's properties.
// An entry array is kept per (key, to) with the `from` it was fetched for. Later calls
// with a later `from` (the current time, moving on) take the rows still running after
// it, which is the subset the viewer itself would answer: it answers every entry that
// ends after `from` and starts at or before `to`, in order.
class AnswerCache {
 public:
  // At zero or below, nothing is stored and nothing counts as fresh, which turns the cache off.
  std::chrono::milliseconds lifetime = ViewerClient::kDefaultCacheLifetime;

  void Clear() {
    arrays_.clear();
    hasEvents_.clear();
    properties_.reset();
  }

  std::optional<std::string> Properties(Clock::time_point now) const {
    if (!properties_ || !Fresh(properties_->first, now)) return std::nullopt;
    return properties_->second;
  }

  // emplace replaces an older text together with its time, so the lifetime starts again.
  void StoreProperties(const std::string& text, Clock::time_point now) {
    if (lifetime.count() > 0) properties_.emplace(now, text);
  }

  std::optional<bool> HasEvents(int64_t key, Clock::time_point now) const {
    auto it = hasEvents_.find(key);
    if (it == hasEvents_.end() || !Fresh(it->second.fetched, now)) return std::nullopt;
    return it->second.value;
  }

  void StoreHasEvents(int64_t key, bool value, Clock::time_point now) {
    if (lifetime.count() <= 0) return;
    // At the limit the whole map is dropped rather than single entries; the cost is some repeated
    // calls.
    if (hasEvents_.size() >= kMaxEntries) hasEvents_.clear();
    hasEvents_[key] = {now, value};
  }

  // The kept rows are handed out shared, never copied: a later `from` mostly drops rows at
  // the front only (entries in order, none ending after a later one starts), which a shared
  // view expresses; any other subset is copied.
  std::optional<SharedRows> EventArray(int64_t key, double from, double to, Clock::time_point now) const {
    // Infinite and NaN bounds stay out of the cache; a NaN in the key would also break the
    // ordering of the map.
    if (!Cacheable(from, to)) return std::nullopt;
    auto it = arrays_.find({key, to});
    // A `from` earlier than the one fetched for could need entries the kept rows lack, so that
    // counts as a miss. `to` is part of the key and has to be the same value.
    if (it == arrays_.end() || !Fresh(it->second.fetched, now) || from < it->second.from) return std::nullopt;
    const Rows& kept = it->second;
    if (from == kept.from) return SharedRows(kept.rows, 0);
    const std::vector<double>& ends = kept.ends;
    if (kept.endsInOrder) {
      // Finds the first row that ends after `from`. With ends 10, 20, 30 and `from` 20 it is row
      // 2: the entry ending exactly at 20 is over. When all have ended, the view is empty.
      const size_t first = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), from) - ends.begin());
      return SharedRows(kept.rows, first);
    }
    // With ends out of order the running rows need not form one block at the back, so they are
    // picked out singly.
    ViewerArray out;
    for (size_t i = 0; i < ends.size(); ++i)
      if (ends[i] > from) out.push_back((*kept.rows)[i]);
    return SharedRows(std::move(out));
  }

  void StoreEventArray(int64_t key, double from, double to, const std::shared_ptr<const ViewerArray>& rows,
                       Clock::time_point now) {
    if (lifetime.count() <= 0 || !Cacheable(from, to)) return;
    // Rows without a start and a duration cannot be narrowed to a later `from`.
    std::vector<double> ends;
    ends.reserve(rows->size());
    bool inOrder = true;
    for (const ViewerRow& row : *rows) {
      // Columns 2 and 3 are start and duration. One row without them keeps the whole answer out of
      // the cache.
      if (row.size() < 4 || !IsNumber(row[2]) || !IsNumber(row[3])) return;
      ends.push_back(ValueAsReal(row[2]) + ValueAsReal(row[3]));
      // A non-finite end also counts as out of order, because NaN would defeat the binary search
      // in EventArray.
      if (!std::isfinite(ends.back()) || (ends.size() > 1 && ends.back() < ends[ends.size() - 2])) inOrder = false;
    }
    // Expired arrays go first; only when 512 fresh ones remain is everything dropped.
    if (arrays_.size() >= kMaxEntries) DropStale(now);
    if (arrays_.size() >= kMaxEntries) arrays_.clear();
    arrays_[{key, to}] = {now, from, rows, std::move(ends), inOrder};
  }

 private:
  // Pages that ask a moment per channel fill many entries; this bounds them.
  static constexpr size_t kMaxEntries = 512;

  struct Answer {
    Clock::time_point fetched;
    bool value = false;
  };
  struct Rows {
    Clock::time_point fetched;
    double from = 0;
    std::shared_ptr<const ViewerArray> rows;
    std::vector<double> ends;  // of each row: start + duration
    bool endsInOrder = true;   // never decreasing
  };

  static bool Cacheable(double from, double to) { return std::isfinite(from) && std::isfinite(to); }
  static bool IsNumber(const ViewerValue& v) {
    return std::holds_alternative<double>(v) || std::holds_alternative<int64_t>(v);
  }
  // Uses the steady clock, so setting the system time neither extends nor shortens an entry's
  // life. An entry exactly `lifetime` old has expired.
  bool Fresh(Clock::time_point fetched, Clock::time_point now) const { return now - fetched < lifetime; }
  void DropStale(Clock::time_point now) {
    // Continues from the iterator erase returns, since the erased one is no longer valid.
    for (auto it = arrays_.begin(); it != arrays_.end();)
      it = Fresh(it->second.fetched, now) ? std::next(it) : arrays_.erase(it);
  }

  std::map<std::pair<int64_t, double>, Rows> arrays_;
  std::unordered_map<int64_t, Answer> hasEvents_;
  std::optional<std::pair<Clock::time_point, std::string>> properties_;
};

}  // namespace

// The connection and the queue of events not yet delivered.
struct ViewerClient::Impl {
  // -1 means not connected; the other functions test the connection by this value alone.
  int fd = -1;
  jsonrpc::LineBuffer in;
  // Requests count from 1, which leaves 0 free for Poll to say that it waits for no answer.
  int64_t nextId = 1;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::deque<Notification> events;
  bool lost = false;        // the socket closed or broke; the close event is still owed
  ViewerEventSink* sink = nullptr;
  bool wantTable = false;                       // the call under way answers a table
  std::optional<jsonrpc::TableAnswer> table;    // its answer, when read the fast way
  AnswerCache cache;                             // dropped with every (re)attachment
  // Whether the viewer answers. A call that timed out, or a probe left unanswered, makes it
  // "not answering" until anything arrives from the viewer again; calls meanwhile fail at once.
  ITelarion* owner = nullptr;
  bool answering = true;
  Clock::time_point lastHeard;   // when the viewer last sent anything, or was attached
  Clock::time_point lastReceived;  // when the viewer last sent anything
  Clock::time_point probeSent;   // the last probe; unanswered while lastHeard is older
  bool probing = false;
  std::function<void()> onHeard;  // once, the next time anything arrives

  ~Impl() { CloseSocket(); }

  // Returns early when nothing changes, so the session hears of each change once and not with
  // every piece of data.
  void SetAnswering(bool now) {
    if (answering == now) return;
    answering = now;
    // The session tells every page; only the attached viewer speaks for it.
    if (ViewerSession::Viewer() == owner && owner) ViewerSession::SetAnswering(now);
  }

  // Any received bytes count as a sign of life, even before they form a whole line or answer
  // anything.
  void Heard() {
    lastHeard = lastReceived = Clock::now();
    probing = false;
    SetAnswering(true);
    // The handler is taken out before it runs, so it fires once and may register a new one from
    // inside.
    if (onHeard) std::exchange(onHeard, nullptr)();
  }

  // Asks the viewer something small without waiting for the answer.
  void SendProbe(Clock::time_point now) {
    // The probe takes an id of its own. No call waits for that id, so Take drops the answer; its
    // arrival alone does the work, through Heard.
    std::string request = jsonrpc::MakeRequest(nextId++, "GetCurrentChannel", Json::array());
    // MSG_NOSIGNAL makes a closed peer show up as an error code; without it SIGPIPE would by
    // default end the process.
    ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return MarkLost();
    // A short or refused send leaves a partial line behind: the viewer reads no more, and the
    // call after it would fail on that line. Count it as not answering; the socket is dropped.
    if (n != static_cast<ssize_t>(request.size())) {
      SetAnswering(false);
      return MarkLost();
    }
    // Set only after the whole request has gone out; Heard resets it, and Probe measures the
    // waiting time from here.
    probing = true;
    probeSent = now;
  }

  // Drops everything tied to this connection: the half-read line, which would otherwise be glued
  // to the first one of the next connection, the cached answers and the waiting handler. Queued
  // events stay, so those received before a break can still be delivered.
  void CloseSocket() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    in = jsonrpc::LineBuffer();
    cache.Clear();
    onHeard = nullptr;
  }

  // Connects the new socket completely before touching the old one, so a failed attempt leaves an
  // existing connection, its queue and its cache as they were.
  void Open(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to the field size is already
    // too long.
    if (path.size() >= sizeof addr.sun_path) throw ViewerError("viewer socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) throw ViewerError(std::string("socket: ") + std::strerror(errno));
    // A local connect either succeeds or fails at once; it never waits for the listener.
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(s);
      throw ViewerError("cannot reach the viewer at " + path + ": " + std::strerror(e));
    }
    CloseSocket();
    fd = s;
    lost = false;
    events.clear();
    nextId = 1;
    probing = false;
    // Counts as heard from so that Probe starts with a full interval, while `lastReceived` is
    // reset because this connection has delivered nothing yet.
    lastHeard = Clock::now();
    lastReceived = {};
    SetAnswering(true);
  }

  // Records the loss without telling the sink. Poll sends the close event later, so event handlers
  // do not run in the middle of a call.
  void MarkLost() {
    CloseSocket();
    lost = true;
  }

  // Takes one line from the viewer: a notification is queued; the answer to `wantId`
  // is returned. Answers to earlier, abandoned calls are dropped.
  std::optional<Json> Take(const std::string& line, int64_t wantId) {
    if (wantTable) {
      // Tables are read straight into rows; anything else takes the generic road.
      if (auto t = jsonrpc::ParseTableAnswer(line)) {
        // A late answer to a call that was given up; it must not pass for the table now awaited.
        if (t->id != wantId) return std::nullopt;
        table = std::move(t);
        // Only a placeholder that ends the wait in Call; the rows travel in `table`.
        return Json(true);
      }
    }
    // The third argument turns parse exceptions off. A line that is not a JSON object is skipped
    // and the connection goes on.
    Json msg = Json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return std::nullopt;
    auto method = msg.find("method");
    // A method without an id is what marks a notification. Parameters that are not an array are
    // ignored, and the event is then queued without arguments.
    if (method != msg.end() && method->is_string() && !msg.contains("id")) {
      Notification n{method->get<std::string>(), {}};
      auto params = msg.find("params");
      if (params != msg.end() && params->is_array())
        for (const auto& p : *params) n.args.push_back(jsonrpc::FromJson(p));
      events.push_back(std::move(n));
      return std::nullopt;
    }
    auto id = msg.find("id");
    if (id != msg.end() && id->is_number_integer() && id->get<int64_t>() == wantId) return msg;
    return std::nullopt;
  }

  // Reads what is there without blocking. False when the connection is gone.
  bool ReadAvailable(int64_t wantId, std::optional<Json>& answer) {
    // Reads until the socket is drained and passes every complete line to Take, so one call may
    // queue several events besides the answer. An unfinished line waits in `in` for the next read.
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        Heard();
        in.Append(buf, static_cast<size_t>(n));
        try {
          while (auto line = in.NextLine()) {
            auto got = Take(*line, wantId);
            if (got) answer = std::move(got);
          }
        } catch (const jsonrpc::RpcError&) {
          return false;  // a viewer that sends endless lines is as good as gone
        }
        // A short read took all there was: no need for one more call to learn that.
        if (static_cast<size_t>(n) < sizeof buf) return true;
        continue;
      }
      // Zero bytes mean the viewer closed its end; the EAGAIN case below only means that nothing
      // more is there at the moment.
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
  }

  // Clamped at 0 because poll takes a negative timeout as waiting forever. Fractions are cut off,
  // so with 0.4 ms left the deadline counts as reached.
  static int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

  void SendAll(const std::string& bytes, Clock::time_point deadline, const std::string& method) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        // The non-blocking socket may take only part of the request; the rest goes out in the next
        // turn.
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r == 0) TimedOut(method);
        // Whatever else poll reported, the next send finds out whether there is room or the
        // connection has failed.
        continue;
      }
      MarkLost();
      throw ViewerError("viewer connection lost during " + method);
    }
  }

  // Runs an ordinary Call with `wantTable` set, so that Take tries the direct reader first. The
  // flag and `table` are reset on success and on failure alike; left over, they would make a later
  // plain call return nothing.
  ViewerArray CallTable(const std::string& method, const Json& params) {
    wantTable = true;
    table.reset();
    Json generic;
    try {
      generic = Call(method, params);
    } catch (...) {
      wantTable = false;
      table.reset();
      throw;
    }
    wantTable = false;
    // The direct reader did not accept the answer, so the generic Json result is converted, and
    // its shape checked, here.
    if (!table) return jsonrpc::ArrayFromJson(generic);
    std::optional<jsonrpc::TableAnswer> got = std::move(table);
    table.reset();
    // Call returns before it looks at "error" when a table was read, so a refusal has to be
    // reported here.
    if (got->failed) throw ViewerError("viewer refused " + method + ": " + got->error);
    return std::move(got->rows);
  }

  [[noreturn]] void TimedOut(const std::string& method) {
    // The connection stays open. A late answer is dropped by its id, but its arrival makes the
    // viewer count as answering again. Calls are refused meanwhile without reading the socket, so
    // Poll has to keep running for that to happen.
    SetAnswering(false);
    throw ViewerError("viewer call " + method + " timed out");
  }

  Json Call(const std::string& method, const Json& params) {
    if (fd < 0) throw ViewerError("viewer not connected (" + method + ")");
    // One call waits for a viewer that stopped answering; the ones after it fail at once.
    if (!answering) throw ViewerError("viewer not answering (" + method + ")");
    const int64_t id = nextId++;
    // One deadline covers sending and waiting together, so a slow send leaves less time for the
    // answer.
    const auto deadline = Clock::now() + timeout;
    SendAll(jsonrpc::MakeRequest(id, method, params), deadline, method);
    std::optional<Json> answer;
    // The answer cannot be there before the request left, so wait first, then read.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      int wait = RemainingMs(deadline);
      if (wait == 0) TimedOut(method);
      int r = ::poll(&p, 1, wait);
      if (r < 0 && errno != EINTR) {
        MarkLost();
        throw ViewerError("viewer connection lost during " + method);
      }
      // After an expired wait or an interrupting signal the loop works out the remaining time
      // again, and the test above ends the call once it is used up.
      if (r <= 0) continue;
      if (!ReadAvailable(id, answer)) {
        MarkLost();
        throw ViewerError("viewer connection lost during " + method);
      }
      // Notifications and old answers do not end the wait; the loop goes on until the answer to
      // this id is there.
      if (answer) break;
    }
    if (table) return nullptr;  // read by CallTable's fast path
    auto err = answer->find("error");
    if (err != answer->end()) {
      // The error need not be an object; without a "message" in it the text is just "error".
      std::string message = err->is_object() ? err->value("message", std::string("error")) : "error";
      throw ViewerError("viewer refused " + method + ": " + message);
    }
    auto result = answer->find("result");
    if (result == answer->end()) throw ViewerError("viewer answered " + method + " without a result");
    return *result;
  }
};

namespace {

std::string AsText(const Json& j, const std::string& method) {
  if (!j.is_string()) throw ViewerError("viewer answered " + method + " with a non-text");
  return j.get<std::string>();
}

int64_t AsInt(const Json& j, const std::string& method) {
  if (!j.is_number()) throw ViewerError("viewer answered " + method + " with a non-number");
  return j.is_number_float() ? static_cast<int64_t>(j.get<double>()) : j.get<int64_t>();
}

double AsReal(const Json& j, const std::string& method) {
  if (!j.is_number()) throw ViewerError("viewer answered " + method + " with a non-number");
  return j.get<double>();
}

bool AsBool(const Json& j, const std::string& method) {
  if (!j.is_boolean()) throw ViewerError("viewer answered " + method + " with a non-boolean");
  return j.get<bool>();
}

// Calls `method` and converts its result with `conv`, naming the method in every error.
template <class Conv>
auto CallAs(ViewerClient::Impl& c, const std::string& method, const Json& params, Conv conv) {
  return conv(c.Call(method, params), method);
}

// Holds the entry as the viewer sent it, so reading a property makes no call. A missing field or
// one of the wrong type raises ViewerError when it is read, not when the list arrives.
class EPGItem final : public IEPGItem {
 public:
  explicit EPGItem(Json j) : j_(std::move(j)) {}
  int32_t Charset() override { return static_cast<int32_t>(Int("Charset")); }
  int32_t Content() override { return static_cast<int32_t>(Int("Content")); }
  std::string Description() override { return Text("Description"); }
  std::string Subtitle() override { return Text("Subtitle"); }
  double Time() override { return Real("Time"); }
  std::string Title() override { return Text("Title"); }
  double EndTime() override { return Real("EndTime"); }

 private:
  const Json& Field(const char* name) {
    auto it = j_.find(name);
    if (it == j_.end()) throw ViewerError(std::string("guide entry without ") + name);
    return *it;
  }
  int64_t Int(const char* n) { return AsInt(Field(n), n); }
  double Real(const char* n) { return AsReal(Field(n), n); }
  std::string Text(const char* n) { return AsText(Field(n), n); }
  Json j_;
};

class GuideEventList final : public IGuideEventList {
 public:
  explicit GuideEventList(Json items) : items_(std::move(items)) {}
  int32_t Count() override { return static_cast<int32_t>(items_.size()); }
  std::unique_ptr<IEPGItem> Item(int32_t i) override {
    if (i < 0 || static_cast<size_t>(i) >= items_.size()) throw ViewerError("guide entry index out of range");
    // The item gets its own copy of the JSON object and can outlive the list.
    return std::make_unique<EPGItem>(items_[static_cast<size_t>(i)]);
  }

 private:
  Json items_;
};

class GuideStoreProxy final : public IGuideStore {
 public:
  explicit GuideStoreProxy(ViewerClient::Impl& c) : c_(c) {}
  std::unique_ptr<IGuideEventList> FindEvents(int32_t serviceID, int32_t transportStreamID, double from,
                                              double to) override {
    const std::string m = "GuideStore.FindEvents";
    Json items = c_.Call(m, Json::array({serviceID, transportStreamID, from, to}));
    if (!items.is_array()) throw ViewerError("viewer answered " + m + " with a non-list");
    // Checked for the whole list up front, because EPGItem looks its fields up on the assumption
    // that it holds an object.
    for (const auto& item : items)
      if (!item.is_object()) throw ViewerError("viewer answered " + m + " with a non-object entry");
    return std::make_unique<GuideEventList>(std::move(items));
  }
  ViewerArray GetEventArray(int64_t key, double from, double to) override {
    // Goes through GetEventRows and so shares its cache; the price of the plain array is a copy of
    // the rows.
    const SharedRows rows = GetEventRows(key, from, to);
    return ViewerArray(rows.begin(), rows.end());
  }
  SharedRows GetEventRows(int64_t key, double from, double to) override {
    // Not attached: the call itself reports that, never a cached answer.
    if (c_.fd >= 0)
      if (auto rows = c_.cache.EventArray(key, from, to, Clock::now())) return std::move(*rows);
    // The cache and the caller share this one array; it is const, so neither can change it under
    // the other.
    auto rows = std::make_shared<const ViewerArray>(
        c_.CallTable("GuideStore.GetEventArray", Json::array({key, from, to})));
    c_.cache.StoreEventArray(key, from, to, rows, Clock::now());
    return SharedRows(std::move(rows), 0);
  }
  bool HasEvents(int64_t key) override {
    if (c_.fd >= 0)
      if (auto has = c_.cache.HasEvents(key, Clock::now())) return *has;
    // A failing call throws before the store below, so errors are not cached.
    const bool has = CallAs(c_, "GuideStore.HasEvents", Json::array({key}), AsBool);
    c_.cache.StoreHasEvents(key, has, Clock::now());
    return has;
  }

 private:
  ViewerClient::Impl& c_;
};

class VideotextProxy final : public IVideotext {
 public:
  explicit VideotextProxy(ViewerClient::Impl& c) : c_(c) {}
  std::string GetPage(int32_t page, int32_t subpage) override {
    return CallAs(c_, "Videotext.GetPage", Json::array({page, subpage}), AsText);
  }
  void NextPage(int32_t& page, int32_t& subpage) override { Step("Videotext.NextPage", page, subpage); }
  void PrevPage(int32_t& page, int32_t& subpage) override { Step("Videotext.PrevPage", page, subpage); }

 private:
  // Sends the current page and sub-page and replaces both with what the viewer answers, so the
  // caller's variables are input and output at once.
  void Step(const std::string& m, int32_t& page, int32_t& subpage) {
    Json r = c_.Call(m, Json::array({page, subpage}));
    if (!r.is_array() || r.size() < 2) throw ViewerError("viewer answered " + m + " without page and sub-page");
    page = static_cast<int32_t>(AsInt(r[0], m));
    subpage = static_cast<int32_t>(AsInt(r[1], m));
  }
  ViewerClient::Impl& c_;
};

class ChannelStoreProxy final : public IChannelStore {
 public:
  explicit ChannelStoreProxy(ViewerClient::Impl& c) : c_(c) {}
  int32_t FindChannel(const std::string& channelID) override {
    return static_cast<int32_t>(CallAs(c_, "ChannelStore.FindChannel", Json::array({channelID}), AsInt));
  }
  ViewerArray GetChannelArray() override {
    return c_.CallTable("ChannelStore.GetChannelArray", Json::array());
  }

 private:
  ViewerClient::Impl& c_;
};

// A snapshot taken by a single call: the values belong to the same moment and do not follow later
// changes in the viewer.
class TunerState final : public ITunerState {
 public:
  explicit TunerState(Json j) : j_(std::move(j)) {}
  int32_t TunerType() override { return Get("TunerType"); }
  int32_t TransportStreamID() override { return Get("TransportStreamID"); }
  int32_t NetworkID() override { return Get("NetworkID"); }
  int32_t ServiceID() override { return Get("ServiceID"); }

 private:
  int32_t Get(const char* name) {
    auto it = j_.find(name);
    if (it == j_.end()) throw ViewerError(std::string("tuner state without ") + name);
    return static_cast<int32_t>(AsInt(*it, name));
  }
  Json j_;
};

class CurrentStateProxy final : public ICurrentState {
 public:
  explicit CurrentStateProxy(ViewerClient::Impl& c) : c_(c) {}
  std::unique_ptr<ITunerState> CurrentTuner() override {
    Json j = c_.Call("CurrentState.CurrentTuner", Json::array());
    if (!j.is_object()) throw ViewerError("viewer answered CurrentState.CurrentTuner with a non-object");
    return std::make_unique<TunerState>(std::move(j));
  }

 private:
  ViewerClient::Impl& c_;
};

// An element of a store, addressed by its ID: every property read or write is a call,
// so the entry stays valid while other entries come and go.
class EntryProxy {
 protected:
  EntryProxy(ViewerClient::Impl& c, std::string prefix, int64_t id) : c_(c), prefix_(std::move(prefix)), id_(id) {}
  // The prefix and the property form the method name, such as "TimerStore.Item." and "Days". The
  // ID is the first parameter, and Set adds the value as the second.
  Json Get(const char* prop) { return c_.Call(prefix_ + prop, Json::array({id_})); }
  void Set(const char* prop, Json value) { c_.Call(prefix_ + prop, Json::array({id_, std::move(value)})); }
  std::string Name(const char* prop) const { return prefix_ + prop; }
  ViewerClient::Impl& c_;
  std::string prefix_;
  int64_t id_;
};

class TimerEntryProxy final : public ITimerEntry, EntryProxy {
 public:
  TimerEntryProxy(ViewerClient::Impl& c, int64_t id) : EntryProxy(c, "TimerStore.Item.", id) {}
  // Answered from the stored ID without a call, so this works even when the viewer does not
  // answer.
  std::string ID() override { return std::to_string(id_); }
  std::string Channel() override { return AsText(Get("Channel"), Name("Channel")); }
  void SetChannel(const std::string& v) override { Set("Channel", v); }
  double Date() override { return AsReal(Get("Date"), Name("Date")); }
  void SetDate(double v) override { Set("Date", v); }
  std::string Days() override { return AsText(Get("Days"), Name("Days")); }
  void SetDays(const std::string& v) override { Set("Days", v); }
  std::string Description() override { return AsText(Get("Description"), Name("Description")); }
  void SetDescription(const std::string& v) override { Set("Description", v); }
  bool DisableAV() override { return AsBool(Get("DisableAV"), Name("DisableAV")); }
  void SetDisableAV(bool v) override { Set("DisableAV", v); }
  bool Enabled() override { return AsBool(Get("Enabled"), Name("Enabled")); }
  void SetEnabled(bool v) override { Set("Enabled", v); }
  double EndTime() override { return AsReal(Get("EndTime"), Name("EndTime")); }
  void SetEndTime(double v) override { Set("EndTime", v); }
  int32_t AfterAction() override { return static_cast<int32_t>(AsInt(Get("AfterAction"), Name("AfterAction"))); }
  void SetAfterAction(int32_t v) override { Set("AfterAction", v); }
  double StartTime() override { return AsReal(Get("StartTime"), Name("StartTime")); }
  void SetStartTime(double v) override { Set("StartTime", v); }
  int32_t RecordAction() override { return static_cast<int32_t>(AsInt(Get("RecordAction"), Name("RecordAction"))); }
  void SetRecordAction(int32_t v) override { Set("RecordAction", v); }
  bool Recording() override { return AsBool(Get("Recording"), Name("Recording")); }
};

// Exchanges a position for the entry's lasting ID. The position matters for this one call only;
// from then on the proxy addresses the entry by ID.
int64_t ItemId(ViewerClient::Impl& c, const std::string& method, int32_t index) {
  Json j = c.Call(method, Json::array({index}));
  // The type is tested before find, and end() stands in otherwise, so an answer of another type
  // ends in the error below.
  auto id = j.is_object() ? j.find("ID") : j.end();
  if (!j.is_object() || id == j.end()) throw ViewerError("viewer answered " + method + " without an ID");
  return AsInt(*id, method);
}

class TimerStoreProxy final : public ITimerStore {
 public:
  explicit TimerStoreProxy(ViewerClient::Impl& c) : c_(c) {}
  int32_t Count() override { return static_cast<int32_t>(CallAs(c_, "TimerStore.Count", Json::array(), AsInt)); }
  std::unique_ptr<ITimerEntry> Item(int32_t i) override {
    return std::make_unique<TimerEntryProxy>(c_, ItemId(c_, "TimerStore.Item", i));
  }
  // Takes a position in the list, unlike RecordingStoreProxy::Delete, which takes an ID.
  void Delete(int32_t i) override { c_.Call("TimerStore.Delete", Json::array({i})); }
  void AddTimer(const std::string& channelID, double date, double startTime, double endTime,
                const std::string& description, bool disableAV, bool enabled, int32_t recordAction,
                int32_t afterAction, const std::string& days) override {
    // The parameters go by position, so their order here is part of the protocol.
    c_.Call("TimerStore.AddTimer", Json::array({channelID, date, startTime, endTime, description, disableAV,
                                                enabled, recordAction, afterAction, days}));
  }
  ViewerArray GetTimerArray() override {
    return c_.CallTable("TimerStore.GetTimerArray", Json::array());
  }
  void UseDirectory(const std::string& directory) override {
    c_.Call("TimerStore.UseDirectory", Json::array({directory}));
  }

 private:
  ViewerClient::Impl& c_;
};

class RecordingEntryProxy final : public IRecordingEntry, EntryProxy {
 public:
  RecordingEntryProxy(ViewerClient::Impl& c, int64_t id) : EntryProxy(c, "RecordingStore.Item.", id) {}
  std::string Channel() override { return AsText(Get("Channel"), Name("Channel")); }
  int32_t PlayCount() override { return static_cast<int32_t>(AsInt(Get("PlayCount"), Name("PlayCount"))); }
  std::string Filename() override { return AsText(Get("Filename"), Name("Filename")); }
  std::string Title() override { return AsText(Get("Title"), Name("Title")); }
  std::string Description() override { return AsText(Get("Description"), Name("Description")); }
  double StartTime() override { return AsReal(Get("StartTime"), Name("StartTime")); }
  double Duration() override { return AsReal(Get("Duration"), Name("Duration")); }
  int64_t ID() override { return id_; }
};

class RecordingStoreProxy final : public IRecordingStore {
 public:
  explicit RecordingStoreProxy(ViewerClient::Impl& c) : c_(c) {}
  int32_t Count() override {
    return static_cast<int32_t>(CallAs(c_, "RecordingStore.Count", Json::array(), AsInt));
  }
  std::unique_ptr<IRecordingEntry> Item(int32_t i) override {
    return std::make_unique<RecordingEntryProxy>(c_, ItemId(c_, "RecordingStore.Item", i));
  }
  std::string GetSortOrder() override { return CallAs(c_, "RecordingStore.GetSortOrder", Json::array(), AsText); }
  void SetSortOrder(const std::string& order) override {
    c_.Call("RecordingStore.SetSortOrder", Json::array({order}));
  }
  // Takes the recording's ID, not its position.
  void Delete(int64_t id) override { c_.Call("RecordingStore.Delete", Json::array({id})); }

 private:
  ViewerClient::Impl& c_;
};

class FavouriteStoreProxy final : public IFavouriteStore {
 public:
  explicit FavouriteStoreProxy(ViewerClient::Impl& c) : c_(c) {}
  ViewerArray GetFavouriteArray() override {
    return c_.CallTable("FavouriteStore.GetFavouriteArray", Json::array());
  }

 private:
  ViewerClient::Impl& c_;
};

}  // namespace

// The sub-objects live as long as the client; they only reach the connection through Impl.
struct ViewerClient::Parts {
  // Every proxy keeps a reference to the same Impl, so all of them share one connection, one cache
  // and one timeout.
  explicit Parts(ViewerClient::Impl& c)
      : guide(c), videotext(c), channels(c), state(c), timers(c), recordings(c), favourites(c) {}
  GuideStoreProxy guide;
  VideotextProxy videotext;
  ChannelStoreProxy channels;
  CurrentStateProxy state;
  TimerStoreProxy timers;
  RecordingStoreProxy recordings;
  FavouriteStoreProxy favourites;
};

// Parts refers to *impl_, so `impl_` has to be constructed first.
ViewerClient::ViewerClient() : impl_(std::make_unique<Impl>()), parts_(std::make_unique<Parts>(*impl_)) {
  impl_->owner = this;
}

ViewerClient::~ViewerClient() {
  // The sink may live longer than the client; clearing its back pointer keeps it from reaching a
  // destroyed object.
  if (impl_->sink) impl_->sink->viewer_ = nullptr;
}

// Finds the socket path in the running-object table. A table that cannot be read and a viewer that
// is not listed both raise ViewerError, with different texts.
void ViewerClient::ConnectToRunning() {
  std::optional<std::filesystem::path> path;
  try {
    path = platform::LookupRunningObject(std::string("!") + kTelarionClassId);
  } catch (const std::exception& e) {
    throw ViewerError(std::string("cannot read the running-object table: ") + e.what());
  }
  if (!path) throw ViewerError("the viewer is not running");
  ConnectTo(path->string());
}

void ViewerClient::ConnectTo(const std::string& socketPath) { impl_->Open(socketPath); }

// A disconnection asked for by the program: undelivered events and an owed close event are
// discarded, so the sink hears nothing of it.
void ViewerClient::Disconnect() {
  impl_->CloseSocket();
  impl_->lost = false;
  impl_->events.clear();
}

bool ViewerClient::Connected() const { return impl_->fd >= 0; }

// Takes effect with the next call, as a call under way has already fixed its deadline.
void ViewerClient::SetTimeout(std::chrono::milliseconds timeout) { impl_->timeout = timeout; }

void ViewerClient::SetCacheLifetime(std::chrono::milliseconds lifetime) {
  impl_->cache.lifetime = lifetime;
  // Existing entries are dropped, so none stored under the old lifetime is judged by the new one.
  impl_->cache.Clear();
}
std::chrono::milliseconds ViewerClient::Timeout() const { return impl_->timeout; }

// -1 while not connected. A new connection brings a new descriptor, so it has to be fetched again
// after each one.
int ViewerClient::EventFd() const { return impl_->fd; }

// Events can be read from the socket during a call and then wait only in the queue, where polling
// EventFd does not show them. A loop that sleeps on the descriptor has to ask here as well.
bool ViewerClient::HasPendingEvents() const { return !impl_->events.empty() || impl_->lost; }

bool ViewerClient::Answering() const { return impl_->answering; }

// Meant to be called again and again: each call either judges the probe under way or decides
// whether a new one is due. While the viewer counts as not answering, the interval is skipped and
// a probe goes out at once if none is open.
void ViewerClient::Probe() {
  Impl& c = *impl_;
  if (c.fd < 0) return;
  const auto now = Clock::now();
  if (c.probing) {
    // The probe stays open after the grace period, so no further requests pile up at a silent
    // viewer; Heard closes it.
    if (now - c.probeSent >= kProbeGrace) c.SetAnswering(false);
    return;
  }
  // A viewer heard from lately needs no question.
  if (c.answering && now - c.lastHeard < kProbeInterval) return;
  c.SendProbe(now);
}

void ViewerClient::ProbeNow() {
  Impl& c = *impl_;
  // An open probe already asks the question, so a second one is not sent.
  if (c.fd < 0 || c.probing) return;
  c.SendProbe(Clock::now());
}

std::chrono::steady_clock::time_point ViewerClient::LastReceived() const { return impl_->lastReceived; }

// Keeps a single handler: a new one replaces the old. Without a connection it is ignored, and
// closing the socket discards it uncalled.
void ViewerClient::NotifyWhenHeard(std::function<void()> handler) {
  if (impl_->fd >= 0) impl_->onHeard = std::move(handler);
}

void ViewerClient::MarkNotAnswering() { impl_->SetAnswering(false); }

void ViewerClient::SetEvents(ViewerEventSink* events) {
  // Detaches the previous sink, which would otherwise go on pointing at this client.
  if (impl_->sink && impl_->sink != events) impl_->sink->viewer_ = nullptr;
  impl_->sink = events;
}

void ViewerClient::Poll() {
  Impl& c = *impl_;
  if (c.fd >= 0) {
    // Request ids start at 1, so with 0 no answer matches: answers read here are dropped and
    // notifications go into the queue.
    std::optional<Json> none;
    if (!c.ReadAvailable(0, none)) c.MarkLost();
  }
  // A handler may disconnect or even reconnect the client; re-check the state each turn.
  while (!c.events.empty()) {
    // Taken out of the queue before it is dispatched, since the handler may reconnect and thereby
    // clear the queue.
    Notification n = std::move(c.events.front());
    c.events.pop_front();
    int id = ViewerEventSink::EventIdByName(n.method);
    if (id == kOnTelarionClose) {
      // The viewer said goodbye itself: the broken socket that follows is no second close.
      c.CloseSocket();
      // Clearing the flag and the remaining events makes the close the last thing the sink hears
      // from this connection.
      c.lost = false;
      c.events.clear();
    }
    // An id of 0 stands for a notification that is no known event; it is dropped without notice.
    if (c.sink && id != 0) c.sink->Dispatch(id, n.args);
    // The handler may have opened a new connection, whose events are left to the next Poll.
    if (id == kOnTelarionClose) return;
  }
  // Reached once the queue is empty, so events received before the break are delivered ahead of
  // the close. The flag is reset first, so the close is reported once even if the handler calls
  // back into the client.
  if (c.lost) {
    c.lost = false;
    if (c.sink) c.sink->Dispatch(kOnTelarionClose, {});
  }
}

// Passes parameters and result through as JSON text. Bad parameter text is refused before anything
// is sent; an answer with an error throws as in any other call.
std::string ViewerClient::CallRaw(const std::string& method, const std::string& paramsJson) {
  Json params = Json::parse(paramsJson, nullptr, false);
  if (params.is_discarded()) throw ViewerError("parameters are not JSON: " + paramsJson);
  return impl_->Call(method, params).dump();
}

void ViewerClient::SendCommand(int32_t command) { impl_->Call("SendCommand", Json::array({command})); }
IGuideStore& ViewerClient::GuideStore() { return parts_->guide; }
IVideotext& ViewerClient::Videotext() { return parts_->videotext; }
IChannelStore& ViewerClient::ChannelStore() { return parts_->channels; }
ICurrentState& ViewerClient::CurrentState() { return parts_->state; }
ITimerStore& ViewerClient::TimerStore() { return parts_->timers; }
IRecordingStore& ViewerClient::RecordingStore() { return parts_->recordings; }
IFavouriteStore& ViewerClient::FavouriteStore() { return parts_->favourites; }

std::string ViewerClient::GetSetupValue(const std::string& section, const std::string& key,
                                     const std::string& defaultValue) {
  return CallAs(*impl_, "GetSetupValue", Json::array({section, key, defaultValue}), AsText);
}

void ViewerClient::SetSetupValue(const std::string& section, const std::string& key, const std::string& value) {
  impl_->Call("SetSetupValue", Json::array({section, key, value}));
}

int32_t ViewerClient::GetCurrentChannel() {
  return static_cast<int32_t>(CallAs(*impl_, "GetCurrentChannel", Json::array(), AsInt));
}

void ViewerClient::SetCurrentChannel(int32_t position) { impl_->Call("SetCurrentChannel", Json::array({position})); }
void ViewerClient::SaveSetup() { impl_->Call("SaveSetup", Json::array()); }
// Uses the cached text only while connected, so without a connection the call below reports the
// failure. The time is taken after the answer, so the lifetime counts from its arrival.
std::string ViewerClient::GetProperties() {
  Impl& c = *impl_;
  if (c.fd >= 0)
    if (auto text = c.cache.Properties(Clock::now())) return std::move(*text);
  std::string text = CallAs(c, "GetProperties", Json::array(), AsText);
  c.cache.StoreProperties(text, Clock::now());
  return text;
}

}  // namespace viewer
