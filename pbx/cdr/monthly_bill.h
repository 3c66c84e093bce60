// The monthly bill of a domain: once a minute the statistics job takes the
// oldest waiting "billjob" row and bills its domain for its month from the
// month's billing lines ("billcdr"), the daily usage samples ("billdata")
// and the prices of the domain's "billcfg" row. A bill mails the rendered
// template "email_billing.htm" with the month's lines as cdr.csv, sets the
// domain's credit to its monthly amount, and hands the same items as
// invoice lines to the accounting service. A test bill only mails: its
// lines stay for the real bill, neither the credit nor an invoice changes,
// and its job is left "tested" (asking for another test sets it back to
// "init"). Money is worked in 64-bit millionths of the currency unit.
// ctrl_run_mutex held.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// a times b in millionths, the remainder dropped: a price times a quantity.
int64_t mul_amounts(int64_t a, int64_t b);

// The call charges of one rate within a bill.
struct rate_info {
    int periods = 0;   // charge units
    int64_t cost = 0;  // millionths
    // The price text all of the rate's lines share; empty when they differ.
    str price;
};

// One billed item: texts from the configuration, price and quantity in
// millionths.
struct bill_item {
    str name;
    str description;
    int64_t price = 0;
    int64_t quantity = 0;
};

// Everything a bill shows, before it is mailed and invoiced.
struct domain_bill {
    std::map<str, str> variables;
    // The fixed fee, the six account classes, the three parameters.
    bill_item items[10];
    std::map<str, rate_info> rates;
    str minutes_name;
    // The month's billing lines by start time, one per line.
    str csv;
};

// The bill of the domain's month; usage_row is its "billdata" row of the
// month, 0 when there is none.
domain_bill prepare_domain_bill(int domain, int usage_row, int config_row, int year, int month)
    REQUIRES(ctrl_run_mutex);
// The HTML rows of the e-mail and the total they add up to.
str bill_table_rows(const domain_bill& bill, int64_t& total);
// The invoice lines handed to the accounting service.
str bill_invoice_lines(const domain_bill& bill, const str& currency);

void make_domain_bill(int domain, int job, int usage_row, int config_row, int year, int month, bool test)
    REQUIRES(ctrl_run_mutex);
// Takes the oldest "init" job, if any, and makes its bill.
void run_billing_job() REQUIRES(ctrl_run_mutex);
