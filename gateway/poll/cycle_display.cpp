/*
 * Shows a written device cycle on the terminal in one of three forms, chosen by show_cycle. The
 * view gives a heading, the document as a table and the alarm events in one piece of text. The
 * JSON form gives the document alone on one line, with a failed cycle's heading and the events
 * shown apart with show's flag set. The log form writes lines at levels that follow the cycle's
 * success and each event's kind. cycle_heading builds the summary line the forms share. A removed
 * device's cycle only logs its closing events.
 */
#include "cycle_display.h"

#include "shared/json_text.h"
#include "terminal/display_table.h"

#include <sstream>

namespace xk83t_host {

namespace {

// " of N" once a complete cycle showed how many blocks the device reads.
std::string of_expected(const DeviceCycle& cycle)
{
    // exchanges_per_cycle stays 0 until a cycle completes, so a device that has never completed a
    // cycle reports only the block number.
    const int expected = cycle.counters.exchanges_per_cycle;
    return expected > 0 ? " of " + std::to_string(expected) : "";
}

std::string one_line(std::string text)
{
    // Trailing line ends are stripped so that the JSON form ends each document with exactly one
    // newline.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The document's members keep the plug-in's order; the data id goes first.
std::string with_data_id(const std::string& document, unsigned data_id)
{
    // Text that does not start with '{' after spaces or tabs is returned unchanged.
    const auto open = document.find_first_not_of(" \t");
    if (open == std::string::npos || document[open] != '{')
        return document;
    const auto next = document.find_first_not_of(" \t\r\n", open + 1);
    // An empty object gets no comma. "{ }" becomes "{"data_id":5 }", and "{"a":1}" becomes
    // "{"data_id":5,"a":1}".
    const bool empty = next != std::string::npos && document[next] == '}';
    return document.substr(0, open + 1) + "\"data_id\":" + std::to_string(data_id) + (empty ? "" : ",") +
           document.substr(open + 1);
}

// While a device is set aside: when it is tried again.
std::string next_try_text(const DeviceCycle& cycle)
{
    if (cycle.outcome.completed || !cycle.counters.set_aside)
        return "";
    // The seconds left until the next try, counted from the commit time; once that time has
    // passed, 0 is shown.
    const long in = static_cast<long>(cycle.counters.next_try_at - cycle.written_at);
    return "; set aside after " + std::to_string(cycle.counters.failed_in_row) +
           " failed cycles, next try in about " + std::to_string(in > 0 ? in : 0) + " s";
}

void show_text(Terminal& terminal, const DeviceCycle& cycle)
{
    std::ostringstream out;
    out << '\n' << cycle_heading(cycle) << '\n';
    if (cycle.outcome.completed) {
        if (cycle.document)
            render_document(parse_document_text(*cycle.document), cycle.data_id, out);
        else
            out << "(the plug-in gives no display document)\n";
    }
    if (!cycle.events.empty()) {
        out << "alarm events:\n";
        for (const AlarmEvent& e : cycle.events)
            out << "  " << e.line() << '\n';
    }
    terminal.show(out.str());
}

void show_json(Terminal& terminal, const DeviceCycle& cycle)
{
    if (cycle.outcome.completed)
        terminal.show((cycle.document ? with_data_id(one_line(*cycle.document), cycle.data_id) : std::string("null")) +
                      '\n');
    std::string errors;
    if (!cycle.outcome.completed)
        errors += cycle_heading(cycle) + '\n';
    for (const AlarmEvent& e : cycle.events)
        errors += e.line() + '\n';
    if (!errors.empty())
        terminal.show(errors, true);
}

// One line per device cycle at debug level, a failed cycle as a warning,
// each alarm event on a line of its own.
void show_log(Terminal& terminal, const DeviceCycle& cycle)
{
    // This relies on every heading starting with the four characters "=== ".
    const std::string heading = cycle_heading(cycle).substr(4);  // without "=== "
    terminal.log(cycle.outcome.completed ? LogLevel::debug : LogLevel::warning) << heading << std::endl;
    for (const AlarmEvent& e : cycle.events)
        terminal.log(e.kind == AlarmEvent::Kind::Raised ? LogLevel::warning : LogLevel::notice) << e.line()
                                                                                               << std::endl;
}

}  // namespace

std::string cycle_heading(const DeviceCycle& cycle)
{
    std::ostringstream text;
    // For example: "=== cycle 12  device 3  failed at block 4 of 9: <error>; nothing published".
    text << "=== cycle " << cycle.line_cycle << "  device " << cycle.data_id << "  ";
    const CycleOutcome& outcome = cycle.outcome;
    // failed_at is 0 without completion when the cycle was abandoned for a register write or ended
    // without a record, and that case reads "no record published".
    if (outcome.completed)
        text << outcome.exchanges << " blocks read, record published";
    else if (outcome.failed_at > 0)
        text << "failed at block " << outcome.failed_at << of_expected(cycle) << ": " << outcome.error
             << "; nothing published" << next_try_text(cycle);
    else
        text << "no record published";
    return text.str();
}

void show_cycle(Terminal& terminal, const DeviceCycle& cycle)
{
    // A removed device has no document or heading to show, so in every view only its closing
    // events are logged, at notice level.
    if (cycle.removed) {
        // Whatever the view: the log says that its alarms closed as it left.
        for (const AlarmEvent& e : cycle.events)
            terminal.log(LogLevel::notice) << e.line() << std::endl;
        return;
    }
    if (terminal.json())
        show_json(terminal, cycle);
    else if (terminal.log_lines())
        show_log(terminal, cycle);
    else
        show_text(terminal, cycle);
}

}  // namespace xk83t_host
