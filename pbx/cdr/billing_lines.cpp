// Billing lines, usage samples, test bills and the billing configuration
// of a domain, as rows of "billcdr", "billdata", "billjob" and "billcfg".
#include "pbx/cdr/billing_lines.h"

#include <cstdint>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/cdr/record_text.h"
#include "runtime/clock/calendar.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

atimestamp (*billing_clock)() = atimestamp::now;

namespace {

// The user part as one field of the line: user parts are percent-decoded,
// and a caller's ";" or line break would add fields or lines to the bill.
str user_part(const str& name_addr)
{
    const from_to_spec address(name_addr);
    const str user = without_control_bytes(address.addr_spec().get_user());
    str field;
    for (int i = 0; i < user.length(); i++)
        if (user[i] != ';') field += user[i];
    return field;
}

void billing_notice(int domain, const char* format) REQUIRES(ctrl_run_mutex)
{
    if (!log_wanted_with_domain(log_category::GENERAL, 2, domain)) return;
    log_add_with_domain(log_category::GENERAL, 2, domain, str::sprintf(format, str::make_arg(domain_name(domain))));
}

// Adds n to a count column kept as decimal text.
void add_to(int row, billdata_col column, int n) REQUIRES(ctrl_run_mutex)
{
    billdata.set(row, column, str(billdata.get(row, column).to_int() + n, 1), false);
}

}  // namespace

void write_billing_line(int domain, const str& start, const str& from, const str& to, const str& cost,
                        const str& price, const str& rate, int units)
{
    if (rate.empty()) return;
    const time_date_struct local =
        get_localtime3(int64_t(atimestamp(start).get_time()), get_domain_timezone(domain));
    const str date = str::sprintf("%s-%s-%s", str::make_arg(str(local.year, 4)), str::make_arg(str(local.month, 2)),
                                  str::make_arg(str(local.day, 2)));
    const str time = str::sprintf("%s:%s:%s", str::make_arg(str(local.hour, 2)), str::make_arg(str(local.minute, 2)),
                                  str::make_arg(str(local.second, 2)));
    const str line = str::sprintf("%s;%s;%s;%s;%s;%s\n", str::make_arg(date), str::make_arg(time),
                                  str::make_arg(user_part(from)), str::make_arg(user_part(to)), str::make_arg(price),
                                  str::make_arg(cost));
    const int row = billcdr.add(false);
    if (row == 0) return;
    billcdr.set(row, billcdr_col::d, str(domain, 1), false);
    billcdr.set(row, billcdr_col::s, start, false);
    billcdr.set(row, billcdr_col::y, str(local.year, 4) + str(local.month, 2), false);
    billcdr.set(row, billcdr_col::m, str(units, 1), false);
    billcdr.set(row, billcdr_col::c, cost, false);
    billcdr.set(row, billcdr_col::r, price, false);
    billcdr.set(row, billcdr_col::t, rate, false);
    billcdr.set(row, billcdr_col::l, line, false);
    // A failure is logged and the record kept for the retry timer; the call
    // goes on.
    static_cast<void>(billcdr.write_row(row, true));
}

int check_billing_config(int domain)
{
    if (domains.get(domain, domains_col::billing_email).empty()) {
        billing_notice(domain, "No billing email available for domain %s");
        return 0;
    }
    int row = billcfg.find(billcfg_col::domain, str(domain, 1));
    if (row == 0) row = billcfg.find(billcfg_col::domain, str());
    if (row == 0) billing_notice(domain, "No billing information available for domain %s");
    return row;
}

