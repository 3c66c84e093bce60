// The selection actions of the list pages and the REST interface, each
// confined to one domain and to the rows the requester may change.
#include "web/forms/selected_rows.h"

#include <algorithm>
#include <list>
#include <memory>
#include <vector>

#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_reset.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/passwords.h"
#include "pbx/accounts/registrations.h"
#include "pbx/acd/agent_answer.h"
#include "pbx/attendant/hunt_members.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/presence/account_mails.h"
#include "pbx/routing/co_lines.h"
#include "pbx/voicemail/mailbox_start.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/long_job.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

namespace {

// The requester may change this account: system administrators any, a
// domain administrator those of its domain, a user its own.
bool requester_may_change(const account_requester& requester, int account) REQUIRES(ctrl_run_mutex)
{
    if (account <= 0) return false;
    if (requester.level == account_requester::rights::user) return account == requester.variable("id").to_int();
    return requester.can_admin_domain(account_domain(account));
}

// The accounts named in "accounts": by alias exactly as posted (disabled
// ones found) or through find_account (case folded, disabled ones not).
std::list<int> selected_accounts(int domain, const form_fields& fields, bool by_alias,
                                 const account_requester& requester) REQUIRES(ctrl_run_mutex)
{
    std::list<int> found;
    if (domain == 0) return found;
    const auto list = fields.find(str("accounts"));
    if (list == fields.end()) return found;
    const str domain_text(domain, 1);
    for (const str& name : split_list(list->second, ' ')) {
        int account = 0;
        if (by_alias) {
            const int alias = user_alias.find(user_alias_col::domain, domain_text, user_alias_col::name, name);
            account = user_alias.get(alias, user_alias_col::user).to_int();
        } else {
            account = find_account(domain, name);
        }
        if (account_domain(account) != domain || !requester_may_change(requester, account)) continue;
        found.push_back(account);
    }
    return found;
}

form_fields fields_of(const http_request& connection)
{
    return connection.args;
}

account_requester requester_of(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    account_requester requester = form_session(connection).requester();
    // A user's own account is the one it logged in as, whatever page it has
    // open.
    if (requester.level == account_requester::rights::user)
        requester.variables[str("id")] = form_session(connection).variable("login_id");
    return requester;
}

void log_change(int account, const account_requester& requester, const str& text) REQUIRES(ctrl_run_mutex)
{
    add_extlog(account, requester, text);
}

using account_member = void (*)(int account, const account_requester& requester);

struct named_member {
    const char* action;
    // Only extensions have the columns it changes.
    bool extensions_only;
    account_member member;
};

void set_extension_column(int account, const account_requester& requester, const char* text, const char* column,
                          const char* value) REQUIRES(ctrl_run_mutex)
{
    log_change(account, requester, str(text));
    set_extension_value(account, str(column), str(value));
}

void set_visible(int account, const char* value) REQUIRES(ctrl_run_mutex)
{
    if (users.exists(account)) users.set(account, users_col::visible, str(value), true, true);
}

const named_member account_members[] = {
    {"reboot_selected", false,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         log_change(account, requester,
                    str::sprintf("Reboot accounts initiated from the web interface on user id %d",
                                 str::make_arg(account)));
         reboot_accounts(account);
     }},
    {"open_pnp", true,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         int minutes = ctrl_read_registry(setting::pnp_duration).to_int();
         if (minutes < 1) minutes = 10;
         open_for_pnp(account, minutes, requester);
     }},
    {"resync_selected", false,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         log_change(account, requester,
                    str::sprintf("Resync accounts initiated from the web interface on user id %d",
                                 str::make_arg(account)));
         resync_accounts(account);
     }},
    {"remove_cellphone", true,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         set_extension_column(account, requester, "Remove cell phone", "cell_dis", "");
     }},
    {"remove_email", true,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         set_extension_column(account, requester, "Remove email address", "email_address", "");
     }},
    {"remove_mac", true,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         set_extension_column(account, requester, "Remove MAC", "mac", "");
     }},
    {"clear_reg", false,
     [](int account, const account_requester&) REQUIRES(ctrl_run_mutex) { clear_account_registrations(account); }},
    {"reset_dnd", true,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         set_extension_column(account, requester, "Reset DND", "dnd", "false");
     }},
    {"adrbook_on", false,
     [](int account, const account_requester&) REQUIRES(ctrl_run_mutex) { set_visible(account, "true"); }},
    {"adrbook_off", false,
     [](int account, const account_requester&) REQUIRES(ctrl_run_mutex) { set_visible(account, "false"); }},
    {"turnoff_vpa", true,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         set_extension_column(account, requester, "Turn VPA off", "no_vpa", "true");
     }},
    {"intercom_all", true,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         set_extension_column(account, requester, "Enable intercom to all", "picom", "*");
     }},
    {"secure_extension", true,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         secure_extension(account, requester);
     }},
    {"cleanup_ext", true,
     [](int account, const account_requester& requester) REQUIRES(ctrl_run_mutex) {
         log_change(account, requester, str("Cleanup extension"));
         cleanup_extension(account, requester, true);
     }},
    {"delete_vmail", true,
     [](int account, const account_requester&) REQUIRES(ctrl_run_mutex) { delete_account_messages(account); }},
};

