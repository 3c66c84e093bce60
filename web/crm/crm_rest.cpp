// The calls of a JSON REST CRM and the reading of their answers.
#include "web/crm/crm_rest.h"

#include "core/json/json.h"
#include "core/string/json_escape.h"
#include "core/text/encoding.h"
#include "crypto/md5.h"
#include "web/crm/crm.h"
#include "runtime/log/log.h"

namespace {

const str hidden("***");

const char* const call_record_with_id =
    "{\"session\":%j,\"module_name\":%j,\"name_value_list\":{\"name\":{\"name\":\"name\",\"value\":%j},"
    "\"description\":{\"name\":\"description\",\"value\":%j},\"direction\":{\"name\":\"direction\",\"value\":%j},"
    "\"duration_hours\":{\"name\":\"duration_hours\",\"value\":%j},\"duration_minutes\":{\"name\":"
    "\"duration_minutes\",\"value\":%j},\"id\":{\"name\":\"id\",\"value\":%j},\"assigned_user_id\":{\"name\":"
    "\"assigned_user_id\",\"value\":%j}}}";
const char* const new_call_record =
    "{\"session\":%j,\"module_name\":%j,\"name_value_list\":{\"name\":{\"name\":\"name\",\"value\":%j},"
    "\"description\":{\"name\":\"description\",\"value\":%j},\"direction\":{\"name\":\"direction\",\"value\":%j},"
    "\"duration_hours\":{\"name\":\"duration_hours\",\"value\":%j},\"duration_minutes\":{\"name\":"
    "\"duration_minutes\",\"value\":%j},\"assigned_user_id\":{\"name\":\"assigned_user_id\",\"value\":%j}}}";
const char* const contact_query =
    "{\"session\":%j,\"module_name\":%j,\"query\":\"contacts.phone_work='%s'\",\"order_by\":\"first_name\","
    "\"offset\":\"0\",\"select_fields\":[\"first_name\",\"last_name\",\"phone_work\",\"phone_home\","
    "\"phone_mobile\",\"phone_other\"]}";
const char* const relationship =
    "{\"session\":%j,\"module_name\":%j,\"module_id\":%j,\"link_field_name\":%j,\"related_ids\":[%j]}";

const str& string_member(const json& value, const char* name)
{
    return value.member_string(str(name));
}

}  // namespace

void crm_send_rest(crm& exchange, const str& method, const str& rest_data, const str& logged_rest_data,
                   webclient_callback handler)
{
    const char* const format = "%s?method=%s&input_type=json&response_type=json&rest_data=%s";
    const str url = str::sprintf(format, str::make_arg(exchange.crm_address), str::make_arg(method),
                                 str::make_arg(url_encode(rest_data)));
    if (log_enabled(log_category::WEBCLIENT, 5))
        crm_log(str::sprintf("CRM send: %s", str::make_arg(str::sprintf(format, str::make_arg(exchange.crm_address),
                                                                          str::make_arg(method),
                                                                          str::make_arg(logged_rest_data)))));
    const str key = crm_objects.store(exchange);
    str scheme;
    str host;
    str path;
    split_url(url, scheme, host, path);
    crm_web_sender(exchange.domain_id.to_int(), key, scheme, host, path, str("POST"), str(), str(), handler);
}

void crm_rest_login(crm& exchange)
{
    const char* const format = "{\"user_auth\":{\"user_name\":%j,\"password\":%j}}";
    crm_send_rest(exchange, str("login"),
                  str::sprintf(format, str::make_arg(exchange.crm_username), str::make_arg(md5_hex(exchange.crm_password))),
                  str::sprintf(format, str::make_arg(exchange.crm_username), str::make_arg(hidden)),
                  crm_login_response);
}

str crm_rest_session_of(const str& body)
{
    return string_member(json(body), "id");
}

