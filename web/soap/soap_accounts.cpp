// The domain and account requests of the SOAP API.
#include "web/soap/soap_accounts.h"

#include <list>
#include <map>

#include "core/text/string_list.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_setup.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/column_write_check.h"
#include "pbx/accounts/domain_setup.h"
#include "pbx/accounts/extension_fields.h"
#include "web/soap/soap_dispatch.h"
#include "web/server/session.h"

namespace {

// The types whose accounts get a row of their own table, named like it.
const char* const type_tables[] = {"extensions", "acds",     "hunts",    "hoots",       "attendants",
                                   "callingcards", "srvflags", "ivrnodes", "conferences", "orbits"};

bool has_type_table(const str& type)
{
    for (const char* name : type_tables)
        if (type == name) return true;
    return false;
}

// The named fields by lower-case name, and every other field (the columns
// to set) in a map of its own, logged as it is read.
struct account_request {
    std::map<str, str> named;
    std::map<str, str> others;

    account_request(const str& inner, std::initializer_list<const char*> names, bool collect)
    {
        str rest = inner;
        while (!rest.empty()) {
            const str piece = xml_cut_element(rest);
            const xml_tree element(piece, false);
            const str name = strip_ns_prefix(element.get_name()).to_lower();
            if (name.empty()) continue;
            bool known = false;
            for (const char* field : names)
                if (name == field) known = true;
            if (known) {
                named[name] = element.get_value();
            } else if (collect) {
                others[name] = element.get_value();
                soap_log(9, str::sprintf("Other parameter %s, %s", str::make_arg(name),
                                         str::make_arg(soap_secret_name(name) ? str("***") : element.get_value())));
            }
        }
    }
    str field(const char* name) const
    {
        const auto found = named.find(str(name));
        return found == named.end() ? str() : found->second;
    }
};

str index_answer(const char* element, int index)
{
    return soap_envelope(str::sprintf("<sns:%S><Index>%d</Index></sns:%S>", str::make_arg(element),
                                      str::make_arg(index), str::make_arg(element)));
}

// The columns of the request on the account: "users" first, then the
// extension's settings through their own rules, then the type row.
void apply_account_fields(account_requester::rights level, int account, const str& type, int type_row, const std::map<str, str>& fields,
                          const char* log_form) REQUIRES(ctrl_run_mutex)
{
    for (const auto& [column, value] : fields) {
        // The rows these name must be the account's domain's: another
        // tenant's is logged as a name not found and not stored.
        if (!account_value_allowed(level, account, column, value)) {
            soap_log(5, str::sprintf("%s %s not found in the account's domain", str::make_arg(column),
                                     str::make_arg(value)));
            continue;
        }
        const auto users_column = users.column_named(column);
        const auto extensions_column = extensions.column_named(column);
        if (users_column) {
            users.set(account, *users_column, value, true);
        } else if (type == "extensions" && extensions_column) {
            const bool enciphered = extensions.is_encrypted(*extensions_column);
            const str shown = soap_secret_name(column) || enciphered ? str("***") : value;
            add_extlog(account, account_requester(),
                       str::sprintf(log_form, str::make_arg(column), str::make_arg(shown)));
            set_extension_value(account, column, value);
        } else if (type != "extensions" && has_type_table(type) && find_table(type).has_column(column)) {
            find_table(type).set(type_row, column, value, true);
        } else {
            soap_log(5, str::sprintf("Unknown parameter %s", str::make_arg(column)));
        }
    }
}

// The account of the alias named exactly in the domain (0 for an alias
// without one); -1, logged, when the domain or the alias is missing.
int account_of_alias(const session& caller, const str& domain_name, const str& name) REQUIRES(ctrl_run_mutex)
{
    const int domain = soap_named_domain(caller, domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain %s", str::make_arg(domain_name)));
        return -1;
    }
    const int alias = user_alias.find(user_alias_col::domain, str(domain, 1), user_alias_col::name, name);
    const int account = alias == 0 ? 0 : user_alias.get(alias, user_alias_col::user).to_int();
    if (account == 0 || account_hidden_from(caller.role(), account)) {
        soap_log(5, str::sprintf("Could not find user %s", str::make_arg(name)));
        return -1;
    }
    return account;
}

void log_no_account(const str& type, const str& name)
{
    soap_log(5, str::sprintf("Could not find %s account %s", str::make_arg(type), str::make_arg(name)));
}

// Why the request's fields may not be written to an account of the type in
// the domain, as "<column>: <reason>"; empty when they may. A system
// administrator writes them, as every account request of this API is his.
// For an account not made yet (0) only the values' form is judged: a new
// account's row of another domain is passed over when stored, as before.
str account_fields_refusal(account_requester::rights level, int domain, int account, const str& type, const std::map<str, str>& fields)
    REQUIRES(ctrl_run_mutex)
{
    for (const auto& [column, value] : fields) {
        str refusal;
        if (users.column_named(column)) {
            if (account == 0) continue;
            if (const char* users_refusal =
                    column_write_refusal(requester_role(level), str("users"), column, value, domain))
                refusal = str(users_refusal);
        } else if (account != 0) {
            refusal = account_value_refusal(level, account, column, value);
        } else {
            refusal = type_value_refusal(type, column, value);
        }
        if (!refusal.empty()) return str::sprintf("%s: %s", str::make_arg(column), str::make_arg(refusal));
    }
    return str();
}

// The account a modify or delete request names by its domain, type and
// name: 0 when a field is empty or the account is missing (both logged).
int named_account(const session& caller, const account_request& request, const str& inner) REQUIRES(ctrl_run_mutex)
{
    const str domain_name = request.field("domain");
    const str type = request.field("type").to_lower();
    const str name = request.field("name");
    if (domain_name.empty() || type.empty() || name.empty()) {
        soap_log_invalid(inner);
        return 0;
    }
    const int account = account_of_alias(caller, domain_name, name);
    if (account == 0) log_no_account(type, name);
    return account < 0 ? 0 : account;
}

// The request's names split at blanks, in a list for setup_account.
std::list<str> name_list(const str& names)
{
    std::list<str> list;
    for (const str& piece : split_list(names, ' '))
        if (!piece.empty()) list.push_back(piece);
    return list;
}

// CreateExtension and CreatePaging: an account of the type with its own
// type row, then the request's other fields on it. A field the account may
// not take refuses the request before anything is made, with its reason.
int create_typed_account(const session& caller, const str& inner, const char* names_field, const char* type,
                         const char* refused_form, str& refusal) REQUIRES(ctrl_run_mutex)
{
    const account_request request(inner, {names_field, "domain"}, true);
    const str names = request.field(names_field);
    const str domain_name = request.field("domain");
    if (names.empty() || domain_name.empty()) {
        soap_log_invalid(inner);
        return 0;
    }
    // One the super administrator hid is, for the others, not there.
    const int domain = soap_named_domain(caller, domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain %s", str::make_arg(domain_name)));
        return 0;
    }
    refusal = account_fields_refusal(caller.requester().level, domain, 0, str(type), request.others);
    if (!refusal.empty()) {
        soap_log(5, str("Account not created: ") + refusal);
        return 0;
    }
    account_requester creator;
    creator.level = caller.requester().level;
    creator.variables[str("domain")] = str(domain, 1);
    const int account = setup_account(creator, name_list(names), str(type));
    if (account == 0) {
        soap_log(5, str::sprintf(refused_form, str::make_arg(names)));
        return 0;
    }
    const int row = find_table(str(type)).add(true);
    users.set(account, users_col::id, str(row, 1), true);
    apply_account_fields(caller.requester().level, account, str(type), row, request.others, "SOAP: Create extension value %s to %s");
    return account;
}

// DeleteExtension and DeletePaging: the account of that type at the
// address; reading stops once both fields were seen.
bool delete_typed_account(const session& caller, const str& inner, const char* name_field, const char* type)
    REQUIRES(ctrl_run_mutex)
{
    str name;
    str domain_name;
    bool name_seen = false;
    bool domain_seen = false;
    str rest = inner;
    xml_tree child(false);
    while (!(name_seen && domain_seen) && xml_next_child(rest, child)) {
        const str field = strip_ns_prefix(child.get_name());
        if (field.equals_nocase(name_field)) {
            name = child.get_value();
            name_seen = true;
        } else if (field.equals_nocase("domain")) {
            domain_name = child.get_value();
            domain_seen = true;
        }
    }
    if (!name_seen || !domain_seen) {
        soap_log_invalid(inner);
        return false;
    }
    // The domain as written, and none the super administrator hid from the
    // caller: such an account is, for him, not there.
    const int domain = soap_named_domain(caller, domain_name);
    const int account = domain == 0 ? 0 : find_account(domain, name);
    if (account == 0 || users.get(account, users_col::type) != type || account_hidden_from(caller.role(), account)) {
        soap_log_detail(5, str("User does not exist"), name);
        return false;
    }
    delete_account(account);
    return true;
}

}  // namespace

