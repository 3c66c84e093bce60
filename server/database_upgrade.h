// Bringing the stored configuration into the form the running system
// expects, at every configuration load: defaults of columns that must not be
// empty, values older releases kept elsewhere or in another form, rows that
// point at rows that are gone, the database version in setting version, and the
// key templates every domain lacks. The account logic it needs comes through
// account_upkeep_hooks. Runs on the thread that loads the configuration.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// "2.0.4" gives 204, "5.4.0a" 540, an empty text 0: three "."-separated
// decimal fields as 100 a + 10 b + c.
int database_version_number(const str& version);

void upgrade_database() REQUIRES(ctrl_run_mutex);
// The trunk's nine header templates back to their defaults, written once.
void default_trunk_headers(int trunk) REQUIRES(ctrl_run_mutex);
// The music-on-hold source "moh.wav" when "mohs" has no row at all.
void default_moh() REQUIRES(ctrl_run_mutex);
// Column "number" of every address book row set to the searchable form of
// its "display_number".
void update_display_numbers() REQUIRES(ctrl_run_mutex);
