// The conference list by e-mail; see conference_status_mail.h.
#include "pbx/conference/conference_status_mail.h"

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/text_utils.h"
#include "db/call_object_row.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "sip/message/from_to_spec.h"

namespace {

str two(int value)
{
    return str(value, 2);
}

}  // namespace

str conference_participant_rows(const conference& view, const str& zone)
{
    str rows;
    if (view.key.empty()) return rows;
    // A set walks the call objects in ascending order of id.
    for (int call : cobjs_select(cobj_column::iu, str(view.room, 1), cobj_column::i4, view.key)) {
        const call_object_at row(call);
        const str entered = row.i5();
        // A caller still in the menu has not entered: nobody to list yet.
        if (entered.empty() || row.dialog_state() != "conference") continue;
        const int64_t seconds = static_cast<int64_t>(atimestamp(entered).get_time());
        const time_date_struct local = get_localtime3(seconds, zone);
        const str when = str::sprintf("%s/%s/%s %s:%s:%s", str::make_arg(str(local.year, 4)),
                                      str::make_arg(two(local.month)), str::make_arg(two(local.day)),
                                      str::make_arg(two(local.hour)), str::make_arg(two(local.minute)),
                                      str::make_arg(two(local.second)));
        const str user = from_to_spec(row.from()).addr_spec().get_user();
        rows += str::sprintf("<tr><td>%s</td><td>%s</td>\r\n", str::make_arg(html_escape(when)),
                             str::make_arg(html_escape(user)));
    }
    return rows;
}

bool conference_status_email(const conference& view, int extension)
{
    if (get_extension_value(extension, extensions_col::email_address).empty()) return false;
    email_variables variables;
    variables[str("conference")] = account_name(view.room);
    variables[str("participants")] = conference_participant_rows(view, get_user_timezone(extension));
    variables[str("user")] = str(extension, 1);
    variables[str("lang")] = get_user_web_language(extension);
    const int domain = account_domain(extension);
    set_email_source(domain, variables);
    variables[str("narrow")] = str("true");
    const str name("email_confstat.htm");
    str stamp;
    const str text = mail_lookup_hooks.get_web_file ? mail_lookup_hooks.get_web_file(name, stamp, domain, extension)
                                                    : str();
    email_headers headers;
    const str html = render_email_template(text, variables, name, headers);
    const str body = base64_encode(utf8_to_char_refs(html), 18);
    set_email_header(str("Content-Type"), str("text/html;charset=\"utf-8\""), headers, true);
    set_email_header(str("Content-Transfer-Encoding"), str("base64"), headers, true);
    set_email_header(str("Subject"), get_html_title(html), headers, false);
    return static_cast<bool>(send_user_email(extension, body, headers));
}
