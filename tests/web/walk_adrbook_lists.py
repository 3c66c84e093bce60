#!/usr/bin/env python3
"""The address books beyond their first ten entries, and the screening
marks set from the lists. The domain's book gets twelve entries through
REST; its page lists ten until a longer list is chosen, then all twelve,
and a search finds the one it names. Ticked on the list, one entry is
marked "block calls" and the list shows (B) beside it. User 200 sees the
same twelve in the company directory once it chooses a longer list, adds a
contact of its own, marks it "always let through" from its list (W), and
saving the contact again from its form keeps the mark. 200 then stores its
ActiveSync settings on the synchronisation card and starts a run.

Usage: walk_adrbook_lists.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import admin_walk
import feature_walk
from admin_walk import element_text, fill, send_and_wait, walk_failed
from feature_walk import by_id, choose

ENTRIES = 12
FOUND = "Quincy"
OWN_NUMBER = "5550777"


def rows(walk, table):
    from selenium.webdriver.common.by import By
    return walk.driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table)


def row_of(walk, table, text):
    from selenium.webdriver.common.by import By
    found = walk.driver.find_elements(By.XPATH, "//table[@id='%s']//tr[contains(., '%s')]" % (table, text))
    if len(found) != 1:
        raise walk_failed("%s has %d rows with %r" % (table, len(found), text))
    return found[0]


def tick(walk, table, text):
    from selenium.webdriver.common.by import By
    row_of(walk, table, text).find_element(By.CSS_SELECTOR, "input[type='checkbox']").click()


def search(walk, page, level, text, length):
    walk.open(page, level)
    fill(walk, "search_text", text)
    choose(walk, "search_length", length)
    send_and_wait(walk, by_id(walk, "search_apply"))
    walk.inspect(level)
    walk.open(page, level)


def numbers_shown(walk, table):
    """The numbers the rows link to, without the marks beside them."""
    from selenium.webdriver.common.by import By
    return sorted(row.find_elements(By.TAG_NAME, "a")[0].text for row in rows(walk, table))


def step_domain_book(walk, context):
    """Twelve entries through REST: ten listed, twelve after a longer list
    is chosen, one after a search; one is blocked from the list."""
    level = "admin"
    for n in range(ENTRIES):
        admin_walk.rest_request(context, "POST", "/rest/domain/%s/adrbook" % context.domain, {
            "adrbook": "0", "first": "Ann", "last": FOUND if n == 7 else "Contact%02d" % n,
            "number": "55501%02d" % n})
    walk.open("dom_adrbook.htm", level)
    if len(rows(walk, "adrbook_table")) != 10:
        raise walk_failed("the domain's book lists %d entries at first" % len(rows(walk, "adrbook_table")))
    search(walk, "dom_adrbook.htm", level, "", "50")
    shown = numbers_shown(walk, "adrbook_table")
    if shown != ["55501%02d" % n for n in range(ENTRIES)]:
        raise walk_failed("with 50 chosen the domain's book lists %r" % shown)
    walk.shoot("domain_book_whole")
    search(walk, "dom_adrbook.htm", level, FOUND.lower(), "50")
    shown = numbers_shown(walk, "adrbook_table")
    if shown != ["5550107"] or by_id(walk, "search_text").get_attribute("value") != FOUND.lower():
        raise walk_failed("searching %r lists %r" % (FOUND.lower(), shown))
    walk.shoot("domain_book_search")

    tick(walk, "adrbook_table", FOUND)
    send_and_wait(walk, by_id(walk, "black_contacts"))
    walk.inspect(level)
    if element_text(walk, "write_done") != "Saved.":
        raise walk_failed("blocking the ticked entry says %r" % element_text(walk, "write_done"))
    search(walk, "dom_adrbook.htm", level, "", "50")
    marked = [row.text for row in rows(walk, "adrbook_table") if "(B)" in row.text]
    if len(marked) != 1 or FOUND not in marked[0] or len(rows(walk, "adrbook_table")) != ENTRIES:
        raise walk_failed("after blocking, the rows marked (B) are %r" % marked)
    walk.shoot("domain_book_blocked")
    return "10 of 12 listed at first, all 12 with 50 chosen, 1 found by %r; it is marked (B)" % FOUND.lower()


def step_user_book(walk, context):
    """200 lists the whole company directory, adds a contact, lets it
    through from its list, and saves it again from its form."""
    from selenium.webdriver.common.by import By
    level = "user"
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in(level, context.user[0], context.user[1], admin_walk.start_page(walk))
    walk.open("usr_adrbook.htm", level)
    if len(rows(walk, "domain_table")) != 10:
        raise walk_failed("200's company directory lists %d entries at first" % len(rows(walk, "domain_table")))
    search(walk, "usr_adrbook.htm", level, "", "50")
    if len(rows(walk, "domain_table")) != ENTRIES or "(B)" not in row_of(walk, "domain_table", FOUND).text:
        raise walk_failed("with 50 chosen 200's company directory lists %r" % numbers_shown(walk, "domain_table"))

    fill(walk, "entry_first", "Own")
    fill(walk, "entry_last", "Friend")
    fill(walk, "entry_number", OWN_NUMBER)
    send_and_wait(walk, by_id(walk, "save_entry"))
    walk.inspect(level)
    walk.open("usr_adrbook.htm", level)
    tick(walk, "personal_table", OWN_NUMBER)
    send_and_wait(walk, by_id(walk, "white_contacts"))
    walk.inspect(level)
    if element_text(walk, "write_done") != "Saved.":
        raise walk_failed("letting the ticked contact through says %r" % element_text(walk, "write_done"))
    walk.open("usr_adrbook.htm", level)
    if "(W)" not in row_of(walk, "personal_table", OWN_NUMBER).text:
        raise walk_failed("the own contact shows %r" % row_of(walk, "personal_table", OWN_NUMBER).text)

    # Its form has no screening field: saving it keeps the mark.
    row_of(walk, "personal_table", OWN_NUMBER).find_element(By.LINK_TEXT, OWN_NUMBER).click()
    walk.inspect(level)
    fill(walk, "entry_last", "Friendly")
    send_and_wait(walk, by_id(walk, "save_entry"))
    walk.inspect(level)
    walk.open("usr_adrbook.htm", level)
    kept = row_of(walk, "personal_table", OWN_NUMBER).text
    if "(W)" not in kept or "Friendly" not in kept:
        raise walk_failed("after saving its form the own contact shows %r" % kept)
    search(walk, "usr_adrbook.htm", level, FOUND, "10")
    if numbers_shown(walk, "domain_table") != ["5550107"] or rows(walk, "personal_table"):
        raise walk_failed("searching %r on 200's page lists %r and %d own" % (
            FOUND, numbers_shown(walk, "domain_table"), len(rows(walk, "personal_table"))))
    walk.shoot("user_book_search")
    search(walk, "usr_adrbook.htm", level, "", "10")
    walk.shoot("user_book_marked")
    return "200 listed all 12 with 50 chosen, found %r by search; its own contact kept (W) after saving" % FOUND


def step_user_sync(walk, context):
    """200 stores its ActiveSync settings on the synchronisation card, finds
    them kept, and starts a synchronisation."""
    level = "user"
    walk.open("usr_adrbook.htm", level)
    settings = {"actsync_address": "https://mail.example.test/Microsoft-Server-ActiveSync",
                "actsync_username": "ann@example.test", "actsync_room": "700", "actsync_timer": "15"}
    for field, value in settings.items():
        fill(walk, field, value)
    fill(walk, "actsync_password", "sync-secret")
    choose(walk, "actsync_cert", "false")
    choose(walk, "actsync_calendar", "true")
    send_and_wait(walk, by_id(walk, "save_sync"))
    walk.inspect(level)
    if element_text(walk, "write_done") != "Saved.":
        raise walk_failed("saving the synchronisation settings says %r" % element_text(walk, "write_done"))
    walk.open("usr_adrbook.htm", level)
    kept = {field: by_id(walk, field).get_attribute("value") for field in settings}
    if kept != settings or feature_walk.chosen(walk, "actsync_cert") != "false" or \
            feature_walk.chosen(walk, "actsync_calendar") != "true" or by_id(walk, "actsync_password").get_attribute("value"):
        raise walk_failed("the synchronisation card reads %r when opened again" % kept)
    send_and_wait(walk, by_id(walk, "sync_now"))
    walk.inspect(level)
    walk.shoot("user_sync_started")
    if element_text(walk, "write_done") != "The synchronisation has started.":
        raise walk_failed("starting the synchronisation says %r" % element_text(walk, "write_done"))
    if rows(walk, "synced_table") or not by_id(walk, "synced_empty").is_displayed():
        raise walk_failed("with no mail server reached the synchronised list shows %r" % element_text(walk, "synced_table"))
    walk.sign_out(level)
    return "200's synchronisation settings were kept after a reload and a synchronisation was started"


if __name__ == "__main__":
    feature_walk.main("adrbook_lists", [
        ("domain book listed whole, searched and marked", step_domain_book),
        ("user lists searched and an own contact kept marked", step_user_book),
        ("synchronisation set and started", step_user_sync),
    ])