void count_domain_usage(int domain, int month, int day, int year, int ext, int extr, int extm, int extc, int acd,
                        int conf)
{
    if (check_billing_config(domain) == 0) return;
    const str id(domain, 1);
    if (domains.get(domain, domains_col::billing_start).empty())
        domains.set(domain, domains_col::billing_start,
                    str(year, 4) + str("-") + str(month, 2) + str("-") + str(day, 2), true);

    int row = billdata.find(billdata_col::domain, id, billdata_col::month, str(month, 1), billdata_col::year, str(year, 1));
    if (row == 0) {
        // The first sample of a month queues the bill of the month before,
        // when that month was sampled at all.
        const int previous_month = month == 1 ? 12 : month - 1;
        const int previous_year = month == 1 ? year - 1 : year;
        if (billdata.find(billdata_col::domain, id, billdata_col::month, str(previous_month, 1), billdata_col::year,
                          str(previous_year, 1)) != 0) {
            const int job = billjob.add(false);
            if (job != 0) {
                billjob.set(job, billjob_col::domain, id, false);
                billjob.set(job, billjob_col::year, str(previous_year, 1), false);
                billjob.set(job, billjob_col::month, str(previous_month, 1), false);
                billjob.set(job, billjob_col::status, str("init"), true);
            }
        }
        row = billdata.add(false);
        if (row == 0) return;
    }
    if (billdata.get(row, billdata_col::year) == str(year, 1) && billdata.get(row, billdata_col::month) == str(month, 1) &&
        billdata.get(row, billdata_col::day) == str(day, 1))
        return;
    billdata.set(row, billdata_col::domain, id, false);
    billdata.set(row, billdata_col::month, str(month, 1), false);
    billdata.set(row, billdata_col::year, str(year, 1), false);
    billdata.set(row, billdata_col::day, str(day, 1), false);
    add_to(row, billdata_col::read, 1);
    add_to(row, billdata_col::ext, ext);
    add_to(row, billdata_col::extm, extm);
    add_to(row, billdata_col::extr, extr);
    add_to(row, billdata_col::extc, extc);
    add_to(row, billdata_col::acd, acd);
    add_to(row, billdata_col::conf, conf);
    // A failure is logged and the record kept for the retry timer; the call
    // goes on.
    static_cast<void>(billdata.write_row(row, true));
}

void queue_billing_test(int domain)
{
    const time_date_struct local =
        get_localtime3(int64_t(billing_clock().get_time()), get_domain_timezone(domain));
    const str id(domain, 1);
    const str year(local.year, 1);
    const str month(local.month, 1);
    int job = billjob.find(billjob_col::domain, id, billjob_col::year, year, billjob_col::month, month);
    if (job == 0) {
        job = billjob.add(false);
        if (job == 0) return;
        billjob.set(job, billjob_col::domain, id, false);
        billjob.set(job, billjob_col::year, year, false);
        billjob.set(job, billjob_col::month, month, false);
        billjob.set(job, billjob_col::test, str("true"), false);
    }
    billjob.set(job, billjob_col::status, str("init"), true);
}

domain_usage count_domain_accounts(int domain)
{
    domain_usage usage;
    const str id(domain, 1);
    for (int account : users.select(users_col::domain, id)) {
        const str type = users.get(account, users_col::type);
        if (type == "acds") {
            usage.acd++;
        } else if (type == "conferences") {
            usage.conf++;
        } else if (type == "extensions") {
            usage.ext++;
            const str use = extensions.get(users.get(account, users_col::id).to_int(), extensions_col::euse);
            if (use == "mailbox") usage.extm++;
            else if (use == "class" || use == "noreg") usage.extc++;
        }
    }
    return usage;
}

void take_usage_samples(const atimestamp& now)
{
    // The calendar date in GMT, whatever the zones say.
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civil_from_days(int64_t(now.get_time()) / 86400, year, month, day);
    for (int domain = domains.first(); domain != 0; domain = domains.next(domain)) {
        const domain_usage usage = count_domain_accounts(domain);
        count_domain_usage(domain, month, day, int(year), usage.ext, usage.extr, usage.extm, usage.extc,
                           usage.acd, usage.conf);
    }
}

void take_daily_usage_samples(const atimestamp& now)
{
    // Later passes of the day would count again only to change nothing, and
    // repeat each unbillable domain's log line.
    static int64_t sampled_day = -1;
    const int64_t day = int64_t(now.get_time()) / 86400;
    if (day == sampled_day) return;
    sampled_day = day;
    take_usage_samples(now);
}
