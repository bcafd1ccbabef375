/*
 * Answers the host's HTTP API. handle takes one snapshot of the live view, matches method and path
 * against a route table and calls a handler, falling back to built-in web assets. Handlers report
 * a client's mistake by throwing RequestError, which handle turns into an error response with its
 * status; history failures become 503 and anything else 500. Trend, energy, write-log and
 * alarm-log readings open the history file per request. Acknowledging and register writes check a
 * bearer token; writes go to the submitter callback and are kept in pending_ so a later request
 * can ask how they ended.
 */
#include "http_api.h"

#include "history/energy_report.h"
#include "history/history_command.h"
#include "live/live_publisher.h"
#include "shared/json_text.h"
#include "shared/outside_text.h"
#include "web/http_metrics.h"
#include "web/web_assets.h"

#include <json/reader.h>

#include <cctype>
#include <climits>
#include <functional>
#include <sstream>

namespace xk83t_host {

namespace {

using Captures = std::vector<std::string>;

// Only the body is set; status and content type stay at HttpResponse's defaults.
HttpResponse json_response(const Json::Value& body)
{
    HttpResponse r;
    r.body = json_text(body);
    return r;
}

// A client's mistake, answered with its status and message.
struct RequestError {
    int status;
    std::string message;
};

// Splits a path at '/' after skipping its first character, the leading slash. "/api/devices" gives
// api and devices. "/api/" gives api and an empty segment. "/" gives one empty segment, and ""
// gives none. A trailing slash thus adds a segment, so "/api/devices/" matches no "/api/devices"
// route.
std::vector<std::string> segments(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// "{}" in a pattern matches one segment, which is captured.
bool matches(const std::string& pattern, const std::string& path, Captures& captured)
{
    const auto want = segments(pattern);
    const auto got = segments(path);
    if (want.size() != got.size())
        return false;
    // Captures are gathered in a local and reach captured only on a full match, so a failed
    // pattern leaves the caller's vector untouched.
    Captures found;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "{}")
            found.push_back(got[i]);
        else if (want[i] != got[i])
            return false;
    }
    captured = std::move(found);
    return true;
}

// Maps a path or query segment to a device, answering 404 both for text that is no data_id and for
// a data_id the view lacks; only the first message quotes the text. Ten digits can still exceed
// UINT_MAX (4294967295), so 9999999999 is refused before the cast.
const DeviceView& device_of(const HostView& view, const std::string& text)
{
    // Any data_id the host takes: up to 10 digits, within unsigned.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(text) > UINT_MAX)
        throw RequestError{404, "no device \"" + text + "\""};
    const DeviceView* d = view.device(static_cast<unsigned>(std::stoull(text)));
    if (!d)
        throw RequestError{404, "no device " + text};
    return *d;
}

// Opens the history file anew for each call. Both a missing history path and a failure to open
// answer 503 with the reason.
std::unique_ptr<HistoryFile> history_of(const HostView& view)
{
    if (view.history_path.empty())
        throw RequestError{503, "the host keeps no history (--history)"};
    try {
        return open_history_for_reading(view.history_path);
    } catch (const std::exception& e) {
        throw RequestError{503, e.what()};
    }
}

// Unix seconds, or a local "YYYY-MM-DD [HH:MM]".
std::time_t time_parameter(const std::string& query, const char* name, std::time_t otherwise)
{
    // At most twelve digits are read as Unix seconds. Anything else, including a sign or
    // separators, goes to parse_local_time, whose complaint becomes a 400 naming the parameter. An
    // absent or empty parameter takes the default.
    const std::string text = query_value(query, name);
    if (text.empty())
        return otherwise;
    if (text.size() <= 12 && text.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<std::time_t>(std::stoll(text));
    try {
        return parse_local_time(text);
    } catch (const std::exception& e) {
        throw RequestError{400, std::string(name) + ": " + e.what()};
    }
}

// Like time_parameter but for local day names only; an empty value takes the default day.
LocalDay day_parameter(const std::string& query, const char* name, const LocalDay& otherwise)
{
    const std::string text = query_value(query, name);
    if (text.empty())
        return otherwise;
    try {
        return parse_local_day(text);
    } catch (const std::exception& e) {
        throw RequestError{400, std::string(name) + ": " + e.what()};
    }
}

Json::Value device_json(const DeviceView& d)
{
    Json::Value one(Json::objectValue);
    one["data_id"] = d.data_id;
    one["line"] = d.line;
    one["status"] = d.status;
    one["last_cycle_at"] = Json::Int64(d.last_cycle_at);
    one["document_at"] = Json::Int64(d.document_at);
    one["cycles"] = Json::UInt64(d.cycles);
    one["completed"] = Json::UInt64(d.completed);
    one["failed"] = Json::UInt64(d.failed);
    one["last_error"] = d.last_error;
    one["next_try_at"] = Json::Int64(d.next_try_at);
    one["active_alarms"] = Json::UInt64(d.alarms.size());
    return one;
}

// A key is the data_id, a dash and the alarm's id: device 3 and id A7开关告警状态 give 3-A7开关告警状态.
// acknowledge splits at the first dash, and a data_id holds none, so ids containing dashes survive
// the round trip.
std::string alarm_key(unsigned data_id, const std::string& id)
{
    return std::to_string(data_id) + "-" + id;
}

// acknowledged is always present; who acknowledged, when, and the note appear only when acked_by
// holds a value.
Json::Value active_json(const StoredActiveAlarm& a)
{
    Json::Value one(Json::objectValue);
    one["key"] = alarm_key(a.data_id, a.id);
    one["device"] = a.data_id;
    one["id"] = a.id;
    one["level"] = a.level;
    one["raised_at"] = Json::Int64(a.raised_at);
    one["seq"] = Json::UInt64(a.raised_seq);
    one["name"] = a.name;
    one["value"] = a.value;
    one["text"] = a.text;
    one["acknowledged"] = bool(a.acked_by);
    if (a.acked_by) {
        one["acked_by"] = *a.acked_by;
        one["acked_at"] = Json::Int64(a.acked_at);
        one["note"] = a.ack_note;
    }
    return one;
}

// acked_by and note are emitted only for events of kind acknowledged.
Json::Value logged_json(const LoggedAlarm& e)
{
    Json::Value one(Json::objectValue);
    one["key"] = alarm_key(e.data_id, e.id);
    one["device"] = e.data_id;
    one["seq"] = Json::UInt64(e.seq);
    one["at"] = Json::Int64(e.at);
    one["kind"] = e.kind;
    one["level"] = e.level;
    one["id"] = e.id;
    one["name"] = e.name;
    one["value"] = e.value;
    one["text"] = e.text;
    if (e.kind == "acknowledged") {
        one["acked_by"] = e.acked_by;
        one["note"] = e.note;
    }
    return one;
}

// An absent device parameter means every device; a present one must name a device the view has, or
// device_of answers 404.
std::optional<unsigned> device_filter(const HostView& view, const std::string& query)
{
    if (!has_query_value(query, "device"))
        return std::nullopt;
    return device_of(view, query_value(query, "device")).data_id;
}

HttpResponse get_devices(const HostView& view)
{
    Json::Value list(Json::arrayValue);
    for (const DeviceView& d : view.devices)
        list.append(device_json(d));
    Json::Value body(Json::objectValue);
    body["cycle"] = Json::UInt64(view.cycle);
    body["devices"] = list;
    return json_response(body);
}

// The stored document text is sent unchanged as the body. Until the device completes its first
// cycle there is none, which is answered 503.
HttpResponse get_document(const HostView& view, const Captures& c)
{
    const DeviceView& d = device_of(view, c[0]);
    if (!d.document)
        throw RequestError{503, "device " + c[0] + " has completed no cycle yet"};
    HttpResponse r;
    r.body = *d.document;
    return r;
}

// Without parameters the window is the hour up to up_to_now(now). to is settled first, and from
// defaults to 3600 s before it. A reversed window, or one longer than kLongestTrend, is a 400,
// checked before the history file is opened. Each point is an array in the order the columns
// member names.
HttpResponse get_trend(const HostView& view, const Captures& c, const std::string& query)
{
    const DeviceView& d = device_of(view, c[0]);
    const std::string signal = query_value(query, "signal");
    if (signal.empty())
        throw RequestError{400, "signal: give a document member's name"};
    const std::time_t now = std::time(nullptr);
    const std::time_t to = time_parameter(query, "to", up_to_now(now));
    const std::time_t from = time_parameter(query, "from", to - 3600);
    if (from > to)
        throw RequestError{400, "from is after to"};
    if (to - from > kLongestTrend)
        throw RequestError{400, "at most 31 days at once"};
    auto file = history_of(view);
    Json::Value points(Json::arrayValue);
    for (const MinutePoint& p : file->minutes.series(d.data_id, signal, from, to)) {
        Json::Value point(Json::arrayValue);
        point.append(Json::Int64(p.minute_start));
        point.append(p.mean);
        point.append(p.min);
        point.append(p.max);
        point.append(p.count);
        points.append(point);
    }
    Json::Value body(Json::objectValue);
    body["device"] = d.data_id;
    body["signal"] = signal;
    body["from"] = Json::Int64(from);
    body["to"] = Json::Int64(to);
    body["columns"] = Json::Value(Json::arrayValue);
    for (const char* column : {"minute", "mean", "min", "max", "readings"})
        body["columns"].append(column);
    body["points"] = points;
    return json_response(body);
}

// Without parameters the report covers seven local days ending today. week_before steps back six
// times, each time to the day holding the second before the current day's start, so the steps
// count days rather than 86400 s. The span limit is measured between the two days' starts.
HttpResponse get_energy(const HostView& view, const Captures& c, const std::string& query)
{
    const DeviceView& d = device_of(view, c[0]);
    const std::time_t now = std::time(nullptr);
    const LocalDay last = day_parameter(query, "to", local_day(now));
    LocalDay week_before = last;
    for (int i = 0; i < 6; ++i)
        week_before = local_day(week_before.start - 1);
    const LocalDay first = day_parameter(query, "from", week_before);
    if (first.start > last.start)
        throw RequestError{400, "from is after to"};
    if (last.start - first.start > std::time_t(kLongestEnergyDays) * 24 * 3600)
        throw RequestError{400, "at most " + std::to_string(kLongestEnergyDays) + " days at once"};
    // format may be empty or json for JSON, or csv; anything else is a 400.
    const std::string format = query_value(query, "format");
    if (!format.empty() && format != "csv" && format != "json")
        throw RequestError{400, "format: csv or json"};
    auto file = history_of(view);
    std::vector<EnergyDay> days;
    // energy_report covers every device in the range; only this device's days are kept, moved out
    // of the returned vector.
    for (EnergyDay& day : energy_report(file->energy, first, last))
        if (day.data_id == d.data_id)
            days.push_back(std::move(day));
    if (format == "csv") {
        HttpResponse r;
        r.content_type = "text/csv; charset=utf-8";
        // The attachment's name carries the device and both day names, as
        // energy-ID-FIRST-LAST.csv.
        r.headers.push_back({"Content-Disposition", "attachment; filename=\"energy-" + std::to_string(d.data_id) +
                                                        "-" + first.name + "-" + last.name + ".csv\""});
        r.body = std::string(kEnergyCsvHeading) + "\n";
        for (const EnergyDay& day : days)
            r.body += energy_csv_line(day, now) + "\n";
        return r;
    }
    Json::Value list(Json::arrayValue);
    for (const EnergyDay& day : days) {
        const EnergyFigures f = energy_figures(day, now);
        Json::Value one(Json::objectValue);
        one["meter"] = day.meter;
        one["day"] = day.day.name;
        // A figure whose text energy_figures left empty becomes JSON null; otherwise the raw
        // number is sent. *day.energy() is dereferenced only when its text is non-empty.
        one["energy"] = f.energy.empty() ? Json::Value() : Json::Value(*day.energy());
        one["first_reading"] = f.first_reading.empty() ? Json::Value() : Json::Value(day.first_value);
        one["last_reading"] = f.last_reading.empty() ? Json::Value() : Json::Value(day.last_value);
        one["readings"] = Json::Int64(day.readings);
        one["marks"] = f.marks;
        list.append(one);
    }
    Json::Value body(Json::objectValue);
    body["device"] = d.data_id;
    body["from"] = first.name;
    body["to"] = last.name;
    body["days"] = list;
    return json_response(body);
}

// The audit log's writes to one device, newest first: what the page shows
// beside its alarms. Reading, like the alarm log, needs no token.
HttpResponse get_writes(const HostView& view, const Captures& c)
{
    // The audit entries are walked from the end so the answer is newest first. Other devices'
    // entries are skipped, and the walk stops once kAuditEntries are listed.
    const DeviceView& d = device_of(view, c[0]);
    auto file = history_of(view);
    const std::vector<AuditedWrite> entries = file->audit.entries(0);
    Json::Value list(Json::arrayValue);
    for (auto w = entries.rbegin(); w != entries.rend() && list.size() < kAuditEntries; ++w) {
        if (w->data_id != d.data_id)
            continue;
        Json::Value one(Json::objectValue);
        one["at"] = Json::Int64(w->at);
        one["register"] = w->first_register;
        Json::Value values(Json::arrayValue);
        for (std::uint16_t v : w->values)
            values.append(v);
        one["values"] = values;
        one["by"] = w->by;
        one["note"] = w->note;
        one["outcome"] = verdict_name(w->verdict);
        one["detail"] = w->detail;
        list.append(one);
    }
    Json::Value body(Json::objectValue);
    body["device"] = d.data_id;
    body["writes"] = list;
    return json_response(body);
}

HttpResponse get_alarms(const HostView& view, const std::string& query)
{
    // An empty query skips the lookup. state must be empty, active or all, and only all adds the
    // log.
    const std::string state = query.empty() ? std::string() : query_value(query, "state");
    if (!state.empty() && state != "active" && state != "all")
        throw RequestError{400, "state: active or all"};
    const std::optional<unsigned> which = device_filter(view, query);
    Json::Value body(Json::objectValue);
    Json::Value active(Json::arrayValue);
    // With no history path the alarms come from the live view, and state=all adds no log.
    if (view.history_path.empty()) {
        // Without a history nothing is acknowledged: the alarms as raised.
        for (const DeviceView& d : view.devices)
            if (!which || d.data_id == *which)
                for (const ActiveAlarm& a : d.alarms) {
                    StoredActiveAlarm s;
                    s.data_id = d.data_id;
                    s.id = a.id;
                    s.level = a.level;
                    // details are read by position as name, value and text; any that are missing
                    // become empty strings.
                    const std::vector<std::string>& said = a.details;
                    s.name = said.size() > 0 ? said[0] : std::string();
                    s.value = said.size() > 1 ? said[1] : std::string();
                    s.text = said.size() > 2 ? said[2] : std::string();
                    active.append(active_json(s));
                }
        body["active"] = active;
        return json_response(body);
    }
    auto file = history_of(view);
    // Stored active alarms, with their acknowledgements, filtered to one device when one is asked
    // for.
    for (const StoredActiveAlarm& a : file->alarms.active(which))
        active.append(active_json(a));
    body["active"] = active;
    if (state == "all") {
        // The log is walked from its end, newest first, keeping at most kAlarmLogEntries of the
        // chosen device's events.
        const std::vector<LoggedAlarm> events = file->alarms.events(0);
        Json::Value log(Json::arrayValue);
        for (auto e = events.rbegin(); e != events.rend() && log.size() < kAlarmLogEntries; ++e)
            if (!which || e->data_id == *which)
                log.append(logged_json(*e));
        body["log"] = log;
    }
    return json_response(body);
}

// The credentials of an Authorization header in the Bearer scheme, whose
// name is case-insensitive; empty for any other scheme.
std::string bearer_credentials(const std::string& header)
{
    const std::string scheme = "bearer";
    // Worked through for "Bearer abc": the seventh character must be a space, and the six before
    // it must match bearer in any case. The credentials start at the first non-space after the
    // scheme, giving abc. "Bearer" alone and "Bearerx abc" both give empty.
    if (header.size() <= scheme.size() || header[scheme.size()] != ' ')
        return {};
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
            return {};
    const std::size_t start = header.find_first_not_of(' ', scheme.size());
    return start == std::string::npos ? std::string() : header.substr(start);
}

// Sizes that differ set differ from the start. Each byte of given is then XORed with expected's
// bytes, taken cyclically through the modulo so a longer given stays in bounds. An empty expected
// never matches, so a host whose token is empty accepts none.
bool same_token(const std::string& given, const std::string& expected)
{
    // Compared in full whatever differs, so the time taken tells nothing.
    unsigned char differ = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ expected[i % std::max<std::size_t>(1, expected.size())]);
    return differ == 0 && !expected.empty();
}

// How deep a request body's arrays and objects may nest. An
// acknowledgement is one flat object; the parser recurses once a level, and
// a worker's stack must never be what bounds it.
constexpr int kDeepestBody = 8;

// Whether the brackets outside strings nest at most limit deep; counted
// before the parser sees the text.
bool nests_within(const std::string& text, int limit)
{
    // A backslash inside a string skips the next character, so an escaped quote does not end the
    // string. Closing brackets only count down, leaving unbalanced text for the parser to refuse.
    // {"a":[{}]} reaches depth 3.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Depth is bounded twice: by the bracket count before parsing, and during it by jsoncpp's
// stackLimit, set one above. Duplicate keys and text after the value are refused. Only the
// parser's first error line goes into the 400, and a body that parses to anything but an object is
// refused too.
Json::Value parse_body(const std::string& body)
{
    if (!nests_within(body, kDeepestBody))
        throw RequestError{400, "the body nests deeper than " + std::to_string(kDeepestBody) + " levels"};
    Json::CharReaderBuilder builder;
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kDeepestBody + 1;
    std::istringstream in(body);
    Json::Value value;
    std::string errors;
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, in, &value, &errors);
    } catch (const std::exception& e) {  // the parser throws past its stack limit
        errors = e.what();
    }
    if (!parsed)
        throw RequestError{400, "the body is not JSON: " + errors.substr(0, errors.find('\n'))};
    if (!value.isObject())
        throw RequestError{400, "the body must be a JSON object"};
    return value;
}