// The ticked accounts go as a job of the domain, in steps: thousands of
// them would otherwise hold every page for seconds. A session that started
// it sees its progress, or "import_refused" when another job of the domain
// still runs.
bool delete_accounts(int domain, const form_fields& fields, const account_requester& requester,
                     const str& session_id) REQUIRES(ctrl_run_mutex)
{
    auto accounts = std::make_shared<std::vector<int>>();
    for (int account : selected_accounts(domain, fields, true, requester)) accounts->push_back(account);
    if (accounts->empty()) return true;
    auto next = std::make_shared<size_t>(0);
    long_job job;
    job.kind = job_kind::account_deletion;
    job.domain = domain;
    job.session_id = session_id;
    job.total = int(accounts->size());
    job.started_by = requester.variable("login_name");
    job.next_row = [accounts, next, domain]() NO_THREAD_SAFETY_ANALYSIS {
        if (*next == accounts->size()) return false;
        const int account = (*accounts)[(*next)++];
        // One deleted or moved away since it was ticked is not this job's.
        if (users.exists(account) && account_domain(account) == domain) delete_account_aliases(account);
        return true;
    };
    if (start_job(std::move(job)) != job_start::busy) return true;
    if (!session_id.empty() && session_exists(session_id))
        get_session(session_id).variables[str("import_refused")] = str("busy");
    return false;
}

void switch_accounts(int domain, const form_fields& fields, const account_requester& requester, bool enable)
    REQUIRES(ctrl_run_mutex)
{
    for (int account : selected_accounts(domain, fields, true, requester)) {
        log_change(account, requester,
                   str::sprintf(enable ? "Enable user initiated from the web interface on user id %d"
                                       : "Disable user initiated from the web interface on user id %d",
                                str::make_arg(account)));
        if (enable) enable_account(account);
        else disable_account(account);
    }
}

// Trunks listed by id in "trunk", of the domain and only for a requester
// that administers it.
std::list<int> selected_trunks(int domain, const form_fields& fields, const account_requester& requester)
    REQUIRES(ctrl_run_mutex)
{
    std::list<int> found;
    if (domain == 0 || !requester.can_admin_domain(domain)) return found;
    const auto list = fields.find(str("trunk"));
    if (list == fields.end()) return found;
    for (const str& id : split_list(list->second, ' ')) {
        const int trunk = id.to_int();
        if (trunks.exists(trunk) && trunks.get(trunk, trunks_col::domain).to_int() == domain) found.push_back(trunk);
    }
    return found;
}

void delete_trunks(int domain, const form_fields& fields, const account_requester& requester)
    REQUIRES(ctrl_run_mutex)
{
    account_requester lines = requester;
    for (int trunk : selected_trunks(domain, fields, requester)) {
        sync_colines(trunk, str(), str(), lines);
        const str trunk_text(trunk, 1);
        for (int entry : dial_plan_entry.select(dial_plan_entry_col::trunk, trunk_text)) dial_plan_entry.remove(entry);
        trunks.remove(trunk);
    }
}

