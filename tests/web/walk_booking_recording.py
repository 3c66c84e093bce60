"""A recorded conference booking's recording, from the room's booking list.

A conference room is made from the Accounts page and a recorded booking
from the room's page; its recording is written where the conference
records a booking ("recordings/conference" and the booking's key). The
booking list then shows a player and a download for it: the player's
source answers with the recording's bytes as audio/wav and the page's
player finds a length in it, and the browser downloads the same bytes
from the list's link. Neither answers without the session. Deleting the
booking from the list removes its recording with it.
"""
import os

import feature_walk
import walk_attendant
from admin_walk import fill, page_lacks, page_shows, walk_failed
from started_server import wait_until
from walk_mailbox_audio import player_loads
from walk_queue_conference import account_id, confirmed, made_from_accounts_page, save

ROOM = "720"
LEVEL = "admin"


def fetched_in_page(walk, url):
    """The status, the content type and the bytes of a GET the page makes
    with its session, as its player or its link would."""
    import base64
    answer = walk.driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "fetch(arguments[0], {credentials: arguments[1]}).then(r => r.arrayBuffer().then(b => {"
        "  var s = ''; new Uint8Array(b).forEach(c => s += String.fromCharCode(c));"
        "  done([r.status, r.headers.get('Content-Type') || '', btoa(s)]); }))"
        ".catch(e => done([0, 'error ' + e, '']));", url, "same-origin")
    return answer[0], answer[1], base64.b64decode(answer[2])


def fetched_without_session(walk, context, url):
    """The status, the content type and the first bytes of the same GET
    from a client that holds no session."""
    path = url.split("://", 1)[1].split("/", 1)[1]
    status, headers, body = context.server.get("/" + path, host=context.domain)
    return status, headers.get("Content-Type", ""), body[:16]


def booking_row(walk, name):
    from selenium.webdriver.common.by import By
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#booking_table tbody tr"):
        if name in row.text:
            return row
    raise walk_failed("the booking list has no row for %r: %r" % (
        name, walk.driver.find_element(By.ID, "booking_table").text))


def step_booking_recording(walk, context):
    from selenium.webdriver.common.by import By
    made_from_accounts_page(walk, LEVEL, ROOM, "Conference room")
    fill(walk, "conf_name", "Review room")
    save(walk, LEVEL, "save_conference")
    room_page = "dom_account.htm?id=%s" % account_id(walk, LEVEL, ROOM)

    fill(walk, "booking_name", "Recorded review")
    fill(walk, "booking_date", "12/30/2098")
    fill(walk, "booking_start", "10:00")
    fill(walk, "booking_end", "11:00")
    walk.driver.find_element(By.ID, "booking_record").click()
    save(walk, LEVEL, "create_booking")
    page_shows(walk, room_page, LEVEL, "booking_table", ["Recorded review (R)", ROOM])
    row = booking_row(walk, "Recorded review")
    booking = row.find_element(By.CSS_SELECTOR, "input[name='delete_conf']").get_attribute("value")
    if row.find_elements(By.CSS_SELECTOR, "audio") or row.find_elements(By.CSS_SELECTOR, "a.download"):
        raise walk_failed("the booking offers a recording before it has one")

    # What the conference writes for a recorded booking, where it writes it.
    recordings = os.path.join(context.server.directory, "recordings")
    os.makedirs(recordings, exist_ok=True)
    recording = walk_attendant.make_wav(os.path.join(recordings, "conferenceb%s.wav" % booking), (520, 1.5))
    with open(recording, "rb") as f:
        wanted = f.read()

    walk.open(room_page, LEVEL)
    row = booking_row(walk, "Recorded review")
    walk.shoot("booking_with_recording")
    sources = row.find_elements(By.CSS_SELECTOR, "audio source")
    if not sources:
        raise walk_failed("the recorded booking shows no player: %r" % row.get_attribute("innerHTML"))
    source = sources[0].get_attribute("src")
    status, kind, body = fetched_in_page(walk, source)
    if (status, kind, body) != (200, "audio/wav", wanted):
        raise walk_failed("the player's source %s answered %d %r with %d bytes, not the recording's %d" % (
            source, status, kind, len(body), len(wanted)))
    seconds = player_loads(walk, row.find_element(By.CSS_SELECTOR, "audio"))
    if abs(seconds - 1.5) > 0.1:
        raise walk_failed("the page's player finds %.2f seconds in a recording of 1.5" % seconds)

    # The list's download, by the browser as a person clicks it.
    link = row.find_element(By.CSS_SELECTOR, "a.download")
    status, kind, body = fetched_in_page(walk, link.get_attribute("href"))
    if (status, kind, body) != (200, "audio/wav", wanted):
        raise walk_failed("the download answered %d %r with %d bytes" % (status, kind, len(body)))
    folder = os.path.join(context.folder, "downloads")
    feature_walk.allow_downloads(walk, folder)
    link.click()
    with open(feature_walk.downloaded(folder, "conference%s.wav" % booking), "rb") as f:
        if f.read() != wanted:
            raise walk_failed("the downloaded file is not the booking's recording")

    # Without the session neither hands the recording out.
    for url in (source, link.get_attribute("href")):
        status, kind, start = fetched_without_session(walk, context, url)
        if kind == "audio/wav" or start.startswith(b"RIFF"):
            raise walk_failed("%s answered a client without a session with %d %r" % (url, status, kind))

    # Deleted from the list, the booking takes its recording with it.
    walk.open(room_page, LEVEL)
    confirmed(walk, LEVEL, booking_row(walk, "Recorded review").find_element(
        By.CSS_SELECTOR, "form.post_control button"))
    page_lacks(walk, room_page, LEVEL, "booking_table", "Recorded review")
    if not wait_until(lambda: not os.path.exists(recording), 10, 0.1):
        raise walk_failed("the deleted booking's recording %s is still there" % recording)
    context.phone_pages.append((room_page, "booking_room"))
    return ("booking %s's recording played from the list (%d bytes, %.2f s in the page's player) and "
            "downloaded; a client without the session got neither; deleted, the booking took its "
            "recording along" % (booking, len(wanted), seconds))


if __name__ == "__main__":
    feature_walk.main("booking_recording", [("a booking's recording plays and downloads from the list",
                                             step_booking_recording)])
