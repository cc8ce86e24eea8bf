#!/usr/bin/python3
"""How long korvanta.html takes from the pick of a dump to its complete report
(the status filled, with its rows, map and download links), in headless
Chromium: the page's own performance measure "korvanta:N:NAME", from the
file input's change to the status. A fresh page per run (each run reads the
file anew), a warm-up first, then the median and the spread of RUNS runs.

    web_page_bench.py --page korvanta.html --maker make_sample_image
                      [--size BYTES] [--runs 21]

--maker draws the dump (the sample maker of tools/, ALI-3329C with its blocks
and erased flash between them); --size its size, 64 MiB by default. A size
over the page's limit measures the refusal.
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def one_run(driver, page, dump):
    driver.get(page)
    driver.find_element(By.CSS_SELECTOR, "[data-testid=file-input]").send_keys(dump)
    WebDriverWait(driver, 600).until(
        lambda d: d.execute_script(
            "return performance.getEntriesByType('measure')"
            ".some(m => m.name.startsWith('korvanta:'))"
        )
    )
    ms, status = driver.execute_script(
        "return [performance.getEntriesByType('measure').find(m => m.name.startsWith('korvanta:'))"
        ".duration, document.querySelector('[data-testid=status]').textContent]"
    )
    return ms / 1000, status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--size", type=int, default=64 << 20)
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="korvanta-bench.") as folder:
        dump = os.path.join(folder, "dump.bin")
        subprocess.run(
            [args.maker, "--model", "3", "--size", str(args.size), dump],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        options = Options()
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"):
            options.add_argument(arg)
        service = Service("/usr/bin/chromedriver")
        driver = webdriver.Chrome(service=service, options=options)
        try:
            page = "file://" + urllib.parse.quote(os.path.abspath(args.page))
            one_run(driver, page, dump)  # warm-up
            times = []
            for _ in range(args.runs):
                seconds, status = one_run(driver, page, dump)
                times.append(seconds)
        finally:
            driver.quit()
            if service.process is not None and service.process.poll() is None:
                service.process.kill()
                service.process.wait()
    load = os.getloadavg()[0]
    print(
        "%d bytes, status %s: median %.3f s (min %.3f, max %.3f) over %d runs; load %.2f"
        % (args.size, status, statistics.median(times), min(times), max(times), len(times), load)
    )


if __name__ == "__main__":
    main()
