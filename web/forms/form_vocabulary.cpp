// The form field and action names, and the dial plan form's rows.
#include "web/forms/form_vocabulary.h"

#include "db/schema.h"

const std::vector<const char*>& admin_action_fields()
{
    static const std::vector<const char*> names = {
        // installation
        "save", "ownlogin", "savetar", "savepnp", "syncmacs", "importcert", "deletecert", "importdomain", "swupdate", "upload", "write_file", "restart",
        "dump", "quickdump", "clear_wavcache", "clear_callport", "reset_ip_cache", "testemail", "templates", "translation",
        "edit_texts", "addaccess", "da", "delete_call",
        // domains
        "delete_domain", "domaindel", "gotodomain", "domainedit", "editdomain", "domain_log_level", "clearlog",
        "send_cdr",
        // music on hold and audio
        "savemoh", "newmoh", "editmoh", "deletemoh", "saveaudio", "deleteaudio",
        // trunks and rates
        "addtrunk", "savetrunk", "deletetrunk", "trunkdel", "trunkreg", "setrates", "delete_trunks",
        "disable_trunks", "enable_trunks",
        // dial plans
        "adddialplan", "savedial", "dialplanedit", "dialplandel", "dialentrydel", "delete_dialplan",
        // buttons
        "addbutton", "savebutton", "editbutton", "bc", "bd",
        // address book
        "addadrbook", "searchadrbook", "loadadrbook", "adrbookdel", "delete_address", "white_list", "black_list",
        // accounts
        "addacc", "editaccount", "bulkupdate", "acc_action", "delete_selected", "disable_selected",
        "enable_selected", "reboot_selected", "clear_reg", "remove_cellphone", "remove_email", "remove_mac",
        // one account
        "editfiles", "deletewav", "deletepic", "addreg", "clearreg", "welcome", "checksync", "msgdel", "msgread",
        "delete_voicemail", "delete_recording", "pagedel", "playpage", "sendim", "activesync", "sq",
        // the domain's messages list
        "delete_domain_message",
        // conferences
        "addconf", "delete_conf", "sched_conf", "load_conf",
        // outbound list and locations
        "addob", "delete_outbound", "reset_outbound", "addloc", "setloc", "deleteloc",
    };
    return names;
}

const std::vector<const char*>& user_form_action_fields()
{
    static const std::vector<const char*> names = {
        "delete_address", "white_list", "black_list",       "searchadrbook", "activesync", "addadrbook",
        "delete_recording", "delete_voicemail", "addconf", "sendim",        "setloc",     "savebutton",
    };
    return names;
}

str dial_plan_account(const str& domain, const str& value)
{
    const int account = value.to_int();
    if (account == 0 || users.get(account, users_col::domain) != domain) return str();
    return value;
}

std::vector<dial_plan_row> read_dial_plan_rows(const std::map<str, str>& fields, const str& domain)
{
    // The form's field letters and the columns they fill as posted.
    static const std::pair<const char*, const char*> plain[] = {
        {"dpa", "preference"}, {"dpb", "trunk"}, {"dpc", "pattern"}, {"dpd", "replacement"}, {"dph", "dis"}};
    std::vector<dial_plan_row> rows;
    for (int n = 0;; n++) {
        const str number(n, 1);
        const auto entry = fields.find(str("dpz") + number);
        if (entry == fields.end()) break;
        const auto posted = [&](const char* prefix) { return fields.find(str(prefix) + number); };
        dial_plan_row row;
        row.entry = entry->second.to_int();
        for (const auto& [prefix, column] : plain) {
            const auto found = posted(prefix);
            row.columns[str(column)] = found == fields.end() ? str() : found->second;
        }
        row.columns[str("cmc")] = posted("dpe") != fields.end() ? str("c")
                                  : posted("dpf") != fields.end() ? str("p")
                                                                  : str();
        const auto account = posted("dpg");
        row.columns[str("sf")] = dial_plan_account(domain, account == fields.end() ? str() : account->second);
        rows.push_back(row);
    }
    return rows;
}
