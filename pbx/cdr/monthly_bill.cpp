// The monthly bill of a domain; see monthly_bill.h.
#include "pbx/cdr/monthly_bill.h"

#include <optional>
#include <vector>

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "core/text/string_list.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/account_credit.h"
#include "pbx/cdr/accounting_invoices.h"
#include "pbx/cdr/billing_lines.h"
#include "pbx/cdr/record_text.h"
#include "runtime/clock/calendar.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

constexpr int64_t one = 1000000;
constexpr const char* bill_template = "email_billing.htm";

// The items in the order of the mail and the invoice: price, name and
// description columns of "billcfg", and the "billdata" column averaged
// (none for the fixed fee and the domain's parameters).
struct item_columns {
    billcfg_col price;
    billcfg_col name;
    billcfg_col description;
    std::optional<billdata_col> usage;
};
using c = billcfg_col;
using u = billdata_col;
const item_columns item_table[10] = {
    {c::pfixed, c::ifixed, c::dfixed, std::nullopt}, {c::pext, c::iext, c::dext, u::ext},
    {c::pextm, c::iextm, c::dextm, u::extm},         {c::pextr, c::iextr, c::dextr, u::extr},
    {c::pextc, c::iextc, c::dextc, u::extc},         {c::pacd, c::iacd, c::dacd, u::acd},
    {c::pconf, c::iconf, c::dconf, u::conf},         {c::pparm1, c::iparm1, c::dparm1, std::nullopt},
    {c::pparm2, c::iparm2, c::dparm2, std::nullopt}, {c::pparm3, c::iparm3, c::dparm3, std::nullopt},
};
enum { fixed_fee = 0, extensions_item = 1, extm_item = 2, extr_item = 3, extc_item = 4, first_parameter = 7 };

str first_word(const str& text)
{
    return text.word(0, str(" "));
}

int days_of_month(int year, int month)
{
    const int next_year = month == 12 ? year + 1 : year;
    const int next_month = month == 12 ? 1 : month + 1;
    return int(days_from_civil(next_year, next_month, 1) - days_from_civil(year, month, 1));
}

// The month's lines: rates summed, the CSV in order of start time (a later
// line of the same time before an earlier one).
void collect_lines(int domain, const str& month_key, domain_bill& bill) REQUIRES(ctrl_run_mutex)
{
    std::vector<std::pair<int64_t, str>> lines;
    for (int row : billcdr.select(billcdr_col::d, str(domain, 1))) {
        if (billcdr.get(row, billcdr_col::y) != month_key) continue;
        const str rate = billcdr.get(row, billcdr_col::t);
        const str price = billcdr.get(row, billcdr_col::r);
        auto [found, created] = bill.rates.try_emplace(rate);
        rate_info& info = found->second;
        if (created) info.price = price;
        info.periods += int(billcdr.get(row, billcdr_col::m).to_unsigned());
        info.cost += amount_millionths(billcdr.get(row, billcdr_col::c));
        if (info.price != price || price.empty()) info.price = str();
        const int64_t start = record_milliseconds(billcdr.get(row, billcdr_col::s));
        auto at = lines.begin();
        while (at != lines.end() && at->first < start) ++at;
        lines.insert(at, {start, billcdr.get(row, billcdr_col::l)});
    }
    // Lines are stored with their line end; one that lacks it gets one, and
    // none gets a second, which would read as an empty record.
    for (const auto& line : lines) {
        bill.csv += line.second;
        if (line.second.empty() || line.second[line.second.length() - 1] != '\n') bill.csv += "\n";
    }
}

// Units a rate includes ("Local/100", or "Local/100/2.50" with their value)
// are not charged.
void take_included_units(domain_bill& bill)
{
    for (auto& [rate, info] : bill.rates) {
        const str included = rate.word(1, str("/"));
        if (included.empty()) continue;
        info.periods -= included.to_int();
        const str value = rate.word(2, str("/"));
        info.cost -= value.empty() ? mul_amounts(amount_millionths(first_word(info.price)), amount_millionths(included))
                                   : amount_millionths(value);
    }
}

