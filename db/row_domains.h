// Which domain holds each row of every table, stated once per table beside
// the schema (db/table_list.h): a column that holds the domain's id, the
// row the row belongs to (an account, a call, a trunk, a plan, a list),
// both (the column first, the owner where it is empty), or none (the
// installation's own rows). One function follows those links, so that every
// face that reads, writes, deletes, exports or restores rows by table name
// and id asks the same question and gets the same answer; the domain reader
// (pbx/accounts/domain_reader.h) says whether the caller reaches the domain.
//
// Each table global of db/table_list.h has its VANTREL_ROWS_<global> line
// here; row_domains.cpp expands the table list over them, so a table added
// without its line stops the build.
#pragma once
#include <map>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class table;

enum class row_owner : unsigned char {
    // The installation's own rows: no domain holds them.
    installation,
    // The row is a domain.
    domain_row,
    // The domain column, else the row the owner column names.
    linked,
    // The row's id is the "id" of the account ("users" row) whose "type"
    // is this table's name: the rows of the account types.
    account_type,
};

struct row_domain_rule {
    row_owner owner = row_owner::installation;
    // The column holding the domain's id; null for none.
    const char* domain_column = nullptr;
    // The column naming the row this one belongs to, and its table; null
    // for none.
    const char* owner_column = nullptr;
    const table* owner_table = nullptr;
};

#define VANTREL_ROWS_OF_INSTALLATION {row_owner::installation, nullptr, nullptr, nullptr}
#define VANTREL_ROWS_A_DOMAIN {row_owner::domain_row, nullptr, nullptr, nullptr}
#define VANTREL_ROWS_IN_COLUMN(column) {row_owner::linked, column, nullptr, nullptr}
#define VANTREL_ROWS_OWNED_BY(column, owner) {row_owner::linked, nullptr, column, &table_access::whole(owner)}
#define VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY(domain, column, owner) \
    {row_owner::linked, domain, column, &table_access::whole(owner)}
#define VANTREL_ROWS_OF_ACCOUNT_TYPE {row_owner::account_type, nullptr, nullptr, nullptr}

#define VANTREL_ROWS_domains VANTREL_ROWS_A_DOMAIN
#define VANTREL_ROWS_domain_alias VANTREL_ROWS_IN_COLUMN("domain")
// An account's domain is its primary name's where the row lacks it.
#define VANTREL_ROWS_users VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("domain", "alias", user_alias)
#define VANTREL_ROWS_user_alias VANTREL_ROWS_IN_COLUMN("domain")
// The system administrators have no domain.
#define VANTREL_ROWS_admins VANTREL_ROWS_IN_COLUMN("domain")
#define VANTREL_ROWS_extensions VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_extlog VANTREL_ROWS_OWNED_BY("u", users)
#define VANTREL_ROWS_agent_logins VANTREL_ROWS_OWNED_BY("e", users)
#define VANTREL_ROWS_macs VANTREL_ROWS_OWNED_BY("user", users)
// The engine's CSeq numbers of registrations, by Call-ID and tag.
#define VANTREL_ROWS_cseqs VANTREL_ROWS_OF_INSTALLATION
#define VANTREL_ROWS_cells VANTREL_ROWS_OWNED_BY("user", users)
#define VANTREL_ROWS_attendants VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_autocallback VANTREL_ROWS_OWNED_BY("fuser", users)
#define VANTREL_ROWS_callingcards VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_hunts VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_hoots VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_srvflags VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_ivrnodes VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_acds VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_conferences VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_orbits VANTREL_ROWS_OF_ACCOUNT_TYPE
// A conference's bookings name the conference account.
#define VANTREL_ROWS_schedules VANTREL_ROWS_OWNED_BY("id", users)
#define VANTREL_ROWS_wipers VANTREL_ROWS_IN_COLUMN("domain")
// A binding written without its domain belongs to its account's.
#define VANTREL_ROWS_registrations VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("domain", "tuser", users)
#define VANTREL_ROWS_regidx VANTREL_ROWS_OWNED_BY("user", users)
#define VANTREL_ROWS_dial_plan VANTREL_ROWS_IN_COLUMN("domain")
#define VANTREL_ROWS_dial_plan_entry VANTREL_ROWS_OWNED_BY("id", dial_plan)
#define VANTREL_ROWS_cobjs VANTREL_ROWS_IN_COLUMN("domain")
// A leg is its call's.
#define VANTREL_ROWS_legs VANTREL_ROWS_OWNED_BY("ref", cobjs)
#define VANTREL_ROWS_synced_contacts VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("domain", "user", users)
#define VANTREL_ROWS_adrbook VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("domain", "user", users)
// A voicemail message is its mailbox's.
#define VANTREL_ROWS_messages VANTREL_ROWS_OWNED_BY("user", users)
#define VANTREL_ROWS_held_messages VANTREL_ROWS_OWNED_BY("receiver", users)
#define VANTREL_ROWS_trunks VANTREL_ROWS_IN_COLUMN("domain")
#define VANTREL_ROWS_colines VANTREL_ROWS_OF_ACCOUNT_TYPE
#define VANTREL_ROWS_lamps VANTREL_ROWS_OWNED_BY("user", users)
// No domain: hold music shared by every domain.
#define VANTREL_ROWS_mohs VANTREL_ROWS_IN_COLUMN("domain")
#define VANTREL_ROWS_audiofiles VANTREL_ROWS_IN_COLUMN("domain")
#define VANTREL_ROWS_button_lists VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("domain", "user", users)
#define VANTREL_ROWS_buttons VANTREL_ROWS_OWNED_BY("profile", button_lists)
#define VANTREL_ROWS_pnp_parms VANTREL_ROWS_OF_INSTALLATION
#define VANTREL_ROWS_accesslist VANTREL_ROWS_OF_INSTALLATION
#define VANTREL_ROWS_webpages VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("domain", "user", users)
#define VANTREL_ROWS_certificates VANTREL_ROWS_OF_INSTALLATION
#define VANTREL_ROWS_locations VANTREL_ROWS_IN_COLUMN("domain")
#define VANTREL_ROWS_images VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("domain", "user", users)
#define VANTREL_ROWS_billcfg VANTREL_ROWS_IN_COLUMN("domain")
#define VANTREL_ROWS_billdata VANTREL_ROWS_IN_COLUMN("domain")
#define VANTREL_ROWS_billcatcfg VANTREL_ROWS_IN_COLUMN("domain")
#define VANTREL_ROWS_billcatdata VANTREL_ROWS_IN_COLUMN("d")
#define VANTREL_ROWS_billcdr VANTREL_ROWS_IN_COLUMN("d")
#define VANTREL_ROWS_billjob VANTREL_ROWS_IN_COLUMN("domain")
// The call records carry their domain ("d"); an extension's and a
// segment's records name their account too.
#define VANTREL_ROWS_cdrt VANTREL_ROWS_IN_COLUMN("d")
#define VANTREL_ROWS_cdr VANTREL_ROWS_IN_COLUMN("d")
#define VANTREL_ROWS_cdre VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("d", "u", users)
#define VANTREL_ROWS_cdri VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("d", "u", users)
#define VANTREL_ROWS_recs VANTREL_ROWS_IN_COLUMN_ELSE_OWNED_BY("d", "e", users)
#define VANTREL_ROWS_rates VANTREL_ROWS_OWNED_BY("trunk", trunks)
#define VANTREL_ROWS_outbounds VANTREL_ROWS_OWNED_BY("user", users)
// A monitor is its CSTA session's, which names its device by address.
#define VANTREL_ROWS_csta_monitors VANTREL_ROWS_OF_INSTALLATION

