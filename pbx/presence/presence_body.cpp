// The presence document, assembled from a fixed template.
#include "pbx/presence/presence_body.h"

#include "core/string/xml_escape.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/attendant/attendant.h"
#include "pbx/cdr/record_text.h"

str presence_note(const blf_list& list, int account)
{
    const int domain = account_domain(account);
    str note;
    for (const blf_state& entry : list)
        note += str::sprintf(" %s/%s", str::make_arg(record_party_text(entry.from, domain)),
                             str::make_arg(record_party_text(entry.to, domain)));
    if (users.get(account, users_col::type) == "extensions" && is_dnd(account, 0)) note += " (DND)";
    return note.trim(str(" \t\r\n"));
}

str presence_document(int account, const str& note)
{
    const str id(account, 1);
    return str::sprintf(
        "<?xml version='1.0' encoding='UTF-8'?><presence xmlns='urn:ietf:params:xml:ns:pidf' "
        "xmlns:dm='urn:ietf:params:xml:ns:pidf:data-model' xmlns:rpid='urn:ietf:params:xml:ns:pidf:rpid' "
        "xmlns:c='urn:ietf:params:xml:ns:pidf:cipid' entity='%m'><tuple id='%s'><status><basic>open</basic>"
        "</status></tuple><dm:person id='%s'><rpid:activities><rpid:unknown/></rpid:activities>"
        "<dm:note>%m</dm:note></dm:person></presence>",
        str::make_arg(account_sip_uri(account, 0)), str::make_arg(id), str::make_arg(id), str::make_arg(note));
}
