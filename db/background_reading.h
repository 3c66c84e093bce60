// Background reading of the large tables (call records, recordings, rates,
// outbound lists, address book): they are not read at start-up but in batches
// of 64 rows every 10 ms on the control timer thread once the main loop runs.
// Everything here runs with ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class table;
class timeout;

// Re-arms the next batch on the control timer queue.
extern timeout table_reading_timer;

constexpr int table_reading_batch = 64;
constexpr int table_reading_interval_ms = 10;

// Declares the large tables, queues the eight of them and reads the first
// batch. Called once by the main loop as it starts; called again, it starts
// over.
void read_large_tables() REQUIRES(ctrl_run_mutex);
// After a configuration restore: forgets what is queued and queues every
// large table again from its restored folder, so the restored rows come back
// and new rows take ids above them. Nothing before read_large_tables.
void restart_table_reading() REQUIRES(ctrl_run_mutex);
// Names the table (dropping its rows, reading its id counter) and queues the
// row files of its folder.
void queue_table_reading(table& target, const str& name) REQUIRES(ctrl_run_mutex);
// One batch; the timer callback.
void delayed_table_reading() REQUIRES(ctrl_run_mutex);
// The reading was started and has finished.
bool check_reading_tables() REQUIRES(ctrl_run_mutex);
