// The dialog-info body, assembled from fixed fragments.
#include "pbx/presence/dialog_info.h"

#include "core/string/xml_escape.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "sip/message/from_to_spec.h"

namespace {

// An attribute value in double quotes. Escaped always: the ids come from
// Call-IDs and leg numbers, and a Call-ID may hold any of & < > ' ".
str quoted(const str& value)
{
    return str("\"") + xml_escape(value) + "\"";
}

// The account that answers a ringing call from the watcher's side: the
// second account when the call has one, else the served account.
str early_local_uri(int cobj) REQUIRES(ctrl_run_mutex)
{
    const int second = cobjs.get(cobj, cobjs_col::ia).to_int();
    return account_sip_uri(second != 0 ? second : cobjs.get(cobj, cobjs_col::iu).to_int(), 0);
}

str early_element(const blf_state& entry) REQUIRES(ctrl_run_mutex)
{
    const str call_id = quoted(entry.call_id);
    const str local = early_local_uri(entry.cobj);
    return str::sprintf(
        "<dialog id=%s call-id=%s direction=\"recipient\"><state>early</state>"
        "<remote><identity display=\"%m\">%m</identity><target uri=\"%m\"/></remote>"
        "<local><identity display=\"%m\">%m</identity><target uri=\"%m\"/></local></dialog>\r\n",
        str::make_arg(call_id), str::make_arg(call_id), str::make_arg(entry.from_display), str::make_arg(entry.from),
        str::make_arg(entry.from), str::make_arg(entry.to_display), str::make_arg(local), str::make_arg(local));
}

}  // namespace

str dialog_party_xml(const str& party, const str& display, bool no_render)
{
    from_to_spec spec(party);
    const str uri = xml_escape(spec.addr_spec().serialize());
    str xml = str::sprintf("<identity display=\"%m\">", str::make_arg(display));
    xml += uri;
    xml += "</identity><target uri=\"";
    xml += uri;
    xml += no_render ? "\"><param pname=\"sip.rendering\" pval=\"no\"/></target>" : "\"/>";
    return xml;
}

str dialog_element(const str& state_word, const str& call_id, const str& direction, const str& from,
                   const str& to, const str& from_display, const str& to_display, int leg)
{
    str xml("<dialog id=");
    xml += leg == 0 ? quoted(str("dummy")) : quoted(str(leg, 1));
    if (!call_id.empty()) xml += str(" call-id=") + quoted(call_id);
    if (!direction.empty()) xml += str(" direction=") + quoted(direction);
    xml += "><state>confirmed</state>";
    const bool no_render = state_word == "onhold";
    const bool from_is_remote = direction == "recipient";
    const char* from_side = from_is_remote ? "remote" : "local";
    const char* to_side = from_is_remote ? "local" : "remote";
    if (!from.empty())
        xml += str::sprintf("<%S>", str::make_arg(from_side)) + dialog_party_xml(from, from_display, no_render) +
               str::sprintf("</%S>", str::make_arg(from_side));
    if (!to.empty())
        xml += str::sprintf("<%S>", str::make_arg(to_side)) + dialog_party_xml(to, to_display, no_render) +
               str::sprintf("</%S>", str::make_arg(to_side));
    xml += "</dialog>";
    return xml;
}

str blf_dialog_xml(const blf_state& entry, int)
{
    const char* word = nullptr;
    if (entry.state == "on")
        word = "connected";
    else if (entry.state == "hold" || entry.state == "park")
        word = "onhold";
    else if (entry.state == "pickup")
        return early_element(entry);
    if (!word) return str();
    return dialog_element(str(word), entry.call_id, entry.direction, entry.from, entry.to, entry.from_display,
                          entry.to_display, entry.leg);
}

str dialog_info_document(int version, const str& entity, const str& dialogs)
{
    str body("<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"");
    body += str(version, 1);
    body += "\" state=\"full\" entity=\"";
    body += xml_escape(entity);
    body += "\">";
    body += dialogs;
    body += "</dialog-info>\r\n";
    return body;
}
