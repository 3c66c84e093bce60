// SetUserInformation and GetUserInformation over instant messages. Element
// names are compared by local name ignoring case, as phones write them in
// either case.
#include "pbx/calls/user_information.h"

#include "core/string/file_helpers.h"
#include "core/string/xml_escape.h"
#include "core/text/encoding.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/instant_messages.h"
#include "runtime/log/log.h"

namespace {

// A picture this large is kept but not sent back: an instant message to a
// phone must stay small.
constexpr int max_sent_picture_bytes = 16384;

const char* const service_namespace = "urn:vantrel:user-information";

bool named(const xml_tree& element, const char* name)
{
    return xml_local_name(element.get_name()).equals_nocase(name);
}

str answer_line(const char* format, const str& value)
{
    return str::sprintf(format, str::make_arg(value)) + "\r\n";
}

}  // namespace

str soap_picture_file(int account)
{
    return str::sprintf("recordings/extensions%d.jpg", str::make_arg(account));
}

void im_soap_request(int registration, const str& from, const str& to, const str& body)
{
    const int account = registrations.get(registration, registrations_col::fuser).to_int();
    if (!is_extension(account)) {
        const str text = str::sprintf("Received SOAP MESSAGE without valid extension from %s to %s",
                                      str::make_arg(from), str::make_arg(to));
        log_add_with_domain(log_category::SOAP, 5, account == 0 ? 0 : account_domain(account), text);
        return;
    }
    const xml_tree envelope(body, true);
    if (!xml_local_name(envelope.get_name()).equals_nocase("Envelope")) return;
    str children = envelope.get_body();
    xml_tree child(false);
    while (xml_next_child(children, child)) {
        if (!named(child, "Body")) continue;
        str operations = child.get_body();
        xml_tree operation(false);
        while (xml_next_child(operations, operation)) {
            if (log_enabled(log_category::SOAP, 7))
                log_add_message(log_category::SOAP, 7, 0,
                                str::sprintf("Recv IM SOAP %s", str::make_arg(xml_local_name(operation.get_name()))),
                                empty_str);
            if (named(operation, "SetUserInformation"))
                set_user_information(account, operation.get_body());
            else if (named(operation, "GetUserInformation"))
                get_user_information(registration, account, operation.get_body());
        }
    }
}

void set_user_information(int account, const str& inner_text)
{
    if (!is_extension(account)) return;
    const int extension = extension_id(account);
    str children = inner_text;
    xml_tree child(false);
    while (xml_next_child(children, child)) {
        if (named(child, "picture")) {
            const str picture = base64_decode(child.get_value());
            const str file = soap_picture_file(account);
            // The picture the pages stored may be of another kind (".png",
            // ".gif"): it is replaced too, not left on disk unnamed.
            const str earlier = account_picture_file(account);
            if (!earlier.empty() && earlier != file) remove_file(earlier);
            str address;
            if (picture.empty()) {
                remove_file(file);
            } else if (write_whole_file(picture, file)) {
                // Only a picture on disk gets an address: a failed write
                // leaves none pointing at a file that is not there.
                address = str::sprintf("http://{x-pre-http}/images/extensions%d.jpg", str::make_arg(account));
            }
            extensions.set(extension, extensions_col::picture, address, true);
        } else if (named(child, "tagline")) {
            set_extension_value(account, extensions_col::tagline, child.get_value());
        }
    }
}

void get_user_information(int registration, int account, const str& inner_text)
{
    if (!is_extension(account)) return;
    str requested;
    str children = inner_text;
    xml_tree child(false);
    while (xml_next_child(children, child))
        if (named(child, "user")) requested = child.get_value();

    const int domain = account_domain(account);
    int user = account;
    if (!requested.empty()) {
        const int found = find_account(domain, requested);
        if (found != 0) user = found;
    }
    str title, tagline, picture;
    if (is_extension(user)) {
        const int extension = extension_id(user);
        title = extensions.get(extension, extensions_col::position);
        tagline = extensions.get(extension, extensions_col::tagline);
        // The column names the file in whatever form it was stored: a
        // phone's ".jpg" or a page's ".png" or ".gif".
        const str file = account_picture_file(user);
        if (!file.empty()) picture = read_whole_file(file, true);
    }
    str answer("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">\r\n"
               "<soap:Body>\r\n");
    answer += str::sprintf("<m:GetUserInformation xmlns:m=\"%s\">\r\n", str::make_arg(service_namespace));
    answer += answer_line("<m:RequestedUser>%m</m:RequestedUser>", requested);
    answer += answer_line("<m:User>%m</m:User>", account_name(user));
    answer += answer_line("<m:Domain>%m</m:Domain>", domains.get(domain, domains_col::display));
    answer += answer_line("<m:Name>%m</m:Name>", account_display_name(user));
    answer += answer_line("<m:Title>%m</m:Title>", title);
    answer += answer_line("<m:Tagline>%m</m:Tagline>", tagline);
    if (picture.length() < max_sent_picture_bytes)
        answer += answer_line("<m:Picture encoding=\"base64\">%s</m:Picture>", base64_encode(picture, 18));
    answer += "</m:GetUserInformation>\r\n</soap:Body>\r\n</soap:Envelope>\r\n";
    send_instant_message(account, account, registration, answer, str("application/soap+xml"), requested, 0);
}
