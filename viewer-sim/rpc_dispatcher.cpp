/*
 * Turns one line of JSON-RPC 2.0 into the viewer call it names and returns the reply as text.
 * BuildMethods fills two maps: one for handlers that return whole arrays of rows, one for handlers
 * that return a single JSON value. Handle checks the envelope, searches the array map first and
 * then the other, and passes the positional parameters wrapped in Params. Handlers report trouble
 * by throwing, and Handle turns the exception type into an error code. A request without an id is
 * carried out but gets an empty string instead of a reply.
 */
#include "viewer-sim/rpc_dispatcher.h"

#include <cmath>
#include <functional>
#include <unordered_map>

#include "viewer-contract/jsonrpc.h"

namespace sim {

using viewer::jsonrpc::Json;
using viewer::jsonrpc::RpcError;
namespace rpc = viewer::jsonrpc;

// Positional parameters, checked one by one so a caller learns which one is wrong.
class RpcDispatcher::Params {
 public:
  explicit Params(const Json& p) : p_(p) {}
  size_t Size() const { return p_.size(); }
  // Tests presence only. A JSON null counts as present and is then refused by the typed getters.
  const Json& At(size_t i, const char* name) const {
    if (i >= p_.size()) throw RpcError(rpc::kInvalidParams, std::string("missing parameter ") + name);
    return p_[i];
  }
  int64_t Int(size_t i, const char* name) const {
    const Json& v = At(i, name);
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_float()) {
      double d = v.get<double>();
      // A whole number written as a float is accepted: 5.0 gives 5, while 5.5 is refused. The
      // limit 9e15 lies just under 2^53 (about 9.007e15), where a double still holds each integer
      // exactly, and it keeps the cast within int64_t.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
    }
    throw RpcError(rpc::kInvalidParams, std::string("parameter ") + name + " must be an integer");
  }
  // Integers are accepted too, so 3 gives 3.0. Ruling out infinities and NaN here lets the range
  // checks below rely on plain comparisons; NaN would slip through TimeOfDay, since both of its
  // comparisons would be false.
  double Real(size_t i, const char* name) const {
    const Json& v = At(i, name);
    if (!v.is_number()) throw RpcError(rpc::kInvalidParams, std::string("parameter ") + name + " must be a number");
    double d = v.get<double>();
    if (!std::isfinite(d)) throw RpcError(rpc::kInvalidParams, std::string("parameter ") + name + " must be finite");
    return d;
  }
  std::string Text(size_t i, const char* name) const {
    const Json& v = At(i, name);
    if (!v.is_string()) throw RpcError(rpc::kInvalidParams, std::string("parameter ") + name + " must be a text");
    return v.get<std::string>();
  }
  // Numbers are not converted, so 0 or 1 in place of false or true is an error.
  bool Bool(size_t i, const char* name) const {
    const Json& v = At(i, name);
    if (!v.is_boolean()) throw RpcError(rpc::kInvalidParams, std::string("parameter ") + name + " must be a boolean");
    return v.get<bool>();
  }

 private:
  // A reference, not a copy: the JSON array must outlive this object. The timer setters therefore
  // capture the value they have read, never the Params.
  const Json& p_;
};

namespace {

// Refuses instead of wrapping: 2147483648 is an error and does not turn into a negative index.
int32_t Int32(int64_t v, const char* name) {
  if (v < INT32_MIN || v > INT32_MAX) throw RpcError(rpc::kInvalidParams, std::string("parameter ") + name + " out of range");
  return static_cast<int32_t>(v);
}

// A time is a fraction of a day, so 0.75 is 18:00. Exactly 1 would be the next midnight and is
// refused.
double TimeOfDay(double v, const char* name) {
  if (v < 0 || v >= 1) throw RpcError(rpc::kInvalidParams, std::string(name) + " must be a time of day (0 <= t < 1)");
  return v;
}

// Both bounds are allowed. The comparison is made in 64 bits before narrowing, so 4294967297
// cannot pass as 1.
int Ranged(int64_t v, int min, int max, const char* name) {
  if (v < min || v > max)
    throw RpcError(rpc::kInvalidParams, std::string(name) + " must lie in " + std::to_string(min) + ".." + std::to_string(max));
  return static_cast<int>(v);
}

Json EntryJson(const GuideEntry& e) {
  // EndTime is computed: a start of 45000.75 with a duration of 0.0625 ends at 45000.8125, that is
  // 18:00 to 19:30.
  return Json{{"Time", e.start},         {"EndTime", e.End()},       {"Title", e.title},
              {"Subtitle", e.subtitle},  {"Description", e.description}, {"Charset", e.charset},
              {"Content", e.content}};
}

}  // namespace