void soap_api_create_extension(str& answer, session& caller, const str& inner)
{
    str refusal;
    const int account = create_typed_account(caller, inner, "extension", "extensions", "User already exists %s", refusal);
    answer = refusal.empty() ? index_answer("CreateExtensionResponse", account) : soap_refusal_fault(refusal);
}

void soap_api_create_paging(str& answer, session& caller, const str& inner)
{
    str refusal;
    const int account = create_typed_account(caller, inner, "name", "hoots", "Paging already exists %s", refusal);
    answer = refusal.empty() ? index_answer("CreatePagingResponse", account) : soap_refusal_fault(refusal);
}

void soap_api_delete_extension(str& answer, session& caller, const str& inner)
{
    const bool deleted = delete_typed_account(caller, inner, "Extension", "extensions");
    answer = soap_envelope(str("<sns:DeleteExtensionResponse>") + str(deleted ? "<Ok>true</Ok>" : "<Ok>false</Ok>") +
                           str("</sns:DeleteExtensionResponse>"));
}

void soap_api_delete_paging(str& answer, session& caller, const str& inner)
{
    const bool deleted = delete_typed_account(caller, inner, "Name", "hoots");
    answer = soap_envelope(str("<sns:DeletePagingResponse>") + str(deleted ? "<Ok>true</Ok>" : "<Ok>false</Ok>") +
                           str("</sns:DeletePagingResponse>"));
}