// text_member_fault judges the length limit and whether the member is required. A missing optional
// member is a null value, whose asString is empty.
std::string text_member(const Json::Value& body, const char* name, std::size_t longest, bool required)
{
    const std::string fault = text_member_fault(body[name], name, longest, required);
    if (!fault.empty())
        throw RequestError{400, fault};
    return body[name].asString();
}

}  // namespace

HttpApi::HttpApi(LiveState& state, ApiSettings settings, WriteSubmitter submit_write)
    : state_(state), settings_(std::move(settings)), submit_write_(std::move(submit_write))
{
}

// All handlers read the one view taken here. Routes are tried in order. A path matching some
// pattern under another method sets path_known, which turns the final 404 into a 405. HEAD is
// answered by GET handlers. Web assets are looked up only after every route fails. The route
// lambdas capture view, q and request by reference, so they are valid only within this call.
HttpResponse HttpApi::handle(const HttpRequest& request)
{
    const std::shared_ptr<const HostView> view = state_.view();
    const std::string& q = request.query;
    using Handler = std::function<HttpResponse(const Captures&)>;
    struct Route {
        const char* method;
        const char* pattern;
        Handler handler;
    };
    const Route routes[] = {
        {"GET", "/api/devices", [&](const Captures&) { return get_devices(*view); }},
        {"GET", "/api/devices/{}/document", [&](const Captures& c) { return get_document(*view, c); }},
        {"GET", "/api/devices/{}/trend", [&](const Captures& c) { return get_trend(*view, c, q); }},
        {"GET", "/api/devices/{}/energy", [&](const Captures& c) { return get_energy(*view, c, q); }},
        {"GET", "/api/alarms", [&](const Captures&) { return get_alarms(*view, q); }},
        {"POST", "/api/alarms/{}/ack", [&](const Captures& c) { return acknowledge(*view, c[0], request); }},
        {"POST", "/api/devices/{}/write", [&](const Captures& c) { return write(*view, c[0], request); }},
        {"GET", "/api/writes/{}", [&](const Captures& c) { return write_outcome(c[0], request); }},
        {"GET", "/api/devices/{}/writes", [&](const Captures& c) { return get_writes(*view, c); }},
        {"GET", "/metrics",
         [&](const Captures&) {
             HttpResponse r;
             r.content_type = "text/plain; version=0.0.4; charset=utf-8";
             r.body = metrics_text(*view);
             return r;
         }},
    };
    try {
        bool path_known = false;
        for (const Route& route : routes) {
            Captures captured;
            if (!matches(route.pattern, request.path, captured))
                continue;
            path_known = true;
            if (request.method == route.method || (request.method == "HEAD" && std::string(route.method) == "GET"))
                return route.handler(captured);
        }
        // An asset answers only GET and HEAD; any other method on it is a 405.
        if (const WebAsset* asset = find_web_asset(request.path)) {
            if (request.method != "GET" && request.method != "HEAD")
                return error_response(405, request.method + " is not allowed on " + request.path);
            HttpResponse r;
            r.content_type = asset->content_type;
            r.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
            return r;
        }
        if (path_known)
            return error_response(405, request.method + " is not allowed on " + request.path);
        return error_response(404, "nothing at " + request.path);
    } catch (const RequestError& e) {
        return error_response(e.status, e.message);
    } catch (const HistoryError& e) {
        return error_response(503, e.what());
    } catch (const std::exception& e) {
        return error_response(500, e.what());
    }
}

