// Which members of a configuration archive belong to a domain out of a
// system administrator's reach: the row files whose rows belong to such a
// domain (directly or through the rows they belong to, db/row_domains.h),
// the files those rows name, and the recordings the server named for their
// accounts and names. His backup leaves them out, and his restore leaves
// the server's as they are. Control half, ctrl_run_mutex held.
#pragma once
#include <functional>
#include <map>
#include <set>

#include "core/string/str.h"
#include "db/row_domains.h"
#include "runtime/sync/half_mutexes.h"

class domain_members {
public:
    // reaches: whether a domain is in reach; rows: where the rows that
    // members belong to are read (the tables as they are, or an archive's
    // rows).
    domain_members(std::function<bool(int)> reaches, const row_source& rows) : reaches_(std::move(reaches)), rows_(rows)
    {
    }

    // Whether the member (a path below a table folder and its content) is
    // out of reach. Only a row file's content is read; any other file is
    // judged by its name. Row files come before the files they name: the
    // recordings folder is walked last.
    bool out_of_reach(const str& path, const str& content) REQUIRES(ctrl_run_mutex);

    // How many members were found out of reach.
    int count() const { return count_; }

private:
    std::function<bool(int)> reaches_;
    const row_source& rows_;
    // Files named by rows out of reach.
    std::set<str> named_files_;
    int count_ = 0;
};

// The table and row id of a row file member ("<folder>/<id>.xml" right in
// a table's folder); null for any other member.
const table* row_file_member(const str& path, int& id) REQUIRES(ctrl_run_mutex);

// The first column of a row's values (the row file of an archive) whose
// link leads to a domain out of reach or to nothing, judged on the rows the
// source reads: its domain, the row it belongs to, the row its type's
// table holds for an account, each row a column names by id (a dial plan,
// a trunk, a location, hold music, a button list, an account) and each
// file it names among files_out_of_reach or among the recordings of rows
// out of reach. A row that names a row of a hidden domain only by id
// would otherwise be judged the installation's and land in that domain.
// Empty when every link is in reach.
str unreached_link_column(const table& rows, int id, const std::map<str, str>& values, const row_source& source,
                          const std::function<bool(int)>& reaches, const std::set<str>& files_out_of_reach)
    REQUIRES(ctrl_run_mutex);