void switch_trunks(int domain, const form_fields& fields, const account_requester& requester, bool disable)
    REQUIRES(ctrl_run_mutex)
{
    for (int trunk : selected_trunks(domain, fields, requester))
        trunks.set(trunk, trunks_col::dis, str(disable ? "true" : "false"), true, true);
}

// Address book entries: the list field "adrbook" when it was posted at all,
// else the ticked rows; only entries of the domain, and a user's only
// when they are its own.
std::set<int> selected_adrbook(int domain, const form_fields& fields, const account_requester& requester)
    REQUIRES(ctrl_run_mutex)
{
    std::set<int> found;
    if (domain == 0) return found;
    std::set<int> ids;
    const auto list = fields.find(str("adrbook"));
    if (list != fields.end()) {
        for (const str& id : split_list(list->second, ' ')) ids.insert(id.to_int());
    } else {
        ids = selected_row_ids(fields);
    }
    const str domain_text(domain, 1);
    const bool user = requester.level == account_requester::rights::user;
    for (int id : ids) {
        if (!adrbook.exists(id) || adrbook.get(id, adrbook_col::domain) != domain_text) continue;
        if (user && adrbook.get(id, adrbook_col::user) != requester.variable("id")) continue;
        if (!user && !requester.can_admin_domain(domain)) continue;
        found.insert(id);
    }
    return found;
}

void delete_adrbook(int domain, const form_fields& fields, const account_requester& requester)
    REQUIRES(ctrl_run_mutex)
{
    for (int id : selected_adrbook(domain, fields, requester)) adrbook.remove(id);
}

void set_adrbook_type(int domain, const form_fields& fields, const account_requester& requester, const char* type)
    REQUIRES(ctrl_run_mutex)
{
    for (int id : selected_adrbook(domain, fields, requester)) adrbook.set(id, adrbook_col::type, str(type), true, true);
}

void delete_dial_plans(int domain, const form_fields& fields, const account_requester& requester)
    REQUIRES(ctrl_run_mutex)
{
    if (domain == 0 || !requester.can_admin_domain(domain)) return;
    const str domain_text(domain, 1);
    for (int plan : selected_row_ids(fields))
        if (dial_plan.exists(plan) && dial_plan.get(plan, dial_plan_col::domain) == domain_text) delete_dial_plan(plan);
}

void run_account_member(int domain, const named_member& entry, const form_fields& fields,
                        const account_requester& requester) REQUIRES(ctrl_run_mutex)
{
    for (int account : selected_accounts(domain, fields, false, requester)) {
        if (entry.extensions_only && !is_extension(account)) continue;
        entry.member(account, requester);
    }
}

void run_named_account_action(http_request& connection, const char* action) REQUIRES(ctrl_run_mutex)
{
    account_action(connection.domain, str(action), fields_of(connection), requester_of(connection));
}

}  // namespace

std::set<int> selected_row_ids(const form_fields& fields)
{
    std::set<int> ids;
    for (const auto& [name, value] : fields) {
        const int id = name.field(1, '_').to_int();
        if (id != 0) ids.insert(id);
    }
    return ids;
}

bool nothing_ticked(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const form_fields& fields = connection.args;
    for (const char* list : {"accounts", "trunk", "adrbook"}) {
        const auto found = fields.find(str(list));
        if (found != fields.end() && !split_list(found->second, ' ').empty()) return false;
    }
    if (!selected_row_ids(fields).empty()) return false;
    add_write_refusal(form_session(connection).variables, str(),
                      str("No row was ticked, so nothing was changed: tick the rows first."));
    return true;
}

bool bulk_action(int domain, const str& type, const str& action, const form_fields& fields,
                 const account_requester& requester, const str& session_id)
{
    const bool remove = action == "delete_selected";
    const bool enable = action == "enable_selected";
    const bool disable = action == "disable_selected";
    if (type == "accounts") {
        if (remove) return delete_accounts(domain, fields, requester, session_id);
        else if (enable || disable) switch_accounts(domain, fields, requester, enable);
    } else if (type == "trunks") {
        if (remove) delete_trunks(domain, fields, requester);
        else if (enable || disable) switch_trunks(domain, fields, requester, disable);
    } else if (type == "adrbooks") {
        if (remove) delete_adrbook(domain, fields, requester);
        else if (enable) set_adrbook_type(domain, fields, requester, "white");
        else if (disable) set_adrbook_type(domain, fields, requester, "black");
    } else if (type == "dialplans") {
        if (remove) delete_dial_plans(domain, fields, requester);
    }
    return true;
}