// The handlers outlive this call, so they capture the viewer pointer, the clock and the helper
// lambdas by value; a reference to a local here would dangle. The viewer itself has to outlive the
// dispatcher.
void RpcDispatcher::BuildMethods() {
  SimViewer* v = &viewer_;
  auto now = clock_;
  // Looks the timer up anew for each request, so no reference is kept between calls. An unknown ID
  // becomes a viewer failure, while a malformed one is an invalid parameter.
  auto timer = [v](const Params& p) -> SimTimer& {
    SimTimer* t = v->Timers().ById(p.Int(0, "ID"));
    if (!t) throw ViewerFailure("no timer with that ID");
    return *t;
  };
  // A timer property: read with [ID], written with [ID, value].
  auto timerProp = [v, timer](auto get, auto set) -> Handler {
    // Builds one handler from two parts: get turns the timer into JSON, and set reads the new
    // value and returns a function that applies it.
    return [v, timer, get, set](const Params& p) -> Json {
      SimTimer& t = timer(p);
      // The parameter count decides: [7] reads the property of timer 7, [7, true] writes it. Even
      // a null as second parameter counts as a write and is refused by the typed getter in set.
      if (p.Size() < 2) return get(t);
      // Modify is given the ID and the change, not the reference t, so the write goes through the
      // timer store.
      int64_t tid = t.id;
      auto change = set(p);  // validate before anything changes
      v->Timers().Modify(tid, change);
      return nullptr;
    };
  };
  // The recording handlers built on this only read; they have no form that writes a value, unlike
  // the timer properties.
  auto recording = [v](const Params& p) -> SimRecording& {
    SimRecording* r = v->Recordings().ById(p.Int(0, "ID"));
    if (!r) throw ViewerFailure("no recording with that ID");
    return *r;
  };

  // These handlers return rows instead of JSON values, which lets Handle write them straight to
  // text. A name must not be in both maps, because this one is searched first and would hide the
  // other.
  tables_ = {
      {"GuideStore.GetEventArray",
       [=](const Params& p) {
         // The key holds the transport stream ID in its upper 16 bits and the service ID in its
         // lower 16: stream 2 with service 5 is 131077.
         uint32_t key = static_cast<uint32_t>(p.Int(0, "key"));
         viewer::ViewerArray rows;
         for (const GuideEntry* e : v->Guide().Overlapping(key, p.Real(1, "from"), p.Real(2, "to")))
           rows.push_back(GuideData::ToRow(key, *e));
         return rows;
       }},
      {"ChannelStore.GetChannelArray", [=](const Params&) { return v->Channels().ChannelArray(); }},
      {"FavouriteStore.GetFavouriteArray", [=](const Params&) { return v->Channels().FavouriteArray(); }},
      {"TimerStore.GetTimerArray",
       [=](const Params&) {
         // The time is read when the request arrives, not when the table is built. The callback
         // supplies a channel's name for its ID.
         return v->Timers().TimerArray(now(), [v](const std::string& id) { return v->ChannelNameOf(id); });
       }},
  };
  // Handlers that only act return a JSON null, so a caller that sent an id still gets a result to
  // wait for. Names must match exactly, including case.
  methods_ = {
      {"SendCommand", [=](const Params& p) { v->SendCommand(p.Int(0, "command")); return Json(nullptr); }},
      {"GetSetupValue",
       [=](const Params& p) { return Json(v->GetSetupValue(p.Text(0, "section"), p.Text(1, "key"), p.Text(2, "default"))); }},
      {"SetSetupValue",
       [=](const Params& p) { v->SetSetupValue(p.Text(0, "section"), p.Text(1, "key"), p.Text(2, "value")); return Json(nullptr); }},
      {"SaveSetup", [=](const Params&) { v->SaveSetup(); return Json(nullptr); }},
      {"GetCurrentChannel", [=](const Params&) { return Json(v->CurrentChannel()); }},
      {"SetCurrentChannel", [=](const Params& p) { v->SetCurrentChannel(Int32(p.Int(0, "position"), "position")); return Json(nullptr); }},
      {"GetProperties", [=](const Params&) { return Json(v->Properties()); }},

      {"GuideStore.FindEvents",
       [=](const Params& p) {
         // Keeping 16 bits of each ID stops a large or negative number from spilling into the
         // other half of the key; -1 becomes 65535.
         uint32_t sid = static_cast<uint32_t>(p.Int(0, "ServiceID")) & 0xffff;
         uint32_t tsid = static_cast<uint32_t>(p.Int(1, "TransportStreamID")) & 0xffff;
         Json items = Json::array();
         // The pointers lead into the viewer's guide, so the entries are turned into JSON before
         // the handler returns.
         for (const GuideEntry* e : v->Guide().Overlapping((tsid << 16) | sid, p.Real(2, "from"), p.Real(3, "to")))
           items.push_back(EntryJson(*e));
         return items;
       }},
      {"GuideStore.HasEvents",
       [=](const Params& p) { return Json(v->Guide().HasEvents(static_cast<uint32_t>(p.Int(0, "key")))); }},

      {"Videotext.GetPage",
       [=](const Params& p) { return Json(v->Teletext().Get(Int32(p.Int(0, "page"), "page"), Int32(p.Int(1, "subpage"), "subpage"))); }},
      {"Videotext.NextPage",
       [=](const Params& p) {
         int page = Int32(p.Int(0, "page"), "page"), sub = Int32(p.Int(1, "subpage"), "subpage");
         v->Teletext().Next(page, sub);
         // The reply is a pair, page first and then subpage, taken after the step.
         return Json::array({page, sub});
       }},
      {"Videotext.PrevPage",
       [=](const Params& p) {
         int page = Int32(p.Int(0, "page"), "page"), sub = Int32(p.Int(1, "subpage"), "subpage");
         v->Teletext().Prev(page, sub);
         return Json::array({page, sub});
       }},

      {"ChannelStore.FindChannel", [=](const Params& p) { return Json(v->Channels().FindChannel(p.Text(0, "channel"))); }},
      {"CurrentState.CurrentTuner",
       [=](const Params&) {
         // No channel at the current position is reported as a failure, not as an empty tuner.
         const SimChannel* c = v->Channels().At(v->CurrentChannel());
         if (!c) throw ViewerFailure("no channel tuned");
         return Json{{"TunerType", c->tunerType},
                     {"TransportStreamID", c->transportStreamID},
                     {"NetworkID", c->networkID},
                     {"ServiceID", c->serviceID}};
       }},

      {"TimerStore.Count", [=](const Params&) { return Json(v->Timers().Count()); }},
      {"TimerStore.Item",
       [=](const Params& p) {
         // Only translates a position into an ID; the TimerStore.Item methods below take that ID,
         // not the position.
         const SimTimer* t = v->Timers().At(Int32(p.Int(0, "index"), "index"));
         if (!t) throw ViewerFailure("no timer at that index");
         return Json{{"ID", t->id}};
       }},
      {"TimerStore.Delete",
       [=](const Params& p) {
         // Takes a position in the list, whereas RecordingStore.Delete takes an ID.
         if (!v->Timers().Delete(Int32(p.Int(0, "index"), "index"))) throw ViewerFailure("no timer at that index");
         return Json(nullptr);
       }},
      {"TimerStore.AddTimer",
       [=](const Params& p) {
         // The parameters are read in order into a local timer, and the store is touched only
         // after the last one has passed, so a bad value leaves no partial timer behind.
         SimTimer t;
         t.channel = p.Text(0, "channel");
         // Drops the time of day, which has its own parameters: 45000.75 becomes 45000. The Date
         // property does the same when written.
         t.date = std::floor(p.Real(1, "date"));
         t.startTime = TimeOfDay(p.Real(2, "start"), "start");
         // No order between the two times is checked here: a start of 0.95 with an end of 0.05 is
         // accepted.
         t.endTime = TimeOfDay(p.Real(3, "end"), "end");
         t.description = p.Text(4, "description");
         t.disableAV = p.Bool(5, "disableAV");
         t.enabled = p.Bool(6, "enabled");
         // The ranges of this and the next value appear again in the RecordAction and AfterAction
         // properties, so a change has to be made in both places.
         t.recordAction = Ranged(p.Int(7, "recordAction"), 0, 3, "recordAction");
         t.afterAction = Ranged(p.Int(8, "afterAction"), 0, 6, "afterAction");
         t.days = p.Text(9, "days");
         int64_t newId = v->Timers().Add(std::move(t));
         return Json(newId);
       }},
      {"TimerStore.UseDirectory",
       [=](const Params& p) { v->Timers().SetDirectory(p.Text(0, "directory")); return Json(nullptr); }},
      {"TimerStore.Item.ID", [=](const Params& p) { return Json(timer(p).id); }},
      {"TimerStore.Item.Recording", [=](const Params& p) { return Json(timer(p).RunsAt(now())); }},
      {"TimerStore.Item.Channel",
       timerProp([](SimTimer& t) { return Json(t.channel); },
                 [](const Params& p) { auto x = p.Text(1, "value"); return [x](SimTimer& t) { t.channel = x; }; })},
      {"TimerStore.Item.Date",
       timerProp([](SimTimer& t) { return Json(t.date); },
                 [](const Params& p) { auto x = std::floor(p.Real(1, "value")); return [x](SimTimer& t) { t.date = x; }; })},
      {"TimerStore.Item.Days",
       timerProp([](SimTimer& t) { return Json(t.days); },
                 [](const Params& p) { auto x = p.Text(1, "value"); return [x](SimTimer& t) { t.days = x; }; })},
      {"TimerStore.Item.Description",
       timerProp([](SimTimer& t) { return Json(t.description); },
                 [](const Params& p) { auto x = p.Text(1, "value"); return [x](SimTimer& t) { t.description = x; }; })},
      {"TimerStore.Item.DisableAV",
       timerProp([](SimTimer& t) { return Json(t.disableAV); },
                 [](const Params& p) { auto x = p.Bool(1, "value"); return [x](SimTimer& t) { t.disableAV = x; }; })},
      {"TimerStore.Item.Enabled",
       timerProp([](SimTimer& t) { return Json(t.enabled); },
                 [](const Params& p) { auto x = p.Bool(1, "value"); return [x](SimTimer& t) { t.enabled = x; }; })},
      {"TimerStore.Item.StartTime",
       timerProp([](SimTimer& t) { return Json(t.startTime); },
                 [](const Params& p) { auto x = TimeOfDay(p.Real(1, "value"), "value"); return [x](SimTimer& t) { t.startTime = x; }; })},
      {"TimerStore.Item.EndTime",
       timerProp([](SimTimer& t) { return Json(t.endTime); },
                 [](const Params& p) { auto x = TimeOfDay(p.Real(1, "value"), "value"); return [x](SimTimer& t) { t.endTime = x; }; })},
      {"TimerStore.Item.RecordAction",
       timerProp([](SimTimer& t) { return Json(t.recordAction); },
                 [](const Params& p) { auto x = Ranged(p.Int(1, "value"), 0, 3, "value"); return [x](SimTimer& t) { t.recordAction = x; }; })},
      {"TimerStore.Item.AfterAction",
       timerProp([](SimTimer& t) { return Json(t.afterAction); },
                 [](const Params& p) { auto x = Ranged(p.Int(1, "value"), 0, 6, "value"); return [x](SimTimer& t) { t.afterAction = x; }; })},

      {"RecordingStore.Count", [=](const Params&) { return Json(v->Recordings().Count()); }},
      {"RecordingStore.Item",
       [=](const Params& p) {
         // The position follows the current sort order, so the same index can give another
         // recording after SetSortOrder. The ID stays the same.
         const SimRecording* r = v->Recordings().At(Int32(p.Int(0, "index"), "index"));
         if (!r) throw ViewerFailure("no recording at that index");
         return Json{{"ID", r->id}};
       }},
      {"RecordingStore.GetSortOrder", [=](const Params&) { return Json(v->Recordings().SortOrder()); }},
      {"RecordingStore.SetSortOrder",
       [=](const Params& p) { v->Recordings().SetSortOrder(p.Text(0, "order")); return Json(nullptr); }},
      {"RecordingStore.Delete",
       [=](const Params& p) {
         // False means the ID is unknown. A failed save throws instead and is reported as an
         // internal error.
         if (!v->Recordings().Delete(p.Int(0, "ID"))) throw ViewerFailure("no recording with that ID");
         return Json(nullptr);
       }},
      {"RecordingStore.Item.ID", [=](const Params& p) { return Json(recording(p).id); }},
      {"RecordingStore.Item.Channel", [=](const Params& p) { return Json(recording(p).channel); }},
      {"RecordingStore.Item.PlayCount", [=](const Params& p) { return Json(recording(p).playCount); }},
      {"RecordingStore.Item.Filename", [=](const Params& p) { return Json(recording(p).file.string()); }},
      {"RecordingStore.Item.Title", [=](const Params& p) { return Json(recording(p).title); }},
      {"RecordingStore.Item.Description", [=](const Params& p) { return Json(recording(p).description); }},
      {"RecordingStore.Item.StartTime", [=](const Params& p) { return Json(recording(p).startTime); }},
      {"RecordingStore.Item.Duration", [=](const Params& p) { return Json(recording(p).duration); }},
  };

}