// Passes only a Bearer credential equal to the configured token. Anything else gets a 401 naming
// what was tried, with a WWW-Authenticate challenge for the Bearer scheme.
std::optional<HttpResponse> HttpApi::refuse_without_token(const HttpRequest& request, const char* what) const
{
    if (same_token(bearer_credentials(request.authorization), settings_.token))
        return std::nullopt;
    HttpResponse refused = error_response(401, std::string(what) + " needs the token (Authorization: Bearer TOKEN)");
    refused.headers.push_back({"WWW-Authenticate", "Bearer realm=\"xk83t-host\""});
    return refused;
}

// With a token configured, acknowledging needs it. Without one, it is allowed only while the host
// serves loopback alone, and is a 403 otherwise. The key is split at its first dash: 3-A7开关告警状态
// gives device 3 and id A7开关告警状态. A key with no dash, or with the dash first or last, is a 404. by
// is required and note is not, with limits 100 and 1000.
HttpResponse HttpApi::acknowledge(const HostView& view, const std::string& key, const HttpRequest& request)
{
    if (!settings_.token.empty()) {
        if (auto refused = refuse_without_token(request, "acknowledging"))
            return *refused;
    } else if (settings_.beyond_loopback) {
        throw RequestError{403, "served beyond loopback without --http-token-file: acknowledging is off"};
    }
    const std::size_t dash = key.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == key.size())
        throw RequestError{404, "no alarm \"" + key + "\" (a key is DEVICE-ID)"};
    const DeviceView& d = device_of(view, key.substr(0, dash));
    const std::string id = key.substr(dash + 1);
    const Json::Value body = parse_body(request.body);
    const std::string by = text_member(body, "by", 100, true);
    const std::string note = text_member(body, "note", 1000, false);
    auto file = history_of(view);
    StoredActiveAlarm acked;
    const std::time_t now = std::time(nullptr);
    try {
        // commit is reached only when acknowledge returns; when it throws, commit is never called.
        HistoryTransaction transaction(file->db);
        acked = file->alarms.acknowledge(d.data_id, id, by, note, now);
        transaction.commit();
    } catch (const AlreadyAcknowledged& e) {
        // The first acknowledgement stands; the answer says whose it is.
        HttpResponse taken = error_response(409, e.what());
        // The error body is rebuilt so it carries the alarm as it stands, with the earlier
        // acknowledgement, beside the message.
        Json::Value body(Json::objectValue);
        body["error"] = e.what();
        body["alarm"] = active_json(e.alarm);
        taken.body = json_text(body);
        return taken;
    } catch (const std::invalid_argument& e) {
        // An invalid_argument from acknowledge becomes a 404 with its message.
        throw RequestError{404, e.what()};
    }
    Json::Value event(Json::objectValue);
    event["device"] = d.data_id;
    event["kind"] = "acknowledged";
    event["id"] = id;
    event["level"] = acked.level;
    event["at"] = Json::Int64(now);
    event["by"] = by;
    // The event reaches live clients only after the commit, so they never hear of an
    // acknowledgement that was not stored.
    state_.push_event("alarm", json_text(event));
    return json_response(active_json(acked));
}

