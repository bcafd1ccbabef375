#pragma once

// How the process's heap hands memory back to the system. Every cycle of
// every device builds and drops the same few hundred kilobytes (the
// document's text, its reading, the replies); with the C library's defaults
// a line thread's heap gave its free top back after each cycle and took it
// again in the next, a page fault for every page and a TLB flush on every
// core each time, about a tenth of a cycle's CPU. Called once, before any
// thread starts.
namespace xk83t_host {

void keep_freed_memory_for_reuse();

}  // namespace xk83t_host
