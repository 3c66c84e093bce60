// The two call tables of the administration pages: the calls in progress
// (call objects) and the call history of the trunk call records. Both give
// only the "<tr>" lines, for the page to place inside its table; with
// domain_only they cover the request's domain, else the whole system (the
// domain still chooses how parties read). Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/column_rules.h"
#include "runtime/sync/half_mutexes.h"

// Oldest call object first, each row with a delete control that posts
// "delete_call" with the session's token to page. The system-wide list
// leaves out the calls of domains hidden from the reader.
str active_call_rows_html(bool domain_only, const str& page, int domain, const str& token, writer_role reader)
    REQUIRES(ctrl_run_mutex);
// The newest list_size records, newest first; the system-wide rows add the
// domain column and leave out the records of domains hidden from the reader.
str call_log_rows_html(bool domain_only, int domain, int list_size, writer_role reader) REQUIRES(ctrl_run_mutex);
// The history's length from the setting cdr_list_size: 30 unless it holds a
// number.
int call_log_list_size();

// What the domain's call records page lists: records whose parties, local
// account or dialled number hold the text (any case), of the direction
// ("in", "out" or empty for both), started in the month ("YYYY-MM" in the
// domain's time zone, empty for any).
struct call_record_filter {
    str text;
    str direction;
    str month;
};
// The domain's trunk call records that pass the filter, newest first, at
// most list_size of them, each a row of start, from, to, duration, trunk,
// direction ("in" or "out") and the cost charged (empty when the call was
// not charged). Every stored text is HTML-escaped. The
// walk reads at most max_examined records, so that a filter that matches
// little still answers at once.
str call_record_rows_html(int domain, const call_record_filter& filter, int list_size) REQUIRES(ctrl_run_mutex);
// The domain's charged calls (the billing lines the rates wrote) of the
// month ("YYYY-MM", empty for every month), newest first, each a row of
// date, time, caller, called number, rate, price and cost; total is set to
// the sum of their costs. Every stored text is HTML-escaped.
str billing_rows_html(int domain, const str& month, str& total) REQUIRES(ctrl_run_mutex);
