// The hand-over of the trunks table to the engine: every trunk row becomes
// one SetupTrunk at start and after every notified write of its row; a row
// that is gone, or has no name, becomes a DeleteTrunk. The engine knows a
// trunk by its row id in decimal. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct trunk_setup_command;
using trunk_setup = trunk_setup_command;

// Once at start, after the threads and before the main loop: clears every
// row's registration status, hands every row over, then installs the
// trunks table's change callback. Takes ctrl_run_mutex itself.
void init_trunks() EXCLUDES(ctrl_run_mutex);
// The trunks table's change callback; the table name is not looked at.
void on_trunk_changed(const str& table_name, int id) REQUIRES(ctrl_run_mutex);
// Posts the SetupTrunk of one row.
void setup_trunk(int id) REQUIRES(ctrl_run_mutex);
// The values of that SetupTrunk: the row, its domain's names, "+" numbers,
// country and area code.
trunk_setup trunk_setup_values(int id) REQUIRES(ctrl_run_mutex);