void crm_rest_read_login(crm& exchange, const str& body)
{
    const json answer(body);
    exchange.session_id = string_member(answer, "id");
    exchange.crm_user_id =
        string_member(answer.member_object(str("name_value_list")).member_object(str("user_id")), "value");
    if (log_enabled(log_category::WEBCLIENT, 5))
        crm_log(str::sprintf("CRM: login response: sessionId=%s userId=%s",
                             str::make_arg(exchange.session_id.empty() ? str() : hidden),
                             str::make_arg(exchange.crm_user_id)));
    // A failed login is not told apart: the call record then goes out with
    // an empty session and the CRM refuses it.
    crm_add_call(exchange);
}

void crm_add_call(crm& exchange)
{
    const int duration = exchange.duration.to_int();
    const str hours(duration / 3600000, 1);
    const str minutes((duration / 60000) % 60, 1);
    const str calls("Calls");
    const auto record = [&](const str& session) {
        if (exchange.final && !exchange.call_record_id.empty() && duration > 0)
            return str::sprintf(call_record_with_id, str::make_arg(session), str::make_arg(calls),
                                str::make_arg(exchange.number), str::make_arg(exchange.description),
                                str::make_arg(exchange.direction), str::make_arg(hours), str::make_arg(minutes),
                                str::make_arg(exchange.call_record_id), str::make_arg(exchange.crm_user_id));
        return str::sprintf(new_call_record, str::make_arg(session), str::make_arg(calls),
                            str::make_arg(exchange.number), str::make_arg(exchange.description),
                            str::make_arg(exchange.direction), str::make_arg(hours), str::make_arg(minutes),
                            str::make_arg(exchange.crm_user_id));
    };
    const str rest_data = record(exchange.session_id);
    const str logged = record(hidden);
    if (!(exchange.final && !exchange.call_record_id.empty() && duration > 0)) exchange.call_record_id.clear();
    crm_send_rest(exchange, str("set_entry"), rest_data, logged, crm_call_response);
}

void crm_read_call(crm& exchange, const str& body)
{
    // The hosted service's task answer: only logged.
    if (exchange.crm_type == "sf") return;
    exchange.call_record_id = string_member(json(body), "id");
    crm_objects.store(exchange);
    if (!exchange.number.empty()) crm_find_contact(exchange);
}

void crm_rest_find_contact(crm& exchange)
{
    if (exchange.number.empty()) return;
    // The number goes inside the CRM's own query language: only the
    // characters a dialled number has may reach it.
    const str number = json_escape(crm_query_number(exchange.number));
    const str contacts("Contacts");
    crm_send_rest(exchange, str("get_entry_list"),
                  str::sprintf(contact_query, str::make_arg(exchange.session_id), str::make_arg(contacts),
                               str::make_arg(number)),
                  str::sprintf(contact_query, str::make_arg(hidden), str::make_arg(contacts), str::make_arg(number)),
                  crm_contacts_response);
}

void crm_rest_read_contacts(crm& exchange, const str& body)
{
    const json answer(body);
    const json& first = answer.member_array(str("entry_list")).get_array()[0];
    const str work_phone =
        string_member(first.member_object(str("name_value_list")).member_object(str("phone_work")), "value");
    if (exchange.number.empty() || work_phone != exchange.number) {
        exchange.contact_id.clear();
        crm_objects.store(exchange);
        return;
    }
    exchange.contact_id = string_member(first, "id");
    crm_objects.store(exchange);
    crm_relate_contact(exchange, str("Contacts"));
}

void crm_relate_contact(crm& exchange, const str& module)
{
    if (exchange.contact_id.empty()) return;
    const str link("calls");
    crm_send_rest(exchange, str("set_relationship"),
                  str::sprintf(relationship, str::make_arg(exchange.session_id), str::make_arg(module),
                               str::make_arg(exchange.contact_id), str::make_arg(link),
                               str::make_arg(exchange.call_record_id)),
                  str::sprintf(relationship, str::make_arg(hidden), str::make_arg(module),
                               str::make_arg(exchange.contact_id), str::make_arg(link),
                               str::make_arg(exchange.call_record_id)),
                  crm_relationship_response);
}