void fill_quantities(int domain, int usage_row, int config_row, int year, int month, domain_bill& bill)
    REQUIRES(ctrl_run_mutex)
{
    const int64_t samples = usage_row > 0 ? billdata.get(usage_row, billdata_col::read).to_int() : 0;
    for (int i = 0; i < 10; i++) {
        bill_item& item = bill.items[i];
        item.price = amount_millionths(billcfg.get(config_row, item_table[i].price));
        if (i == fixed_fee) {
            item.quantity = one;
        } else if (i >= first_parameter) {
            item.quantity =
                int64_t(domains.get(domain, domains.column_after(domains_col::parm1, i - first_parameter).value()).to_int()) *
                one;
        } else if (samples > 0) {
            item.quantity = int64_t(billdata.get(usage_row, item_table[i].usage.value()).to_int()) * one / samples;
        }
    }
    // The first month is billed from the day billing started.
    const str start = domains.get(domain, domains_col::billing_start);
    if (start.field(0, '-').to_int() == year && start.field(1, '-').to_int() == month) {
        const int days = days_of_month(year, month);
        int first_day = start.field(2, '-').to_int();
        if (first_day < 1) first_day = 1;
        if (first_day > days) first_day = days;
        for (int i = 1; i < 10; i++) bill.items[i].quantity = bill.items[i].quantity * (days - first_day + 1) / days;
    }
    // With the classes priced apart, an extension is counted once, in its
    // class.
    if (bill.items[extm_item].price != 0 || bill.items[extr_item].price != 0 || bill.items[extc_item].price != 0)
        bill.items[extensions_item].quantity += bill.items[extc_item].quantity - bill.items[extm_item].quantity -
                                                bill.items[extr_item].quantity;
}

str table_row(const str& name, const str& description, const str& price, const str& quantity, const str& amount)
{
    return str::sprintf("<tr><td>%m</td><td>%m</td><td style=\"text-align:right\">%m</td>"
                        "<td style=\"text-align:right\">%m</td><td style=\"text-align:right\">%m</td></tr>\n",
                        str::make_arg(name), str::make_arg(description), str::make_arg(price),
                        str::make_arg(quantity), str::make_arg(amount));
}

str invoice_line(const str& name, const str& description, const str& unit_cost, const str& quantity)
{
    return str::sprintf("      <line>\n"
                        "        <name>%m</name>\n"
                        "        <description>%m</description>\n"
                        "        <unit_cost>%m</unit_cost>\n"
                        "        <quantity>%m</quantity>\n"
                        "      </line>\n",
                        str::make_arg(name), str::make_arg(description), str::make_arg(unit_cost),
                        str::make_arg(quantity));
}

void mail_bill(const domain_bill& prepared, int config_row, const str& sender) REQUIRES(ctrl_run_mutex)
{
    domain_bill bill = prepared;
    int64_t total = 0;
    bill.variables[str("table")] = bill_table_rows(bill, total);
    bill.variables[str("total")] = millionths_text(total);
    str stamp;
    const str text = mail_lookup_hooks.get_web_file
                         ? mail_lookup_hooks.get_web_file(str(bill_template), stamp, 0, 0)
                         : str();
    email_headers headers;
    const str html = render_email_template(text, bill.variables, str(bill_template), headers);
    set_email_header(str("Subject"), get_html_title(html), headers, true);
    const str boundary = mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_content(body, str("text/html;charset=\"utf-8\""), base64_encode(utf8_to_char_refs(html), 18), true);
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_header(body, str("Content-Disposition"), str("attachment;filename=\"cdr.csv\""));
    mime_add_content(body, str("text/csv;name=\"cdr.csv\""), base64_encode(bill.csv, 18), true);
    mime_end_boundary(body, boundary);
    set_email_header(str("Content-Type"), str::sprintf("multipart/mixed;boundary=\"%s\"", str::make_arg(boundary)),
                     headers, true);
    for (const str& address : split_list(billcfg.get(config_row, billcfg_col::email), ';'))
        if (!address.empty()) send_email(0, sender, address, body, headers);
}

}  // namespace

int64_t mul_amounts(int64_t a, int64_t b)
{
    return int64_t(__int128(a) * b / one);
}

domain_bill prepare_domain_bill(int domain, int usage_row, int config_row, int year, int month)
{
    domain_bill bill;
    collect_lines(domain, str(year, 4) + str(month, 2), bill);
    take_included_units(bill);
    std::map<str, str>& variables = bill.variables;
    variables[str("lang")] = get_domain_web_language(domain);
    set_email_source(domain, variables);
    variables[str("month")] = str(month, 1);
    variables[str("year")] = str(year, 1);
    variables[str("currency")] = billcfg.get(config_row, billcfg_col::cur);
    variables[str("domain")] = domain_name(domain);
    variables[str("name")] = domains.get(domain, domains_col::display);
    fill_quantities(domain, usage_row, config_row, year, month, bill);
    for (int i = 0; i < 10; i++) {
        bill.items[i].name = replace_variables(billcfg.get(config_row, item_table[i].name), variables);
        bill.items[i].description =
            replace_variables(billcfg.get(config_row, item_table[i].description), variables);
    }
    bill.minutes_name = replace_variables(billcfg.get(config_row, billcfg_col::iminutes), variables);
    return bill;
}

