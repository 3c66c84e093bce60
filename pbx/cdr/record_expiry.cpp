// Expiry of call records; see record_expiry.h.
#include "pbx/cdr/record_expiry.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>

#include "ctrl/media_file_commands.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

// A limit that is not set (empty) lets every record stay by that rule.
struct expiry_limits {
    bool by_age = false;
    int keep_seconds = 0;
    bool by_count = false;
    int max_records = 0;
};

expiry_limits read_limits()
{
    expiry_limits limits;
    const str keep = registry_value(setting::cdr_keep).trim(blanks());
    limits.by_age = !keep.empty();
    limits.keep_seconds = parse_duration_text(keep);
    const str max = registry_value(setting::max_cdr_num).trim(blanks());
    limits.by_count = !max.empty();
    limits.max_records = max.to_int();
    return limits;
}

bool too_old(int record, const expiry_limits& limits, const atimestamp& now) REQUIRES(ctrl_run_mutex)
{
    if (!limits.by_age) return false;
    const str start_text = cdr.get(record, cdr_col::t0);
    if (start_text.empty()) return true;
    const atimestamp start(start_text);
    if (start > now) return false;
    return now.seconds_since(start) > limits.keep_seconds;
}

// The unanswered records of each domain, oldest first: a call nobody
// answered costs its caller nothing, so a stranger can make many, and they
// go before the records of calls that were answered. Built by one walk of
// the records at the first expiry, then kept up with the rows added since
// (ids only grow). Rows removed by anything but the expiry show in the
// count, and the index is built anew; an entry is checked against its row
// before it is used.
struct unanswered_records {
    bool built = false;
    int last_seen = 0;
    int rows = 0;
    std::map<str, std::set<int>> by_domain;
};

unanswered_records& unanswered() REQUIRES(ctrl_run_mutex)
{
    static unanswered_records index;
    return index;
}

bool is_unanswered(int record) REQUIRES(ctrl_run_mutex)
{
    return cdr.exists(record) && cdr.get(record, cdr_col::t1).trim(blanks()).empty();
}

void note_record(unanswered_records& index, int record) REQUIRES(ctrl_run_mutex)
{
    if (is_unanswered(record)) index.by_domain[cdr.get(record, cdr_col::d)].insert(record);
}

void keep_up_unanswered() REQUIRES(ctrl_run_mutex)
{
    unanswered_records& index = unanswered();
    const int newest = cdr.last();
    int added = 0;
    if (index.built && newest >= index.last_seen)
        for (int record = newest; record > index.last_seen; record = cdr.previous(record)) {
            note_record(index, record);
            added++;
        }
    if (!index.built || newest < index.last_seen || cdr.size() != index.rows + added) {
        index = unanswered_records();
        for (int record = cdr.first(); record != 0; record = cdr.next(record)) note_record(index, record);
        index.built = true;
    }
    index.last_seen = newest;
    index.rows = cdr.size();
}

// The domain's oldest record of a call nobody answered; 0 when it has none.
int oldest_unanswered_of(const str& domain) REQUIRES(ctrl_run_mutex)
{
    auto found = unanswered().by_domain.find(domain);
    if (found == unanswered().by_domain.end()) return 0;
    std::set<int>& records = found->second;
    while (!records.empty()) {
        const int record = *records.begin();
        if (is_unanswered(record) && cdr.get(record, cdr_col::d) == domain) return record;
        records.erase(records.begin());
    }
    return 0;
}

// The oldest record of the domain that holds the most; 0 when there is none.
// One look-up per domain through the index of the records' domain column,
// however many records there are.
int oldest_of_fullest_domain() REQUIRES(ctrl_run_mutex)
{
    const std::vector<std::pair<str, int>> counts = cdr.value_counts(cdr_col::d);
    int most = 0;
    for (const auto& [domain, count] : counts) most = std::max(most, count);
    // Only the domains holding the most can be chosen: the others' oldest
    // rows are not looked up.
    std::vector<record_group> groups;
    groups.reserve(counts.size());
    for (const auto& [domain, count] : counts)
        groups.push_back({count, count == most ? cdr.first_where(cdr_col::d, domain) : 0});
    const int fullest = fullest_record_group(groups);
    if (fullest < 0) return 0;
    const int oldest = groups[size_t(fullest)].oldest;
    // Within that domain, what a stranger made for free goes first.
    const int unanswered_record = oldest_unanswered_of(cdr.get(oldest, cdr_col::d));
    return unanswered_record != 0 ? unanswered_record : oldest;
}

