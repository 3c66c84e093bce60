#!/usr/bin/python3
"""Headless Chromium signs in to a running vantrel as a user, opens the call
page's browser phone and calls a number (or, given "answer" for the
number, waits to be called and answers), its microphone being a WAV file.
Once the call is up it waits for what the page measures (the loudest
frequency the far end sends, SRTP packet counts from getStats), saves
screenshots of the page in the call, hangs up and closes the browser.
Arguments: base URL, account, password, number, audio file, screenshot
prefix, seconds to talk. Prints one line "result {json}" with what the page
showed (the far end's frequency and packet counts, the in-call view's
party, the descriptions and candidates the server sent), or "error: ..."
lines.

Given "direct" after the seconds to talk, the test domain's name leads to
the base URL's host, whose origin counts as secure (the microphone needs
it) even when it is no loopback address, and Chromium also gathers ICE
candidates on loopback, the only interface of a host that has no other
address.

Given "page" for the account, it opens the public call page instead, with
the password argument as its query (domain, trunk and line), types the
number argument as the visitor's name and calls twice, each call waited
for until the far end has hung up (at most the seconds to talk): the page
must be able to call again after the far end ended its call."""
import json
import sys
import time
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from headless_chromium import start_chromium


def phone_state(driver):
    return driver.execute_script(
        "var s = document.getElementById('phone_state'); return s ? s.getAttribute('data-now') : null;")


def measures(driver):
    return driver.execute_script(
        "var p = window.vantrel_phone; return p ? {peak_hz: p.peak_hz, stats: p.stats, state: p.state, trace: p.trace} : null;")


def party(driver):
    """The in-call view's line of the other party: its label and its text."""
    return driver.execute_script(
        "var l = document.getElementById('phone_party'), p = document.getElementById('phone_caller');"
        "return (l ? l.textContent : '') + ' ' + (p ? p.textContent : '');")


def server_descriptions(driver):
    """The session descriptions and candidates the server sent the page over
    its WebSocket, as the browser's network log holds them."""
    found = {"sdp": [], "candidates": []}
    for entry in driver.get_log("performance"):
        try:
            message = json.loads(entry["message"])["message"]
            if message.get("method") != "Network.webSocketFrameReceived":
                continue
            frame = json.loads(message["params"]["response"]["payloadData"])
        except (KeyError, ValueError, TypeError):
            continue
        if not isinstance(frame, dict):
            continue
        for key in ("sdp", "invitesdp"):
            if key in frame:
                found["sdp"].append(frame[key])
        if "candidate" in frame:
            found["candidates"].append(frame["candidate"])
    return found


def calls_from_public_page(driver, base, query, name, screenshots, talk_seconds, result):
    driver.get(base + "/makecall.htm?" + query)
    WebDriverWait(driver, 20).until(lambda d: phone_state(d) == "idle")
    driver.find_element(By.ID, "phone_name").send_keys(name)
    result["calls"] = []
    for attempt in (1, 2):
        call = {}
        result["calls"].append(call)
        driver.find_element(By.ID, "phone_call").click()
        WebDriverWait(driver, 30).until(lambda d: phone_state(d) in ("connected", "idle", "failed", "unreached"))
        call["answered"] = phone_state(driver) == "connected"
        if not call["answered"]:
            driver.save_screenshot(screenshots + "-unanswered.png")
            call["trace"] = (measures(driver) or {}).get("trace")
            return
        driver.save_screenshot("%s-in-call-%d.png" % (screenshots, attempt))
        # The far end hangs up: the page goes back to idle by itself.
        WebDriverWait(driver, float(talk_seconds)).until(lambda d: phone_state(d) != "connected")
        call["ended_by_far_end"] = phone_state(driver) == "idle"
        call["trace"] = (measures(driver) or {}).get("trace")
        driver.save_screenshot("%s-after-%d.png" % (screenshots, attempt))


def main():
    base, account, password, number, audio, screenshots, talk_seconds = sys.argv[1:8]
    direct = sys.argv[8:9] == ["direct"]
    server_host = "127.0.0.1"
    flags = ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
             "--use-file-for-fake-audio-capture=" + audio, "--autoplay-policy=no-user-gesture-required"]
    if direct:
        # netloc keeps an IPv6 address's brackets, as the rule wants it.
        server_host = urllib.parse.urlsplit(base).netloc.rsplit(":", 1)[0]
        flags += ["--allow-loopback-in-peer-connection", "--unsafely-treat-insecure-origin-as-secure=" + base]
    flags.append("--host-resolver-rules=MAP pbx.example.test " + server_host)
    driver = start_chromium("1024,1250", flags, logs=True)
    result = {}
    try:
        driver.set_page_load_timeout(30)
        if account == "page":
            calls_from_public_page(driver, base, password, number, screenshots, talk_seconds, result)
            result["console"] = [entry.get("message", "") for entry in driver.get_log("browser")][-20:]
        else:
            driver.get(base + "/welcome.htm")
            driver.find_element(By.NAME, "login_account").send_keys(account)
            driver.find_element(By.NAME, "login_password").send_keys(password)
            driver.find_element(By.ID, "login").click()
            WebDriverWait(driver, 20).until(expected_conditions.url_contains("_index.htm"))
            driver.get(base + "/usr_callbutton.htm")
            WebDriverWait(driver, 20).until(lambda d: phone_state(d) == "idle")
            if number == "answer":
                # Called: once the server's push says the page's phone is
                # registered, the page rings, and its answer key takes the
                # call.
                WebDriverWait(driver, 20).until(lambda d: any(
                    '"registered":true' in entry for entry in (measures(d) or {}).get("trace") or []))
                print("waiting", flush=True)
                WebDriverWait(driver, 60).until(lambda d: phone_state(d) == "ringing")
                result["rang"] = True
                result["caller"] = driver.find_element(By.ID, "phone_caller").text
                driver.save_screenshot(screenshots + "-ringing.png")
                driver.find_element(By.ID, "phone_answer").click()
            else:
                driver.find_element(By.ID, "phone_number").send_keys(number)
                driver.find_element(By.ID, "phone_call").click()
            WebDriverWait(driver, 30).until(lambda d: phone_state(d) in ("connected", "idle", "failed", "unreached"))
            result["answered"] = phone_state(driver) == "connected"
            if result["answered"]:
                deadline = time.monotonic() + float(talk_seconds)
                # Talk for the time given; the page's figures settle meanwhile.
                WebDriverWait(driver, float(talk_seconds) + 10).until(
                    lambda d: time.monotonic() >= deadline or phone_state(d) != "connected")
                driver.save_screenshot(screenshots + "-in-call.png")
                result.update(measures(driver) or {})
                result["party"] = party(driver)
                if phone_state(driver) == "connected":
                    driver.find_element(By.ID, "phone_hangup").click()
                WebDriverWait(driver, 10).until(lambda d: phone_state(d) == "idle")
                driver.save_screenshot(screenshots + "-after.png")
            else:
                driver.save_screenshot(screenshots + "-unanswered.png")
                result["shown"] = phone_state(driver)
                result["trace"] = (measures(driver) or {}).get("trace")
            result["console"] = [entry.get("message", "") for entry in driver.get_log("browser")][-20:]
            result["server"] = server_descriptions(driver)
    except Exception as error:  # the test reads what went wrong
        print("error: %s" % error)
        try:
            driver.save_screenshot(screenshots + "-error.png")
            result["console"] = [entry.get("message", "") for entry in driver.get_log("browser")][-20:]
        except Exception:
            pass
    finally:
        driver.quit()
    print("result " + json.dumps(result))


if __name__ == "__main__":
    main()