str bill_table_rows(const domain_bill& bill, int64_t& total)
{
    str rows;
    total = 0;
    for (int i = 0; i < 10; i++) {
        const bill_item& item = bill.items[i];
        if (item.price == 0) continue;
        const int64_t amount = i == fixed_fee ? item.price : mul_amounts(item.price, item.quantity);
        rows += table_row(item.name, item.description, millionths_text(item.price),
                          i == fixed_fee ? str("1") : millionths_text(item.quantity), millionths_text(amount));
        total += amount;
    }
    for (const auto& [rate, info] : bill.rates) {
        if (info.cost == 0) continue;
        rows += table_row(bill.minutes_name, rate.word(0, str("/")), first_word(info.price), str(info.periods, 1),
                          millionths_text(info.cost));
        total += info.cost;
    }
    return rows;
}

str bill_invoice_lines(const domain_bill& bill, const str& currency)
{
    str lines = str::sprintf("    <currency_code>%s</currency_code>\n    <lines>\n", str::make_arg(currency));
    for (int i = 0; i < 10; i++) {
        const bill_item& item = bill.items[i];
        if (item.price == 0 || item.quantity == 0 || item.name.empty() || item.description.empty()) continue;
        lines += invoice_line(item.name, item.description, millionths_text(item.price),
                              i == fixed_fee ? str("1") : millionths_text(item.quantity));
    }
    for (const auto& [rate, info] : bill.rates) {
        if (info.cost == 0) continue;
        const str price = first_word(info.price);
        if (price.empty())
            lines += invoice_line(bill.minutes_name, rate.word(0, str("/")), millionths_text(info.cost), str("1"));
        else
            lines += invoice_line(bill.minutes_name, rate.word(0, str("/")), price, str(info.periods, 1));
    }
    return lines + "    </lines>\n";
}

void make_domain_bill(int domain, int job, int usage_row, int config_row, int year, int month, bool test)
{
    const domain_bill bill = prepare_domain_bill(domain, usage_row, config_row, year, month);
    const str sender = normalize_email_address(registry_value(setting::email_from));
    if (!sender.empty() && !billcfg.get(config_row, billcfg_col::email).empty()) mail_bill(bill, config_row, sender);
    // A test shows the bill and nothing more: the month's lines stay for
    // the real bill, and the credit and the customer's invoices are the
    // real bill's business.
    if (test) {
        billjob.set(job, billjob_col::status, str("tested"), true);
        return;
    }
    billcdr.remove_where(billcdr_col::d, str(domain, 1), billcdr_col::y, str(year, 4) + str(month, 2));

    const str monthly_credit = billcfg.get(config_row, billcfg_col::autocharge);
    if (!monthly_credit.empty()) {
        const str old_credit = domains.get(domain, domains_col::credit);
        domains.set(domain, domains_col::credit, monthly_credit, true);
        if (log_wanted_with_domain(log_category::GENERAL, 4, domain))
            log_add_with_domain(log_category::GENERAL, 4, domain,
                                str::sprintf("Changing credit for domain from %s to %s", str::make_arg(old_credit),
                                             str::make_arg(monthly_credit)));
    }

    billjob.set(job, billjob_col::invoice, bill_invoice_lines(bill, billcfg.get(config_row, billcfg_col::cur)), false);
    billjob.set(job, billjob_col::status, str("lookup"), true);
    send_accounting_request(job, client_list_request(domains.get(domain, domains_col::billing_email)));
}

void run_billing_job()
{
    const std::set<int> waiting = billjob.select(billjob_col::status, str("init"));
    if (waiting.empty()) return;
    const int job = *waiting.begin();
    billjob.set(job, billjob_col::status, str("start"), true);
    const int domain = billjob.get(job, billjob_col::domain).to_int();
    const int config_row = check_billing_config(domain);
    if (config_row == 0) return;
    const int year = billjob.get(job, billjob_col::year).to_int();
    const int month = billjob.get(job, billjob_col::month).to_int();
    const bool test = billjob.get(job, billjob_col::test) == "true";
    const int usage_row = billdata.find(billdata_col::domain, str(domain, 1), billdata_col::month, str(month, 1), billdata_col::year,
                                        str(year, 1));
    make_domain_bill(domain, job, usage_row, config_row, year, month, test);
}
