/*
 * Builds the /metrics text from one HostView snapshot. metrics_text writes its sections in a fixed
 * order: the per-signal gauge, the per-quantity member families, per-device counters, per-line
 * Modbus counters and latency histogram, and then history and outbox figures, each only when the
 * view has them. Every family is announced through metric_family before its samples. The device
 * and line labels come from device_label and line_label, so each series of one device or line
 * carries the same label text.
 */
#include "http_metrics.h"

#include "shared/signal_names.h"
#include "web/metric_families.h"
#include "web/metrics_format.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace xk83t_host {

namespace {

std::string device_label(const DeviceView& d)
{
    // The device label is the numeric data_id, written as digits.
    return "device=\"" + std::to_string(d.data_id) + "\"";
}

std::string line_label(const LineView& l)
{
    return "line=\"" + metric_label(l.endpoint) + "\"";
}

void signals(std::ostream& out, const HostView& view)
{
    // Devices without a reading add no lines, but the family header is always written, even when
    // no device has a reading.
    metric_family(out, "xk83t_signal", "gauge", "A numeric member of the device's display document, latest cycle.");
    for (const DeviceView& d : view.devices)
        if (d.reading)
            for (const auto& [id, value] : d.reading->numbers)
                out << "xk83t_signal{" << device_label(d) << ",signal=\"" << metric_label(signal_name(id)) << "\"} "
                    << metric_number(value) << '\n';
}

// A device without a document, or with a text that is not an object, has
// no member series.
void member_families(std::ostream& out, const HostView& view)
{
    // The entries point into the readings through reading.get(), so this list is only valid while
    // view is; it is used within this call.
    std::vector<DeviceDocument> devices;
    for (const DeviceView& d : view.devices)
        if (d.reading && d.reading->is_object)
            devices.push_back({d.data_id, d.reading.get()});
    write_member_families(out, devices);
}

void device_counters(std::ostream& out, const HostView& view)
{
    // One row per family. Each row's value function is applied to every device in turn, and plain
    // function pointers work here because the lambdas capture nothing.
    struct Counter {
        const char* name;
        const char* type;
        const char* help;
        double (*value)(const DeviceView&);
    };
    static const Counter counters[] = {
        {"xk83t_cycles_total", "counter", "Cycles polled.",
         [](const DeviceView& d) { return double(d.cycles); }},
        {"xk83t_completed_cycles_total", "counter", "Cycles that published a record.",
         [](const DeviceView& d) { return double(d.completed); }},
        {"xk83t_failed_cycles_total", "counter", "Cycles that failed.",
         [](const DeviceView& d) { return double(d.failed); }},
        {"xk83t_device_online", "gauge", "1 when the last cycle completed.",
         [](const DeviceView& d) { return d.status == "online" ? 1.0 : 0.0; }},
        {"xk83t_active_alarms", "gauge", "Alarms raised and not cleared.",
         [](const DeviceView& d) { return double(d.alarms.size()); }},
        {"xk83t_document_time_seconds", "gauge", "When the latest document was made (Unix time; 0: none yet).",
         [](const DeviceView& d) { return double(d.document_at); }},
        {"xk83t_device_next_try_seconds", "gauge",
         "A device set aside after failing: when it is tried next (Unix time; 0: polled every cycle).",
         [](const DeviceView& d) { return double(d.next_try_at); }},
    };
    // Every device gets a sample in every family, including devices that have never been read,
    // which then show 0.
    for (const Counter& c : counters) {
        metric_family(out, c.name, c.type, c.help);
        for (const DeviceView& d : view.devices)
            out << c.name << '{' << device_label(d) << "} " << metric_number(c.value(d)) << '\n';
    }
}

void line_counters(std::ostream& out, const HostView& view)
{
    // Each line gets one failure series per kind in kLinkFailureNames, zeros included, so a kind
    // that has never failed still appears.
    metric_family(out, "xk83t_modbus_requests_total", "counter", "Modbus requests sent on the line.");
    for (const LineView& l : view.lines)
        out << "xk83t_modbus_requests_total{" << line_label(l) << "} " << l.stats.requests << '\n';
    metric_family(out, "xk83t_modbus_failures_total", "counter", "Modbus exchanges that failed, by kind.");
    for (const LineView& l : view.lines)
        for (std::size_t k = 0; k < kLinkFailureKinds; ++k)
            out << "xk83t_modbus_failures_total{" << line_label(l) << ",kind=\"" << kLinkFailureNames[k].name
                << "\"} " << l.stats.failures[k] << '\n';
    metric_family(out, "xk83t_modbus_request_duration_seconds", "histogram", "From a request sent to its reply or failure.");
    for (const LineView& l : view.lines) {
        // latency holds one slot more than kLatencyBuckets; the last slot feeds the "+Inf" bucket.
        // The counts are summed as they go. Example: three bounds and latency {3,1,0,2} give
        // buckets 3, 4, 4 and 6, with 6 at "+Inf".
        unsigned long cumulative = 0;
        for (std::size_t b = 0; b <= kLatencyBuckets.size(); ++b) {
            cumulative += l.stats.latency[b];
            out << "xk83t_modbus_request_duration_seconds_bucket{" << line_label(l) << ",le=\""
                << (b < kLatencyBuckets.size() ? metric_number(kLatencyBuckets[b]) : "+Inf") << "\"} " << cumulative
                << '\n';
        }
        // The count is the final cumulative value, so it always equals the "+Inf" bucket.
        out << "xk83t_modbus_request_duration_seconds_sum{" << line_label(l) << "} " << metric_number(l.stats.latency_sum)
            << "\nxk83t_modbus_request_duration_seconds_count{" << line_label(l) << "} " << cumulative << '\n';
    }
}

void history_figures(std::ostream& out, const HostView& view)
{
    // A negative history_bytes means there are no history figures, and all three families are left
    // out rather than written as zero.
    if (view.history_bytes < 0)
        return;
    metric_family(out, "xk83t_history_bytes", "gauge", "Size of the history file and its write-ahead log.");
    out << "xk83t_history_bytes " << view.history_bytes << '\n';
    metric_family(out, "xk83t_history_failures_total", "counter",
           "Failures of the history file: a write that failed, the file deleted, replaced or damaged, or not "
           "opened.");
    out << "xk83t_history_failures_total " << view.history_failures << '\n';
    metric_family(out, "xk83t_history_unsaved_cycles_total", "counter",
           "Cycles whose records or alarm events did not reach the history file.");
    out << "xk83t_history_unsaved_cycles_total " << view.history_unsaved_cycles << '\n';
}

void outbox_figures(std::ostream& out, const HostView& view, std::time_t now)
{
    // Without an outbox in the view, the three outbox families are left out.
    if (!view.outbox)
        return;
    const OutboxView& o = *view.outbox;
    metric_family(out, "xk83t_mqtt_outbox_messages", "gauge", "Documents and alarm events waiting in the MQTT outbox.");
    out << "xk83t_mqtt_outbox_messages " << o.messages << '\n';
    metric_family(out, "xk83t_mqtt_outbox_bytes", "gauge", "Topics and deflated payloads waiting in the MQTT outbox.");
    out << "xk83t_mqtt_outbox_bytes " << o.bytes << '\n';
    metric_family(out, "xk83t_mqtt_outbox_oldest_age_seconds", "gauge",
           "Age of the oldest message in the MQTT outbox (0 when empty).");
    // The age is 0 when there is no oldest message (oldest_at 0) or when now is not later than it.
    // Example: oldest_at 1000 and now 1030 give 30.
    const std::time_t age = o.oldest_at > 0 && now > o.oldest_at ? now - o.oldest_at : 0;
    out << "xk83t_mqtt_outbox_oldest_age_seconds " << age << '\n';
}

}  // namespace

std::string metrics_text(const HostView& view)
{
    std::ostringstream out;
    signals(out, view);
    member_families(out, view);
    device_counters(out, view);
    line_counters(out, view);
    history_figures(out, view);
    // The clock is read once, here, and only the outbox age uses it.
    outbox_figures(out, view, std::time(nullptr));
    return out.str();
}

}  // namespace xk83t_host
