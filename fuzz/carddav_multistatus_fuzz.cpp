// Fuzz target for the reader of CardDAV multistatus answers, line by line,
// as an account's sync gets them: any text, read once into an empty copy
// and once more into the copy it left, keeps every known card under its
// href with names and numbers of one line each, asks only for cards (never
// for the collection), stores contacts only for their account, and never
// crashes or trips a sanitizer.
#include <cstddef>
#include <cstdint>

#include <list>

#include "db/schema.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/run_folder.h"
#include "integrations/carddav/carddav.h"
#include "integrations/carddav/carddav_sync.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"

namespace {

void set_up() REQUIRES(ctrl_run_mutex)
{
    static bool done = false;
    if (done) return;
    done = true;
    enter_run_folder("vantrel_carddav_fuzz");
    init_registry();
    init_tables();
}

bool one_line(const str& text)
{
    return !text.contains('\r') && !text.contains('\n');
}

void check_copy(const carddav& object, const std::list<str>& hrefs) REQUIRES(ctrl_run_mutex)
{
    for (const auto& [href, card] : object.contacts) {
        check(!href.empty());
        check(card.href == href);
        check(!card.name.contains(';') && !card.first.contains(';'));
        check(one_line(card.first) && one_line(card.name) && one_line(card.work) && one_line(card.cell) &&
              one_line(card.home));
    }
    // A card listed and then reported gone in the same answer is no longer
    // known, so a listed href need not be; it is never the collection's.
    for (const str& href : hrefs) check(!href.empty() && href != carddav_collection_href(object));
    for (int row = synced_contacts.first(); row != 0; row = synced_contacts.next(row)) {
        check(synced_contacts.get(row, synced_contacts_col::domain) == object.domain_id);
        check(synced_contacts.get(row, synced_contacts_col::user) == object.user_id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard control(ctrl_run_mutex);
    set_up();
    if (size > 100000) return 0;
    const str body(data, int(size));
    {
        carddav object;
        object.domain_id = str("3");
        object.user_id = str("17");
        object.principals_url = str("https://www.example.test/carddav/v1/principals");
        object.email = str("anna@example.test");
        std::list<str> hrefs;
        carddav_parse_multistatus(object, body, hrefs);
        check_copy(object, hrefs);
        // Read again into the copy it left, as the next sync would.
        std::list<str> again;
        carddav_parse_multistatus(object, body, again);
        check_copy(object, again);
    }
    synced_contacts.clear();
    return 0;
}