namespace {

// outcome reads pending while there is no result; detail appears only when a result carries one.
Json::Value write_json(const std::string& id, const WriteRequest& request, const std::optional<WriteResult>& result)
{
    Json::Value body(Json::objectValue);
    body["request_id"] = id;
    body["device"] = request.data_id;
    body["register"] = request.first_register;
    Json::Value values(Json::arrayValue);
    for (std::uint16_t v : request.values)
        values.append(v);
    body["values"] = values;
    body["outcome"] = result ? verdict_name(result->verdict) : "pending";
    if (result && !result->detail.empty())
        body["detail"] = result->detail;
    return body;
}

// What a write came to, as the answer's status: refused is the client's to
// mend (403); the others are answered 200, the outcome in the body.
int write_status(const WriteResult& result)
{
    return result.verdict == WriteVerdict::refused ? 403 : 200;
}

// Waits at most wait for the write's result. A promise dropped without a value makes get throw
// future_error, which is reported as a failed write.
std::optional<WriteResult> ready(const std::shared_future<WriteResult>& result, std::chrono::milliseconds wait)
{
    if (result.wait_for(wait) != std::future_status::ready)
        return std::nullopt;
    try {
        return result.get();
    } catch (const std::future_error&) {
        return WriteResult{WriteVerdict::failed, "the line went away before the write"};
    }
}

}  // namespace