void account_action(int domain, const str& action, const form_fields& fields, const account_requester& requester)
{
    for (const named_member& entry : account_members) {
        if (action == entry.action) {
            run_account_member(domain, entry, fields, requester);
            return;
        }
    }
}

str send_selected_welcome_mails(int domain, const form_fields& fields, const account_requester& requester, int& sent)
{
    // The accounts of each reason together, the reasons in the order met.
    std::vector<std::pair<mail_refusal, str>> unsent;
    sent = 0;
    for (int account : selected_accounts(domain, fields, false, requester)) {
        const mail_outcome outcome = send_welcome_email(account);
        if (outcome) {
            sent++;
            continue;
        }
        auto same = std::find_if(unsent.begin(), unsent.end(),
                                 [&outcome](const auto& group) { return group.first == outcome.refusal; });
        if (same == unsent.end()) unsent.emplace_back(outcome.refusal, account_name(account));
        else same->second += str(", ") + account_name(account);
    }
    str told;
    for (const auto& [refusal, names] : unsent)
        told += (told.empty() ? str() : str("; ")) + names + ": " + mail_refusal_text(refusal);
    return told;
}

str selected_without_email(int domain, const form_fields& fields, const account_requester& requester, int& reachable)
{
    str names;
    reachable = 0;
    for (int account : selected_accounts(domain, fields, false, requester)) {
        if (is_extension(account) && !get_extension_value(account, extensions_col::email_address).empty()) {
            reachable++;
            continue;
        }
        if (!names.empty()) names += ", ";
        names += account_name(account);
    }
    return names;
}

void clear_call_object(int call_object)
{
    const str type = cobjs.get(call_object, cobjs_col::type);
    const int leg = cobjs.get(call_object, cobjs_col::leg).to_int();
    // A queue or hunt call ends through its own hang-up, as if its caller
    // had hung up.
    if (type == "acd" || type == "hunt") {
        const call_type_duties* entries = call_type_hooks(type);
        if (entries->hangup) entries->hangup(call_object, leg, leg);
        return;
    }
    if (type == "mailbox") mailbox_hangup_event(call_object, leg, leg);
    if (cobjs.exists(call_object)) cobj_hangup(call_object, cleared_call_code, str(cleared_call_reason));
}

void open_for_pnp(int account, int minutes, const account_requester& requester)
{
    if (!is_extension(account)) return;
    rtimestamp end = rtimestamp::now();
    end += rtimestamp::s2ticks(minutes) * 60;
    log_change(account, requester, str("Open for plug and play"));
    set_extension_value(account, extensions_col::pnp_open, end.get_string());
    if (get_extension_value(account, extensions_col::mac).empty()) set_extension_value(account, extensions_col::mac, str("*"));
}

void delete_call_form(http_request& connection)
{
    const int call_object = form_field(connection, "delete_call").to_int();
    session& web_session = form_session(connection);
    // A domain administrator ends the calls of its own domain only; users
    // end none from this list. A call out of reach is told as one that has
    // ended, as a stale list shows it.
    const bool allowed =
        call_object > 0 && cobjs.exists(call_object) &&
        ((session::is_admin(web_session.type) &&
          !domain_hidden_from(web_session.role(), cobjs.get(call_object, cobjs_col::domain).to_int())) ||
         (web_session.type == session::domain_admin && connection.domain != 0 &&
          cobjs.get(call_object, cobjs_col::domain).to_int() == connection.domain &&
          web_session.variable("domain").to_int() == connection.domain));
    if (allowed) clear_call_object(call_object);
    web_session.variables[str("write_done")] =
        str(allowed ? "The call was ended." : "That call had already ended; nothing was changed.");
}

