// Builds the From shown to hunt-group members and queue agents from the
// call's own From, the group's display mode and the group's text.
#include "pbx/attendant/caller_display.h"

#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/routing/caller_identity.h"

namespace {

str with_parenthesis(const str& first, const str& second) { return first + " (" + second + ")"; }

}  // namespace

str group_display_text(int call_object, const str& group_display)
{
    const int alias = cobjs.get(call_object, cobjs_col::il).to_int();
    const str text = alias > 0 ? user_alias.get(alias, user_alias_col::text) : str();
    return text.empty() ? group_display : text;
}

from_to_spec member_caller_id(int domain, int call_object, int member, const str& group_text, const str& mode)
{
    const str stored_from = cobjs.get(call_object, cobjs_col::from);
    const str cmc = cobjs.get(call_object, cobjs_col::cmc);

    if (mode == "name" || mode == "number") {
        // The stored From keeps the caller's own name-address; only the number
        // is put into the form the domain's users dial.
        from_to_spec result(stored_from);
        sip_uri address = result.addr_spec();
        const str local = to_local_format(domain, address.get_user());
        address.set_user(local);
        result.set_addr_spec(address);
        if (mode == "name" || local.empty())
            result.set_display_name(group_text);
        else
            result.set_display_name(with_parenthesis(group_text, local));
        return from_to_spec(result.name_addr());
    }

    from_to_spec result(lookup_caller_name(domain, member, stored_from));
    if (mode.empty() || mode == "id") return result;
    if (mode == "display") {
        result.set_display_name(with_parenthesis(group_text, result.display_name()));
    } else if (mode == "cmc1") {
        if (!cmc.empty()) result.set_display_name(with_parenthesis(result.display_name(), cmc));
    } else if (mode == "cmc2") {
        if (!cmc.empty()) {
            sip_uri address = result.addr_spec();
            result.set_display_name(with_parenthesis(address.get_user(), cmc));
            address.set_user(cmc);
            result.set_addr_spec(address);
        }
    } else {
        const from_to_spec dialled(lookup_caller_name(domain, member, cobjs.get(call_object, cobjs_col::to)));
        const std::map<char, str> letters = {
            {'f', result.addr_spec().get_user()},
            {'t', dialled.addr_spec().get_user()},
            {'g', group_text},
            {'c', cmc},
        };
        result.set_display_name(expand_display_template(mode, letters));
    }
    return result;
}

str expand_display_template(const str& text, const std::map<char, str>& letters)
{
    str result;
    int at = 0;
    const int length = text.length();
    while (at < length) {
        if (text[at] != '$') {
            result += text[at];
            at++;
            continue;
        }
        if (at + 1 < length) {
            const char letter = text[at + 1];
            if (letter == '$') {
                result += "$";
            } else {
                const auto found = letters.find(letter);
                if (found != letters.end()) result += found->second;
            }
        }
        at += 2;
    }
    return result;
}
