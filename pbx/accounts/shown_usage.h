// The usage figures another system administrator is shown: the whole
// system's calls and registrations counted without the domains the super
// administrator hid, recorded where the whole system's are (a new leg, a
// changed registration), so that their peaks are as exact.
#pragma once
#include "runtime/sync/half_mutexes.h"

class atimestamp;
class domain_reader;

void record_shown_calls(const atimestamp& when) REQUIRES(ctrl_run_mutex);
void record_shown_registrations(const atimestamp& when) REQUIRES(ctrl_run_mutex);

// The peaks of the last day the reader is shown: the whole system's for one
// who reaches every domain, else those outside the hidden domains.
int calls_peak_shown_to(const domain_reader& reader) REQUIRES(ctrl_run_mutex);
int registrations_peak_shown_to(const domain_reader& reader) REQUIRES(ctrl_run_mutex);