void soap_api_create_domain(str& answer, session& caller, const str& inner)
{
    const account_request request(inner, {"name", "alias"}, true);
    const str name = request.field("name");
    if (name.empty()) {
        soap_log_invalid(inner);
        answer = index_answer("CreateDomainResponse", 0);
        return;
    }
    // The columns pass the rules before the domain is made, so that a
    // refused one (whether the domain is shown, the super administrator's)
    // leaves no domain behind. A new domain has no rows of its own: a
    // column naming a row may name only one a system administrator shared.
    for (const auto& [column, value] : request.others) {
        if (const char* refusal = column_write_refusal(caller.role(), str("domains"), column, value, 0)) {
            soap_log(4, str::sprintf("CreateDomain: %s refused: %s", str::make_arg(column), str::make_arg(str(refusal))));
            answer = soap_refusal_fault(str::sprintf("%s: %s", str::make_arg(column), str::make_arg(str(refusal))));
            return;
        }
    }
    std::list<str> names{name};
    for (const str& alias : split_list(request.field("alias"), ' '))
        if (!alias.empty()) names.push_back(alias);
    if (create_domain(names) != "ok") {
        soap_log(5, str::sprintf("domain %s creation failed", str::make_arg(name)));
        answer = index_answer("CreateDomainResponse", 0);
        return;
    }
    const int domain = find_domain_exact(name);
    for (const auto& [column, value] : request.others)
        if (const auto domains_column = domains.column_named(column)) domains.set(domain, *domains_column, value, true);
    answer = index_answer("CreateDomainResponse", domain);
}

