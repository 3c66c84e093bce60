// The accounting service's requests and answers; see accounting_invoices.h.
#include "pbx/cdr/accounting_invoices.h"

#include "clients/http_client.h"
#include "core/text/encoding.h"
#include "core/text/random.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/cdr/billing_lines.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

constexpr const char* xml_declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

void bill_log(int level, const str& text, const str& attached = str())
{
    if (log_enabled(log_category::BILL, level)) log_add_message(log_category::BILL, level, 0, text, attached);
}

str two_digits(int value)
{
    return str(value, 2);
}

// The root must be the service's "response"; its child's text as a number.
int response_value(const str& answer, const char* child)
{
    if (answer.empty()) return 0;
    const xml_tree root(answer, true);
    if (root.get_name() != "response") return 0;
    str value;
    root.get_child_value(str(child), value);
    return value.trim(str(" \t\r\n")).to_int();
}

void set_status(int job, const char* status) REQUIRES(ctrl_run_mutex)
{
    billjob.set(job, billjob_col::status, str(status), true);
}

// The client is known: the invoice request goes next.
void request_invoice(int job, int client_id) REQUIRES(ctrl_run_mutex)
{
    const str body = invoice_create_request(billjob.get(job, billjob_col::domain).to_int(), job,
                                            billjob.get(job, billjob_col::invoice), client_id);
    billjob.set(job, billjob_col::clientid, str(client_id, 1), false);
    set_status(job, "invoice");
    send_accounting_request(job, body);
}

}  // namespace

void send_accounting_request(int job, const str& body)
{
    str scheme;
    str address;
    str path;
    split_url(registry_value(setting::fresh_url), scheme, address, path);
    // The token goes only into the header, which the HTTP client's log
    // writes as "***".
    const str authorization = str::sprintf(
        "Authorization: Basic %s\r\n",
        str::make_arg(base64_encode(registry_value(setting::fresh_token) + ":X", 2147483647)));
    bill_log(7, str("Sending to Freshbooks"), body);
    send_web_request(0, str(job, 1), scheme, address, path, str("POST"), body, authorization, accounting_answer);
}

str client_list_request(const str& email)
{
    return str(xml_declaration) + str::sprintf("<request method=\"client.list\">\n<email>%m</email>\n</request>\n",
                                               str::make_arg(email));
}

str client_create_request(const str& email, const str& first_name, const str& last_name, const str& organization)
{
    return str(xml_declaration) +
           str::sprintf("<request method=\"client.create\">\n"
                        "  <client>\n"
                        "    <first_name>%m</first_name>\n"
                        "    <last_name>%m</last_name>\n"
                        "    <organization>%m</organization>\n"
                        "    <email>%m</email>\n"
                        "  </client>\n"
                        "</request>\n",
                        str::make_arg(first_name), str::make_arg(last_name), str::make_arg(organization),
                        str::make_arg(email));
}

str invoice_create_request(int domain, int job, const str& lines, int client_id)
{
    const time_date_struct today =
        get_localtime3(int64_t(billing_clock().get_time()), get_domain_timezone(domain));
    str customer = domains.get(domain, domains_col::billing_number);
    if (customer.empty()) customer = str(client_id, 1);
    const str number = make_invoice_number(today, customer, billjob.get(job, billjob_col::year).to_int(),
                                           billjob.get(job, billjob_col::month).to_int());
    const int discount = domains.get(domain, domains_col::billing_discount).to_int();
    str body = str(xml_declaration) +
               str::sprintf("<request method=\"invoice.create\">\n"
                            "  <invoice>\n"
                            "    <client_id>%d</client_id>\n"
                            "    <number>%m</number>\n"
                            "    <date>%m</date>\n",
                            str::make_arg(client_id), str::make_arg(number),
                            str::make_arg(str(today.year, 4) + "-" + two_digits(today.month) + "-01"));
    if (discount >= 1 && discount <= 100)
        body += str::sprintf("    <discount>%d</discount>\n", str::make_arg(discount));
    return body + lines + "  </invoice>\n</request>\n";
}

