// Background reading of the large tables: a queue of tables, each with the
// row ids its folder listed, read 64 rows per call on the control timer
// queue, 10 ms apart, so that the control half keeps serving in between.
#include "db/background_reading.h"

#include <deque>
#include <list>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"

timeout table_reading_timer;

namespace {

struct pending_read {
    explicit pending_read(table& t) : target(&t) {}
    table* target;
    std::list<int> ids;
};

// Front entry: the table being read now.
std::deque<pending_read> pending_reads;
bool table_reading_started = false;

// Call records first, then the others; "adrbook" is declared with the tables
// read at start-up but its rows wait for this reading too.
void queue_all_tables() REQUIRES(ctrl_run_mutex)
{
    queue_table_reading(table_access::whole(cdr), str("cdr"));
    queue_table_reading(table_access::whole(cdrt), str("cdrt"));
    queue_table_reading(table_access::whole(cdre), str("cdre"));
    queue_table_reading(table_access::whole(cdri), str("cdri"));
    queue_table_reading(table_access::whole(recs), str("recs"));
    queue_table_reading(table_access::whole(rates), str("rates"));
    queue_table_reading(table_access::whole(adrbook), str("adrbook"));
    queue_table_reading(table_access::whole(outbounds), str("outbounds"));
}

}  // namespace

void queue_table_reading(table& target, const str& name)
{
    pending_reads.emplace_back(target);
    table_reading_started = true;
    target.open(name);
    std::list<int>& ids = pending_reads.back().ids;
    target.list_rows_at_open(ids);
    // A row file at or above the id counter (a counter file that was lost or
    // restored older than the rows) would be overwritten by the next new row
    // before its turn came; read those at once, so that new rows skip them.
    const int next_id = target.get_index();
    for (auto it = ids.begin(); it != ids.end();) {
        if (*it >= next_id) {
            target.read_row(*it);
            it = ids.erase(it);
        } else {
            ++it;
        }
    }
}

void delayed_table_reading()
{
    ctrl_run_mutex.must_own();
    for (;;) {
        if (pending_reads.empty()) {
            if (log_enabled(log_category::GENERAL, 3))
                log_add_message(log_category::GENERAL, 3, 0, str("Done reading large tables"), empty_str);
            return;
        }
        pending_read& front = pending_reads.front();
        if (!front.ids.empty()) break;
        pending_reads.pop_front();
    }
    pending_read& front = pending_reads.front();
    for (int count = 0; count < table_reading_batch && !front.ids.empty(); count++) {
        const int id = front.ids.front();
        front.ids.pop_front();
        front.target->read_row(id);
    }
    table_reading_timer.callback(http_thread_queue, rtimestamp::ms2ticks(table_reading_interval_ms),
                                 callback_argument(delayed_table_reading));
}

void read_large_tables()
{
    declare_large_tables();
    // A second start reads afresh instead of queueing every table twice.
    table_reading_timer.clear();
    pending_reads.clear();
    queue_all_tables();
    delayed_table_reading();
}

void restart_table_reading()
{
    if (table_reading_started) read_large_tables();
}

bool check_reading_tables()
{
    ctrl_run_mutex.must_own();
    return table_reading_started && pending_reads.empty();
}
