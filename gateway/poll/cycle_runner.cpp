#include "cycle_runner.h"

#include <sdk/host_services.h>

#include <exception>

namespace xk83t_host {

namespace {

// Only reads are sent again: a write that timed out may have been carried
// out, and the device decides what follows a failed one. A host whose stop
// grace has passed tries no more and gives up the reply it awaits: a stop
// waits for the grace, not for a reply's timeout or for every try.
ModbusReply read_with_retries(const ModbusRequest& request, int unit, ModbusLink& link, int retries,
                              const GiveUpFn& give_up)
{
    ModbusReply reply = link.read_registers(unit, request.address, request.count, give_up);
    for (int retry = 0; retry < retries && !reply.ok && reply.worth_retrying && !(give_up && give_up()); ++retry)
        reply = link.read_registers(unit, request.address, request.count, give_up);
    return reply;
}

ModbusReply perform(const ModbusRequest& request, int unit, ModbusLink& link, int retries, const GiveUpFn& give_up)
{
    switch (request.kind) {
    case ModbusRequest::Kind::Read:
        return read_with_retries(request, unit, link, retries < 0 ? link.settings().retries : retries, give_up);
    case ModbusRequest::Kind::WriteOne:
        return link.write_register(unit, request.address, request.values.at(0), give_up);
    case ModbusRequest::Kind::WriteMany:
        return link.write_registers(unit, request.address, request.values, give_up);
    }
    return {};
}

void carry_out(SPModbus& device, int unit, ModbusLink& link, ReferenceHost& host, const ProgressFn& progress,
               const GiveUpFn& give_up, int retries, const GiveUpFn& yield_to_write, CycleOutcome& outcome)
{
    while (const auto request = host.next_request(device)) {
        if (yield_to_write && yield_to_write()) {
            // The write takes over the device's exchange state; the read
            // it had asked for is never sent.
            host.drop_requests(device);
            outcome.abandoned_at = outcome.exchanges + 1;
            return;
        }
        if (give_up && give_up()) {
            host.drop_requests(device);
            outcome.failed_at = outcome.exchanges + 1;
            outcome.error = kAbandonedText;
            deliver_error(device);
            return;
        }
        if (progress)
            progress(outcome.exchanges + 1);
        const ModbusReply result = perform(*request, unit, link, retries, give_up);
        ++outcome.exchanges;
        if (!result.ok) {
            // The device sends nothing more after a failure; anything it
            // queued before it is void too.
            host.drop_requests(device);
            outcome.failed_at = outcome.exchanges;
            outcome.error = result.error;
            deliver_error(device);
            return;
        }
        deliver_reply(device, result.words.data(), static_cast<unsigned>(result.words.size()));
    }
}

CycleOutcome guarded(SPModbus& device, ReferenceHost& host, bool refresh,
                     const std::function<void(CycleOutcome&)>& body)
{
    CycleOutcome outcome;
    const unsigned long published_before = host.latest(device).count;
    try {
        if (refresh) {
            host.drop_requests(device);
            device.RefreshStatus();
        }
        body(outcome);
    } catch (const std::exception& e) {
        host.drop_requests(device);
        outcome.failed_at = outcome.exchanges;
        outcome.error = std::string("the plug-in threw: ") + e.what();
    }
    outcome.completed = host.latest(device).count > published_before;
    return outcome;
}

}  // namespace

CycleOutcome run_cycle(SPModbus& device, int unit, ModbusLink& link, ReferenceHost& host, const ProgressFn& progress,
                       const GiveUpFn& give_up, int retries, const GiveUpFn& yield_to_write)
{
    CycleOutcome outcome = guarded(device, host, true, [&](CycleOutcome& outcome) {
        carry_out(device, unit, link, host, progress, give_up, retries, yield_to_write, outcome);
    });
    for (const std::string& note : link.take_notes())
        host.report_problem(note);
    return outcome;
}

CycleOutcome run_exchanges(SPModbus& device, int unit, ModbusLink& link, ReferenceHost& host,
                           const ProgressFn& progress)
{
    CycleOutcome outcome = guarded(device, host, false, [&](CycleOutcome& outcome) {
        carry_out(device, unit, link, host, progress, {}, -1, {}, outcome);
    });
    for (const std::string& note : link.take_notes())
        host.report_problem(note);
    return outcome;
}

}  // namespace xk83t_host