void soap_api_delete_domain(str& answer, session& caller, const str& inner)
{
    const account_request request(inner, {"name", "alias"}, false);
    const str name = request.field("name");
    if (name.empty()) {
        soap_log_invalid(inner);
        answer = index_answer("DeleteDomainResponse", 0);
        return;
    }
    const int alias = domain_alias.find(domain_alias_col::name, name);
    // Hidden by the super administrator, it is his to delete: for the
    // others it is not there.
    const int domain =
        alias == 0 ? 0 : soap_visible_domain(caller, domain_alias.get(alias, domain_alias_col::domain).to_int());
    if (domain == 0) {
        answer = index_answer("DeleteDomainResponse", 0);
        return;
    }
    if (request.field("alias") == "true") {
        delete_domain_alias(alias);
    } else {
        for (int row : domain_alias.select(domain_alias_col::domain, str(domain, 1))) delete_domain_alias(row);
    }
    answer = index_answer("DeleteDomainResponse", domain);
}

void soap_api_create_account(str& answer, session& caller, const str& inner)
{
    const account_request request(inner, {"domain", "type", "name"}, true);
    const str domain_name = request.field("domain");
    const str type = request.field("type").to_lower();
    const str name = request.field("name");
    if (domain_name.empty() || type.empty() || name.empty()) {
        soap_log_invalid(inner);
        answer = index_answer("CreateAccountResponse", 0);
        return;
    }
    // The domain as written: a name of no domain (or of one hidden from
    // the caller) makes no account, in no other domain.
    const int domain = soap_named_domain(caller, domain_name);
    if (domain == 0) {
        soap_log(5, str::sprintf("Wrong domain %s", str::make_arg(domain_name)));
        answer = index_answer("CreateAccountResponse", 0);
        return;
    }
    const str refusal = account_fields_refusal(caller.requester().level, domain, 0, type, request.others);
    if (!refusal.empty()) {
        soap_log(5, str("CreateAccount refused: ") + refusal);
        answer = soap_refusal_fault(refusal);
        return;
    }
    account_requester creator;
    creator.level = caller.requester().level;
    creator.variables[str("domain")] = str(domain, 1);
    std::list<str> names;
    for (const str& piece : split_list(name, ' '))
        if (!piece.empty()) names.push_back(piece);
    const int account = setup_account(creator, names, type);
    if (account == 0) {
        soap_log(5, str::sprintf("User already exists %s", str::make_arg(name)));
        answer = index_answer("CreateAccountResponse", 0);
        return;
    }
    if (has_type_table(type)) {
        table& type_table = find_table(type);
        const int row = type_table.add(true);
        users.set(account, users_col::id, str(row, 1), true);
        apply_account_fields(caller.requester().level, account, type, row, request.others, "SOAP: Create account value %s to %s");
    }
    answer = index_answer("CreateAccountResponse", account);
}

void soap_api_modify_account(str& answer, session& caller, const str& inner)
{
    const account_request request(inner, {"domain", "type", "name"}, true);
    const str type = request.field("type").to_lower();
    const str name = request.field("name");
    const int account = named_account(caller, request, inner);
    const int type_row = account == 0 ? 0 : users.get(account, users_col::id).to_int();
    if (type_row == 0) {
        // Nothing was changed: index 0, not the account's.
        if (account != 0) log_no_account(type, name);
        answer = index_answer("ModifyAccountResponse", 0);
        return;
    }
    // The type names the table written: another type than the account's own
    // would write into some other account's row of that table.
    if (users.get(account, users_col::type) != type) {
        soap_log(5, str::sprintf("Account %s is not of type %s", str::make_arg(name), str::make_arg(type)));
        answer = index_answer("ModifyAccountResponse", 0);
        return;
    }
    const str refusal = account_fields_refusal(caller.requester().level, account_domain(account), account, type, request.others);
    if (!refusal.empty()) {
        soap_log(5, str("ModifyAccount refused: ") + refusal);
        answer = soap_refusal_fault(refusal);
        return;
    }
    apply_account_fields(caller.requester().level, account, type, type_row, request.others, "SOAP: Modifz account value %s to %s");
    answer = index_answer("ModifyAccountResponse", account);
}

void soap_api_delete_account(str& answer, session& caller, const str& inner)
{
    const account_request request(inner, {"domain", "type", "name"}, false);
    const int account = named_account(caller, request, inner);
    if (account == 0) {
        answer = index_answer("DeleteAccountResponse", 0);
        return;
    }
    delete_account_aliases(account);
    answer = index_answer("DeleteAccountResponse", account);
}
