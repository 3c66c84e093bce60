// The trunk and registration actions of the forms.
#include "web/forms/trunk_forms.h"

#include "ctrl/trunk_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registration_accounting.h"
#include "pbx/routing/co_lines.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

trunk_form_duties trunk_form_hooks;
VANTREL_BOUNDARY(trunk_form_hooks, save_trunk, load_trunk_variables, import_trunk_text)

namespace {

bool trunk_of_domain(int trunk, int domain) REQUIRES(ctrl_run_mutex)
{
    return trunk > 0 && trunks.exists(trunk) && trunks.get(trunk, trunks_col::domain).to_int() == domain;
}

// The trunk goes with its CO lines and the dial plan entries that route to
// it; the row's removal tells the engine through the table's callback.
void remove_trunk(int trunk, const session& web_session) REQUIRES(ctrl_run_mutex)
{
    account_requester lines = web_session.requester();
    sync_colines(trunk, str(), str(), lines);
    dial_plan_entry.remove_where(dial_plan_entry_col::trunk, str(trunk, 1));
    trunks.remove(trunk);
}

}  // namespace

void add_trunk_form(http_request& connection)
{
    if (!trunk_form_hooks.save_trunk) return;
    session& web_session = form_session(connection);
    trunk_form_hooks.save_trunk(web_session, connection.args);
    refuse_refused_name(web_session, "name", "trunk");
    const str trunk = form_field(connection, "trunk");
    // A refused id of another domain's trunk must not bring that trunk's
    // values onto this session's page.
    if (!trunk_form_hooks.load_trunk_variables) return;
    if (!trunk.empty() && trunk_of_domain(trunk.to_int(), web_session.variable("domain").to_int()))
        trunk_form_hooks.load_trunk_variables(web_session, trunk);
    // A new trunk refused is none: the page shown next must not show the
    // trunk opened before, nor its warnings, as if it had been made; it
    // shows the new trunk's form again, the refusals beside its fields.
    else if (trunk.empty()) {
        trunk_form_hooks.load_trunk_variables(web_session, str());
        web_session.variables[str("new_trunk_refused")] = str("true");
    }
}

void delete_trunk_form(http_request& connection)
{
    const str trunk_text = form_field(connection, "trunk");
    if (trunk_text.empty()) return;
    const int trunk = trunk_text.to_int();
    if (!trunk_of_domain(trunk, connection.domain)) {
        log_form(log_category::WEBSERVER, 1, connection.domain,
                 str("Did not delete trunk because domain is not the same"));
        return;
    }
    session& web_session = form_session(connection);
    remove_trunk(trunk, web_session);
    // The page shown next must not refer to the deleted trunk.
    connection.args.erase(str("trunk"));
    web_session.variables.erase(str("trunk"));
}

void save_trunk_text_form(http_request& connection)
{
    session& web_session = form_session(connection);
    const int trunk = form_field(connection, "trunk").to_int();
    const str domain_text = web_session.variable("domain");
    if (!trunk_of_domain(trunk, domain_text.to_int()) || trunks.get(trunk, trunks_col::domain) != domain_text) {
        log_form(log_category::WEBSERVER, 2, domain_text.to_int(),
                 str("Could not save trunk because it affects another domain"));
        return;
    }
    if (!trunk_form_hooks.import_trunk_text) return;
    trunk_form_hooks.import_trunk_text(trunk, form_field(connection, "text"), web_session);
    if (web_session.variable("trunk_text_refused") == "size")
        add_write_refusal(web_session.variables, str("text"),
                          str("no more than 64 KB of text, more than a trunk's settings and CO lines need; the trunk "
                              "was not saved"));
    web_session.variables.erase(str("trunk_text_refused"));
    refuse_refused_name(web_session, "text", "trunk");
}

void trunk_list_delete_form(http_request& connection)
{
    const int trunk = form_field(connection, "trunkdel").to_int();
    if (!trunk_of_domain(trunk, connection.domain)) return;
    remove_trunk(trunk, form_session(connection));
}

void trunk_reregister_form(http_request& connection)
{
    const int trunk = form_field(connection, "trunkreg").to_int();
    if (!trunk_of_domain(trunk, connection.domain)) return;
    log_form(log_category::WEBSERVER, 2, connection.domain,
             str::sprintf("Web interface triggered reregistration of trunk %d", str::make_arg(trunk)));
    send_reregister_trunk(str(trunk, 1));
}

void add_registration_form(http_request& connection)
{
    const str contact = form_field(connection, "contact");
    if (contact.empty()) return;
    const session& web_session = form_session(connection);
    const int domain = web_session.variable("domain").to_int();
    if (!domains.exists(domain)) {
        log_form(log_category::WEBSERVER, 1, domain,
                 str::sprintf("Add Registration: Domain %d does not exist", str::make_arg(domain)));
        return;
    }
    const int account = web_session.variable("id").to_int();
    if (account_domain(account) != domain || !session_may_change_account(connection, account)) {
        log_form(log_category::WEBSERVER, 1, domain,
                 str::sprintf("Add Registration: User %d is not in domain %d", str::make_arg(account),
                              str::make_arg(domain)));
        return;
    }
    // Such extensions take no registrations.
    const str use = get_extension_value(account, extensions_col::euse);
    if (use == "noreg" || use == "mailbox") return;
    // A web address is not a phone: it gets the account's call states
    // by HTTP.
    const str scheme = contact.field(0, ':');
    const str event = scheme == "http" || scheme == "https" ? str("dialog") : str();
    const str account_text(account, 1);
    const str name = account_name(account);
    const int row = registrations.add(false);
    registrations.set(row, registrations_col::domain, str(domain, 1), false);
    registrations.set(row, registrations_col::from, name, false);
    registrations.set(row, registrations_col::to, name, false);
    registrations.set(row, registrations_col::fuser, account_text, false);
    registrations.set(row, registrations_col::tuser, account_text, false);
    registrations.set(row, registrations_col::contact, contact, false);
    registrations.set(row, registrations_col::event, event, true);
    record_registration_usage(account, event.empty(), 1);
}