void delete_recordings(const std::set<int>& rows) REQUIRES(ctrl_run_mutex)
{
    for (int recording : rows) {
        // Only a file of the recordings folder goes, whatever the row names.
        const str file = row_file(recs, recording, recs_col::f);
        const int domain = recs.get(recording, recs_col::d).to_int();
        log_add_with_domain(log_category::GENERAL, 7, domain > 0 ? domain : 0,
                            str::sprintf("Deleting recording %s", str::make_arg(file)));
        if (!file.empty()) send_delete_file(file, false);
        recs.remove(recording);
    }
}

}  // namespace

int fullest_record_group(const std::vector<record_group>& groups)
{
    int fullest = -1;
    for (size_t i = 0; i < groups.size(); i++) {
        const record_group& group = groups[i];
        if (group.count <= 0 || group.oldest <= 0) continue;
        if (fullest >= 0) {
            const record_group& best = groups[size_t(fullest)];
            if (group.count < best.count || (group.count == best.count && group.oldest > best.oldest)) continue;
        }
        fullest = int(i);
    }
    return fullest;
}

int parse_duration_text(const str& given)
{
    const str text = given.trim(blanks());
    if (text.empty()) return 0;
    int unit = 0;
    switch (text[text.length() - 1]) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 604800; break;
        default: break;
    }
    if (unit == 0) return text.to_int();
    // Multiplied in 64 bits, where no 32-bit number times a week can wrap,
    // and held within the seconds the limit is kept in.
    const int64_t seconds = int64_t(text.leftstr(text.length() - 1).trim(blanks()).to_int()) * unit;
    return int(std::clamp<int64_t>(seconds, INT_MIN, INT_MAX));
}

void expire_cdrs(const atimestamp& now)
{
    const expiry_limits limits = read_limits();
    if (!limits.by_age && !limits.by_count) return;
    const bool with_recordings = registry_value(setting::delete_rec) == "true";
    if (limits.by_count && cdr.size() > limits.max_records) keep_up_unanswered();
    for (int done = 0; done < expired_records_per_run; done++) {
        const int oldest = cdr.first();
        if (oldest == 0) return;
        int record = 0;
        if (too_old(oldest, limits, now))
            record = oldest;
        else if (limits.by_count && cdr.size() > limits.max_records)
            record = oldest_of_fullest_domain();
        if (record == 0) return;
        const str link = cdr.get(record, cdr_col::rl);
        const str call_id = cdr.get(record, cdr_col::i);
        if (!link.empty()) {
            // The rows this record's call left, whatever Call-ID they share.
            if (with_recordings) delete_recordings(recs.select(recs_col::rl, link));
            cdre.remove_where(cdre_col::rl, link);
            cdrt.remove_where(cdrt_col::rl, link);
            cdri.remove_where(cdri_col::rl, link);
        } else if (call_id.empty()) {
            // Matching the other tables by an empty call id would take rows
            // of unrelated calls: only the record itself goes.
            log_add_with_domain(log_category::APP, 1, 0,
                                str::sprintf("Object %d has no CDR call-ID", str::make_arg(record)));
        } else {
            // A record written before records were linked: its rows are those
            // of its Call-ID that carry no link either, so a linked call's
            // rows never go with it.
            const str unlinked;
            if (with_recordings) delete_recordings(recs.select(recs_col::c, call_id, recs_col::rl, unlinked));
            cdre.remove_where(cdre_col::cid, call_id, cdre_col::rl, unlinked);
            cdrt.remove_where(cdrt_col::cid, call_id, cdrt_col::rl, unlinked);
            cdri.remove_where(cdri_col::cid, call_id, cdri_col::rl, unlinked);
        }
        unanswered_records& index = unanswered();
        const auto entry = index.by_domain.find(cdr.get(record, cdr_col::d));
        if (entry != index.by_domain.end()) entry->second.erase(record);
        if (index.built && cdr.exists(record) && record <= index.last_seen) index.rows--;
        cdr.remove(record);
    }
}
