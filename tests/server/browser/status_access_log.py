#!/usr/bin/env python3
"""Drives the status handler's access-log page in headless Chromium.

Usage: status_access_log.py BASE_URL RESPONSE_CODE METHOD

Opens BASE_URL/access_log, fills the record filter form with the response code and the
method, ticks "No bots", submits it, and prints the method and path of every row the
answer shows, one "METHOD PATH" a line, then the address the form led to.
The browser reaches loopback only: every other host name fails to resolve, no proxy,
no background services.
"""
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in (
        "--headless=new",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-dev-shm-usage",
        "--no-proxy-server",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-default-apps",
        "--disable-sync",
        "--no-first-run",
        "--user-data-dir=" + profile,
    ):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    base, code, method = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile)
        try:
            driver.set_page_load_timeout(20)
            driver.get(base + "/access_log")
            form = driver.find_element(By.ID, "statusRecordForm")
            form.find_element(By.NAME, "responseCode").send_keys(code)
            form.find_element(By.NAME, "method").send_keys(method)
            form.find_element(By.NAME, "noBots").click()
            old = driver.find_element(By.TAG_NAME, "html")
            driver.find_element(By.ID, "statusRecordSubmit").click()
            WebDriverWait(driver, 20).until(expected_conditions.staleness_of(old))
            for row in driver.find_elements(By.CSS_SELECTOR, "table tr"):
                cells = row.find_elements(By.TAG_NAME, "td")
                if len(cells) == 9:
                    print(cells[3].text + " " + cells[6].text)
            print("URL " + driver.current_url)
        finally:
            driver.quit()


if __name__ == "__main__":
    main()
