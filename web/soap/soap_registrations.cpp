// GetRegistrations, GetRegistrationCount and CountRegistrations.
#include "web/soap/soap_registrations.h"

#include "core/xml/soap_envelope.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/soap_dispatch.h"

namespace {

str not_ok(const char* element)
{
    return soap_envelope(str::sprintf("<sns:%S><Ok>false</Ok></sns:%S>", str::make_arg(element),
                                      str::make_arg(element)));
}

}  // namespace

void soap_api_get_registrations(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const str extension = fields.value("extension");
    const str domain_name = fields.value("domain");
    if (extension.empty() || domain_name.empty()) {
        soap_log_invalid(inner);
        answer = not_ok("GetRegResponse");
        return;
    }
    const int domain = soap_named_domain(requester, domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain name (%s)", str::make_arg(domain_name)));
        answer = not_ok("GetRegResponse");
        return;
    }
    const int account = find_account(domain, extension);
    if (account == 0) {
        soap_log(5, str::sprintf("User (%s) not found", str::make_arg(extension)));
        answer = not_ok("GetRegResponse");
        return;
    }
    str rows;
    for (int row : registrations.select(registrations_col::fuser, str(account, 1))) {
        const str event = registrations.get(row, registrations_col::event);
        const int target = registrations.get(row, registrations_col::tuser).to_int();
        // Contact and user agent come from phones: escaped, so that a crafted
        // one cannot add elements to the answer.
        rows += str::sprintf("<Registration><Type>%m</Type>", str::make_arg(event.empty() ? str("REGISTER") : event));
        if (target != 0) rows += str::sprintf("<Target>%m</Target>", str::make_arg(account_name(target)));
        rows += str::sprintf("<Contact>%m</Contact><Device>%m</Device></Registration>",
                             str::make_arg(registrations.get(row, registrations_col::contact)),
                             str::make_arg(registrations.get(row, registrations_col::user_agent)));
    }
    answer = soap_envelope(str("<sns:GetRegResponse>") + rows + str("</sns:GetRegResponse>"));
}

void soap_api_get_registration_count(str& answer, session& requester, const str& inner)
{
    const str domain_name = csta_fields(inner).value("domain");
    if (domain_name.empty()) {
        soap_log_invalid(inner);
        answer = not_ok("GetRegCountResponse");
        return;
    }
    const int domain = soap_named_domain(requester, domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain name (%s)", str::make_arg(domain_name)));
        answer = not_ok("GetRegCountResponse");
        return;
    }
    const int count = registrations.count(registrations_col::domain, str(domain, 1), registrations_col::event, str());
    answer = soap_envelope(str::sprintf("<sns:GetRegCountResponse><RegistrationCount>%d</RegistrationCount>"
                                        "</sns:GetRegCountResponse>",
                                        str::make_arg(count)));
}

void soap_api_count_registrations(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const str user = fields.value("user");
    const str domain_name = fields.value("domain");
    int count = -1;
    if (domain_name.empty()) {
        count = registrations.count(registrations_col::event, str());
        // The phones of a domain hidden from the caller are not his to count.
        for (int domain : domains.select())
            if (soap_visible_domain(requester, domain) == 0)
                count -= registrations.count(registrations_col::domain, str(domain, 1), registrations_col::event, str());
    } else if (const int domain = soap_named_domain(requester, domain_name); domain != 0) {
        if (user.empty()) {
            count = registrations.count(registrations_col::domain, str(domain, 1), registrations_col::event, str());
        } else if (const int account = find_account(domain, user); account != 0) {
            count = registrations.count(registrations_col::fuser, str(account, 1), registrations_col::event, str());
        }
    }
    answer = str("<sns:CountRegistrationsResponse>");
    if (count >= 0) answer += str::sprintf("<Result>%d</Result>", str::make_arg(count));
    answer += str("</sns:CountRegistrationsResponse>");
}
