"""Headless Chromium under selenium for the browser tests of this folder."""
from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start_chromium(window_size, extra_flags=(), logs=False):
    """A Chromium driver with no window, of window_size ("width,height").
    logs: the driver keeps the console messages and the network events
    (get_log("browser"), get_log("performance"))."""
    options = webdriver.ChromeOptions()
    if logs:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=" + window_size) + tuple(extra_flags):
        options.add_argument(flag)
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def run_in_chromium(window_size, work):
    """Runs work(driver) in a fresh driver of window_size, pages given 20
    seconds to load; what goes wrong is printed as "error: ..." for the
    calling test to read, and the browser is closed in any case."""
    driver = start_chromium(window_size)
    try:
        driver.set_page_load_timeout(20)
        work(driver)
    except Exception as error:  # the test reads what went wrong
        print("error: %s" % error)
    finally:
        driver.quit()