str make_invoice_number(const time_date_struct& today, const str& customer, int year, int month)
{
    const str pattern = registry_value(setting::fresh_invoice_number);
    const str random_digits = str(int(random_range(0, 1000000)), 6);
    const str this_year_2 = two_digits(today.year % 100);
    const str this_year_4 = str(today.year, 4);
    const str this_month = two_digits(today.month);
    const str this_day = two_digits(today.day);
    const str billed_year_2 = two_digits(year % 100);
    const str billed_year_4 = str(year, 4);
    const str billed_month = two_digits(month);
    str number;
    char previous = ' ';
    int position = 0;
    for (int i = 0; i < pattern.length(); i++) {
        const char c = pattern[i];
        position = c == previous ? position + 1 : 0;
        previous = c;
        const str* source = nullptr;
        switch (c) {
        case 'Y': source = &this_year_2; break;
        case 'J': source = &this_year_4; break;
        case 'M': source = &this_month; break;
        case 'd': source = &this_day; break;
        case 'y': source = &billed_year_2; break;
        case 'j': source = &billed_year_4; break;
        case 'm': source = &billed_month; break;
        case 'r': source = &random_digits; break;
        case 'c': source = &customer; break;
        default: number += c; continue;
        }
        if (position < source->length()) number += (*source)[position];
    }
    return number.trim(str(" \t\r\n"));
}

int parse_client_list(const str& answer)
{
    if (answer.empty()) return 0;
    const xml_tree root(answer, true);
    if (root.get_name() != "response") return 0;
    int id = 0;
    str rest = root.get_body();
    xml_tree clients(false);
    while (xml_next_child(rest, clients)) {
        if (clients.get_name() != "clients") continue;
        str inner = clients.get_body();
        xml_tree client(false);
        while (xml_next_child(inner, client)) {
            if (client.get_name() != "client") continue;
            str value;
            client.get_child_value(str("client_id"), value);
            if (!value.empty()) id = value.trim(str(" \t\r\n")).to_int();
        }
    }
    return id;
}

int parse_client_id(const str& answer)
{
    return response_value(answer, "client_id");
}

int parse_invoice_id(const str& answer)
{
    return response_value(answer, "invoice_id");
}

void accounting_answer(const str& context, const str&, const str&, int status, const str& body,
                       const http_headers&)
{
    const int job = context.to_int();
    if (job <= 0 || !billjob.exists(job)) return;
    const str email = domains.get(billjob.get(job, billjob_col::domain).to_int(), domains_col::billing_email);
    if (status >= 300) {
        set_status(job, "failed");
        bill_log(3, str::sprintf("Freshbooks returned %d client %s", str::make_arg(status), str::make_arg(email)),
                 body);
        return;
    }
    if (status < 200) return;
    const str step = billjob.get(job, billjob_col::status);
    const int domain = billjob.get(job, billjob_col::domain).to_int();
    if (step == "lookup") {
        bill_log(7, str("Received from Freshbooks"), body);
        const int client_id = parse_client_list(body);
        if (client_id >= 1) {
            request_invoice(job, client_id);
            return;
        }
        set_status(job, "create");
        send_accounting_request(job, client_create_request(email, domains.get(domain, domains_col::billing_firstname),
                                                          domains.get(domain, domains_col::billing_lastname),
                                                          domains.get(domain, domains_col::billing_organization)));
    } else if (step == "create") {
        const int client_id = parse_client_id(body);
        if (client_id < 1) {
            set_status(job, "failed");
            bill_log(3, str::sprintf("Could not create freshbooks client %s", str::make_arg(email)), body);
            return;
        }
        bill_log(7, str("Received from Freshbooks"), body);
        request_invoice(job, client_id);
    } else if (step == "invoice") {
        const int invoice_id = parse_invoice_id(body);
        if (invoice_id < 1) {
            set_status(job, "failed");
            bill_log(3, str::sprintf("Freshbooks created no invoice for %s", str::make_arg(email)), body);
            return;
        }
        billjob.remove(job);
        bill_log(7, str("Received from Freshbooks"), body);
        bill_log(3, str::sprintf("Created invoice %d for %s", str::make_arg(invoice_id), str::make_arg(email)));
    }
}