void delete_selected_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    bulk_action(connection.domain, str("accounts"), str("delete_selected"), fields_of(connection),
                requester_of(connection), connection.session_id);
    // Still going on in steps, or refused while another job runs: the page
    // says which, and "Deleted." would claim more.
    if (job_running(connection.domain) || form_session(connection).variable("import_refused") == "busy")
        page_tells_outcome();
}

void reboot_selected_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    run_named_account_action(connection, "reboot_selected");
}

void disable_selected_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    bulk_action(connection.domain, str("accounts"), str("disable_selected"), fields_of(connection),
                requester_of(connection));
}

void enable_selected_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    bulk_action(connection.domain, str("accounts"), str("enable_selected"), fields_of(connection),
                requester_of(connection));
}

void delete_trunks_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    bulk_action(connection.domain, str("trunks"), str("delete_selected"), fields_of(connection),
                requester_of(connection));
}

void disable_trunks_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    bulk_action(connection.domain, str("trunks"), str("disable_selected"), fields_of(connection),
                requester_of(connection));
}

void enable_trunks_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    bulk_action(connection.domain, str("trunks"), str("enable_selected"), fields_of(connection),
                requester_of(connection));
}

void delete_address_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    delete_adrbook(connection.domain, fields_of(connection), requester_of(connection));
}

void white_list_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    set_adrbook_type(connection.domain, fields_of(connection), requester_of(connection), "white");
}

void black_list_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    set_adrbook_type(connection.domain, fields_of(connection), requester_of(connection), "black");
}

void clear_reg_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    run_named_account_action(connection, "clear_reg");
}

void remove_cellphone_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    run_named_account_action(connection, "remove_cellphone");
}

void remove_email_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    run_named_account_action(connection, "remove_email");
}

void remove_mac_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    run_named_account_action(connection, "remove_mac");
}

void delete_dialplan_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    delete_dial_plans(connection.domain, fields_of(connection), requester_of(connection));
}

void delete_locations_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    // Locations belong to a domain: only those of the request's domain go.
    if (connection.domain == 0 || !requester_of(connection).can_admin_domain(connection.domain)) return;
    const str domain_text(connection.domain, 1);
    for (int location : selected_row_ids(fields_of(connection)))
        if (locations.exists(location) && locations.get(location, locations_col::domain) == domain_text)
            locations.remove(location);
}

namespace {

// The mail goes to those it can reach; the page names each ticked account
// that got none with the reason (no address, no mail server), and says
// "Sent." only when every one got its mail.
void welcome_selected_form(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    int sent = 0;
    const str unsent =
        send_selected_welcome_mails(connection.domain, fields_of(connection), requester_of(connection), sent);
    if (unsent.empty()) {
        form_session(connection).variables[str("write_done")] = str("Sent.");
        return;
    }
    str remedies;
    if (unsent.find(mail_refusal_text(mail_refusal::no_recipient)) >= 0)
        remedies += " Enter a missing e-mail address on the account's page first.";
    for (mail_refusal refusal : {mail_refusal::no_server, mail_refusal::no_sender, mail_refusal::no_domain_sender})
        if (unsent.find(mail_refusal_text(refusal)) >= 0) remedies += mail_refusal_remedy(refusal, connection.domain);
    add_write_refusal(form_session(connection).variables, str(),
                      str::sprintf("No welcome mail was sent to %s.%s%S", str::make_arg(unsent),
                                   str::make_arg(remedies),
                                   str::make_arg(sent == 0 ? "" : " The other ticked accounts were sent theirs.")));
}

}  // namespace

void account_action_form(http_request& connection)
{
    if (nothing_ticked(connection)) return;
    const str action = form_field(connection, "acc_action");
    if (action == "welcome_email") {
        welcome_selected_form(connection);
        return;
    }
    account_action(connection.domain, action, fields_of(connection), requester_of(connection));
    // These reach the phones rather than the stored settings, so "Saved."
    // would tell the wrong thing.
    if (action == "resync_selected" || action == "reboot_selected")
        form_session(connection).variables[str("write_done")] = str("Sent.");
}