// Writes need the token even on loopback, and with no token configured they are off (403). Checks
// run in this order: token, whether writes are taken at all, device (404), then body. The future
// is shared so pending_ can keep it while this call waits up to kWriteAnswerWait. A result within
// that wait is answered at once, 403 when refused and 200 otherwise. No result gives 202, with
// outcome pending and the request id to ask /api/writes/ID.
HttpResponse HttpApi::write(const HostView& view, const std::string& device, const HttpRequest& request)
{
    if (settings_.token.empty())
        throw RequestError{403, "register writes need the host's token (--http-token-file), loopback too: they are off"};
    if (auto refused = refuse_without_token(request, "a register write"))
        return *refused;
    if (!submit_write_)
        throw RequestError{503, "this host takes no register writes"};
    const DeviceView& d = device_of(view, device);
    const Json::Value body = parse_body(request.body);
    WriteRequest write;
    write.data_id = d.data_id;
    const std::string fault = write_request_fault(body, {}, write);
    if (!fault.empty())
        throw RequestError{400, fault};
    // The prefix marks in by that the write came through this API.
    write.by = "HTTP API, " + write.by;

    const std::shared_future<WriteResult> result = submit_write_(write).share();
    const std::string id = pending_.keep(write, result);
    const std::optional<WriteResult> outcome = ready(result, kWriteAnswerWait);
    HttpResponse answer = json_response(write_json(id, write, outcome));
    answer.status = outcome ? write_status(*outcome) : 202;
    return answer;
}

// Same token rules as write. Only the newest kKeptWrites requests can be found. The result is
// checked without waiting, so a write still pending answers 202 again.
HttpResponse HttpApi::write_outcome(const std::string& id, const HttpRequest& request)
{
    if (settings_.token.empty())
        throw RequestError{403, "register writes need the host's token (--http-token-file), loopback too: they are off"};
    if (auto refused = refuse_without_token(request, "a register write"))
        return *refused;
    const std::optional<PendingWrites::Entry> entry = pending_.find(id);
    if (!entry)
        throw RequestError{404, "no write \"" + id + "\" (the newest " + std::to_string(PendingWrites::kKeptWrites) +
                                    " are kept)"};
    const std::optional<WriteResult> outcome = ready(entry->result, std::chrono::milliseconds(0));
    HttpResponse answer = json_response(write_json(entry->id, entry->request, outcome));
    answer.status = outcome ? write_status(*outcome) : 202;
    return answer;
}

}  // namespace xk83t_host