// Where the links read rows: the tables as they are; one row's values over
// another source (a write's over the stored row, a row file's over its
// archive's); or an archive's row files in place of the tables.
class row_source {
public:
    // The tables as they are.
    row_source() = default;
    // The values stand for row id of the table; every other row is read from
    // under. Both must outlive the source.
    row_source(const table& rows, int id, const std::map<str, str>& values, const row_source& under)
        : under_(&under), rows_(&rows), id_(id), values_(&values)
    {
    }
    // The row files by member path ("<folder>/<id>.xml"), each read once
    // when first asked for; they must outlive the source.
    explicit row_source(const std::map<str, str>& row_files) : row_files_(&row_files) {}
    row_source(const row_source&) = delete;
    row_source& operator=(const row_source&) = delete;

    // The column's value in row id of the table; empty for a row or a
    // column that is not there.
    str value(const table& rows, int id, const str& column) const REQUIRES(ctrl_run_mutex);
    // Whether row id of the table is there.
    bool exists(const table& rows, int id) const REQUIRES(ctrl_run_mutex);
    // The account whose "type" is the table's name and whose "id" is the
    // row; 0 for none.
    int account_of_type_row(const table& rows, int id) const REQUIRES(ctrl_run_mutex);

private:
    const std::map<str, str>* file_values(const table& rows, int id) const REQUIRES(ctrl_run_mutex);

    const row_source* under_ = nullptr;
    const table* rows_ = nullptr;
    int id_ = 0;
    const std::map<str, str>* values_ = nullptr;
    const std::map<str, str>* row_files_ = nullptr;
    mutable std::map<str, std::map<str, str>> read_;
    // The accounts of the row files by their type and type row.
    mutable std::map<std::pair<str, int>, int> accounts_of_type_rows_;
    mutable bool accounts_indexed_ = false;
};

// The tables as they are.
const row_source& stored_rows();

// The rule of a table; the installation's for a table of no rule.
const row_domain_rule& row_domain_rule_of(const table& rows);

// The domain that holds row id of the table, following the rows it belongs
// to: 0 for the installation's rows and for a row (or an owner row) that
// is not there.
int row_domain(const table& rows, int id, const row_source& source = stored_rows()) REQUIRES(ctrl_run_mutex);

// A column a write sets that places the row in a domain, and the row its
// value names there: the domain for the domain column, the owner row for
// the owner column, and for an account's "id" the row of its type's table
// (which the account then holds).
struct placing_link {
    str column;
    const table* target = nullptr;
    int id = 0;
};
// The placing columns among the written ones, in name order; a value that
// names no row ("" or "0") places the row nowhere and is left out.
std::vector<placing_link> placing_links(const table& rows, int id, const std::map<str, str>& written)
    REQUIRES(ctrl_run_mutex);
