#!/usr/bin/python3
"""Headless Chromium fills in the login form of a running vantrel and submits
it: prints the page it lands on and the title of that page, saves a
screenshot. Arguments: base URL, account, password, screenshot path.
Exit status 0 when the browser reached a page, 1 otherwise."""
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from headless_chromium import start_chromium


def main():
    base, account, password, screenshot = sys.argv[1:5]
    driver = start_chromium("1024,700", ["--host-resolver-rules=MAP pbx.example.test 127.0.0.1"])
    try:
        driver.set_page_load_timeout(30)
        driver.get(base + "/welcome.htm")
        driver.find_element(By.NAME, "login_account").send_keys(account)
        driver.find_element(By.NAME, "login_password").send_keys(password)
        driver.find_element(By.ID, "login").click()
        # The answer is a redirect held back a second, then the landing page.
        WebDriverWait(driver, 20).until(expected_conditions.url_contains("_index.htm"))
        WebDriverWait(driver, 10).until(lambda d: d.execute_script("return document.readyState") == "complete")
        driver.save_screenshot(screenshot)
        print(driver.current_url)
        print(driver.title)
        cookies = driver.get_cookies()
        print(" ".join(sorted("%s:%s:%s" % (c["name"], c.get("httpOnly"), c.get("sameSite")) for c in cookies)))
        return 0
    except Exception as error:  # the test prints what happened
        print("failed: %r at %s" % (error, driver.current_url))
        try:
            driver.save_screenshot(screenshot)
        except Exception:
            pass
        return 1
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())
