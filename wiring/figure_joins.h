// The figures the reports read from both halves: the statistics, the daily
// health mail, the SNMP agent, the status pages and the memory report.
// Parts of install_halves; once, on the main thread.
#pragma once

// The statistics', the health mail's, the SNMP agent's and the status
// pages' figures.
void join_figures();
// The memory report's counts of the tables above the server.
void join_memory_report();