// Returns an empty string when no reply is due. Errors derived from std::exception in a handler
// become replies, so one failing request does not end the server loop.
std::string RpcDispatcher::Handle(const std::string& line) {
  // The last argument turns off parse exceptions; bad text yields a discarded value instead, which
  // the next line tests.
  Json request = Json::parse(line, nullptr, false);
  if (request.is_discarded()) return rpc::MakeError(nullptr, rpc::kParseError, "parse error");
  // An array is refused here, so batches of requests are not supported.
  if (!request.is_object()) return rpc::MakeError(nullptr, rpc::kInvalidRequest, "a request is a JSON object");
  auto idIt = request.find("id");
  // Only a missing id makes a notification. A request with "id": null is answered, with null as
  // its id.
  const bool notification = idIt == request.end();
  Json id = notification ? Json(nullptr) : *idIt;
  // Fractions, booleans, arrays and objects are refused. The reply carries a null id, because the
  // one given is not acceptable.
  if (!id.is_null() && !id.is_number_integer() && !id.is_number_unsigned() && !id.is_string())
    return rpc::MakeError(nullptr, rpc::kInvalidRequest, "id must be a number or a text");
  auto methodIt = request.find("method");
  // A missing "jsonrpc" reads as null and so differs from "2.0". A malformed notification is
  // dropped without a reply.
  if (request.value("jsonrpc", Json()) != "2.0" || methodIt == request.end() || !methodIt->is_string())
    return notification ? std::string() : rpc::MakeError(id, rpc::kInvalidRequest, "not a JSON-RPC 2.0 request");
  // Without params the handler sees an empty array, so methods that need none still work and
  // others name the first missing parameter. Named parameters in an object are refused.
  Json params = request.value("params", Json::array());
  if (!params.is_array())
    return notification ? std::string() : rpc::MakeError(id, rpc::kInvalidParams, "params must be an array");

  const std::string method = methodIt->get<std::string>();
  auto handler = methods_.find(method);
  try {
    if (auto table = tables_.find(method); table != tables_.end()) {
      viewer::ViewerArray rows = table->second(Params(params));
      // The handler has already run by now, so wrong parameters throw even for a notification, but
      // the catch blocks then stay silent too.
      if (notification) return {};
      std::string text;
      // A rough guess of 160 bytes per row that saves repeated growth; longer rows still fit,
      // since the string grows as needed.
      text.reserve(rows.size() * 160);
      rpc::AppendArrayJson(text, rows);
      // The text is already JSON and goes into the reply as it stands, without first building a
      // JSON value for each cell.
      return rpc::MakeRawResult(id, text);
    }
    // Thrown inside the try block so that an unknown method takes the same path as other errors,
    // including the silence for notifications.
    if (handler == methods_.end()) throw RpcError(rpc::kMethodNotFound, "unknown method " + method);
    Json result = handler->second(Params(params));
    return notification ? std::string() : rpc::MakeResult(id, result);
  } catch (const RpcError& e) {
    // Keeps the code chosen where the error was thrown, such as invalid parameters or unknown
    // method. A ViewerFailure carries no code here and gets one fixed code.
    return notification ? std::string() : rpc::MakeError(id, e.code, e.what());
  } catch (const ViewerFailure& e) {
    return notification ? std::string() : rpc::MakeError(id, rpc::kViewerFailure, e.what());
  } catch (const std::exception& e) {
    // A write that failed in the state folder, and the like: the caller learns, we go on.
    return notification ? std::string() : rpc::MakeError(id, rpc::kInternalError, e.what());
  }
}

}  // namespace sim
