#!/usr/bin/python3
"""The page, korvanta.html, as a user's browser runs it: opened through
file:// in headless Chromium (Debian's chromium and chromium-driver, driven by
python3-selenium), fed the bundled samples and damaged copies of them through
its file input all at once, and every field it shows checked against
korvanta-cli's answer for the same file: info --json (board, status, block
rows, hints), map --svg (the picture), extract --all and normalize (the
downloads, byte for byte), info --hash --json (the SHA-256 on request), diff
--json (the comparison). It also checks that the page asked for nothing but
file:, data: and blob: URLs, that the keyboard reaches the file input, that
a phone's width needs no sideways scrolling, and refuses a file over its limit
with a message naming it; it leaves screenshots at desktop and phone width.

    test_page.py --page korvanta.html --cli korvanta-cli [--samples DIR]
                 [--screenshots DIR] [unittest names...]

Run with Debian's python3 (/usr/bin/python3), which python3-selenium is for.
"""
import argparse
import base64
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LIMIT = 1 << 30  # the page's limit: 1 GiB
WAIT = 120  # seconds before a wait gives up: a hang, not a speed goal


def swap16(data):
    out = bytearray(data)
    out[0 : len(data) - 1 : 2], out[1 : len(data) : 2] = (
        data[1 : len(data) : 2],
        data[0 : len(data) - 1 : 2],
    )
    return bytes(out)


def swap32(data):
    whole = len(data) - len(data) % 4
    out = bytearray(data)
    for k in range(4):
        out[k:whole:4] = data[3 - k : whole : 4]
    return bytes(out)


def make_inputs(folder):
    """The files the page is fed, by name; the samples first."""
    samples = sorted(n for n in os.listdir(ARGS.samples) if n.endswith(".bin"))
    files = {}
    for name in samples:
        with open(os.path.join(ARGS.samples, name), "rb") as f:
            files[name] = f.read()
    c = files["ali3329c.bin"]
    files["swapped.bin"] = swap16(c)  # byte_swapped: --swap16 mends it
    files["reversed.bin"] = swap32(c)  # word_reversed: --swap32
    files["shifted.bin"] = b"\x5a" * 6 + c  # shifted: --skip 6
    changed = bytearray(c)
    changed[0x2C0100] ^= 0xFF  # one byte of the logo block
    files["changed.bin"] = bytes(changed)
    # Stamps holding bytes outside printable ASCII (the logo block's version
    # "V1.1.0" at 0x2C0020, and its date): shown as info's table shows them.
    odd = bytearray(c)
    odd[0x2C0020:0x2C0023] = b"\xe9\x01\\"
    odd[0x2C0030] = 0x7F
    files["stamps.bin"] = bytes(odd)
    files["random.bin"] = random.Random(30).randbytes(96 * 1024)
    files["empty.bin"] = b""
    files["erased.bin"] = b"\xff" * (64 * 1024)  # blank
    files["boot.bin"] = c[:0x18000]  # no_maincode: the bootloader block alone
    # The bootloader and main-code headers only: every other block absent,
    # the main code's extent reaching past the end.
    files["cut.bin"] = c[: 0x20000 + 0x1000]
    # A dump whose name has a space and a character outside ASCII, and one
    # whose name is markup: shown as text, never run as markup.
    files["box 2 \u00e9.bin"] = files["ali3329b.bin"]
    files['<img src=x onerror=alert(1)> & "q".bin'] = files["ali3329b.bin"]
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    # Over the limit, as a sparse file: the page refuses it unread.
    with open(os.path.join(folder, "huge.bin"), "wb") as f:
        f.truncate(LIMIT + 1)
    return list(files) + ["huge.bin"]


def cli(*args, cwd):
    """korvanta-cli's exit code and standard output."""
    run = subprocess.run(
        [ARGS.cli] + list(args),
        cwd=cwd,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
    )
    return run.returncode, run.stdout


def canonical_svg(text):
    """An SVG as canonical XML, so that the page's serialization and the file
    korvanta-cli writes compare equal when they hold the same picture."""
    return ET.canonicalize(text, strip_text=True)


# Everything the contract fixes, read from the page in one script.
COLLECT = """
const q = (r, s) => Array.from(r.querySelectorAll('[data-testid=' + s + ']'));
return q(document, 'report').map(r => ({
  file: r.getAttribute('data-file'),
  board: q(r, 'board').map(e => e.textContent),
  status: q(r, 'status').map(e => e.textContent),
  rows: q(r, 'block-row').map(e => [e.getAttribute('data-name'), e.getAttribute('data-offset'),
                                    e.getAttribute('data-version'), e.getAttribute('data-date')]),
  hints: q(r, 'hint').map(e => e.textContent),
  maps: q(r, 'map').map(e => { const s = e.querySelector('svg');
                              return s ? new XMLSerializer().serializeToString(s) : ''; }),
  saves: q(r, 'save-block').map(e => [e.getAttribute('data-name'), e.getAttribute('download'),
                                      e.getAttribute('href')]),
  mended: q(r, 'save-mended').map(e => [e.getAttribute('download'), e.getAttribute('href')]),
  text: r.textContent,
}));
"""

# The bytes behind a link's href, as base64.
FETCH = """
const done = arguments[arguments.length - 1];
fetch(arguments[0]).then(r => r.blob()).then(b => {
  const reader = new FileReader();
  reader.onload = () => done(reader.result.slice(reader.result.indexOf(',') + 1));
  reader.readAsDataURL(b);
}).catch(e => done('error: ' + e));
"""


# The window's width, the page's, and the elements that stick out past the
# window's edge without a box inside the window that scrolls them.
WIDTHS = """
window.scrollTo(0, 0);
const edge = window.innerWidth + 1;
const cut = Array.from(document.querySelectorAll('body *')).filter(e => {
  if (e.getBoundingClientRect().right <= edge || e.getClientRects().length === 0) return false;
  for (let a = e.parentElement; a; a = a.parentElement) {
    if (['auto', 'scroll'].includes(getComputedStyle(a).overflowX))
      return a.getBoundingClientRect().right > edge;
  }
  return true;
}).map(e => e.tagName + ' ' + (e.getAttribute('data-testid') || e.className));
return [window.innerWidth, document.documentElement.scrollWidth, cut.slice(0, 5)];
"""


# The report of one file, by its name.
REPORT_OF = "[data-testid=report][data-file='%s']"


def offset_text(side):
    """diff --json's side of a block as the page shows its offset."""
    return "0x%08X" % side["offset"] if side else "-"


def compare(driver, a, b):
    """Picks A and B by name, presses Compare, and reads the comparison."""
    driver.execute_script(
        """
        for (const [id, name] of [['compare-a', arguments[0]], ['compare-b', arguments[1]]]) {
          const s = document.querySelector('[data-testid=' + id + ']');
          s.value = Array.from(s.options).find(o => o.text.startsWith(name + ' (')).value;
        }""",
        a,
        b,
    )
    driver.find_element(By.CSS_SELECTOR, "[data-testid=compare-run]").click()
    return driver.execute_script(
        """
        const r = document.querySelector('[data-testid=compare-report]');
        return {a: r.getAttribute('data-a'), b: r.getAttribute('data-b'), text: r.textContent,
                rows: Array.from(r.querySelectorAll('[data-testid=compare-row]')).map(e =>
                  [e.getAttribute('data-name'), e.getAttribute('data-state'),
                   e.cells[2].textContent, e.cells[5].textContent]),
                cells: Array.from(r.querySelectorAll('[data-testid=compare-row]')).map(e =>
                  Array.from(e.cells).map(c => c.textContent))};"""
    )


def setUpModule():
    Page.start()


def tearDownModule():
    Page.stop()


class Page(unittest.TestCase):
    """The page fed every input at once: one browser for all the tests."""

    @classmethod
    def start(cls):
        cls.folder = tempfile.mkdtemp(prefix="korvanta-page.")
        cls.inputs = make_inputs(cls.folder)
        options = Options()
        for arg in (
            "--headless=new",
            "--no-sandbox",
            "--disable-gpu",
            "--window-size=1280,1400",
            "--disable-dev-shm-usage",
        ):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        # chromedriver leads a process group of its own, which the browser it
        # starts joins: stop() can end whatever is left of both by that id.
        cls.service = Service("/usr/bin/chromedriver", popen_kw={"start_new_session": True})
        cls.driver = None
        try:
            cls.driver = webdriver.Chrome(service=cls.service, options=options)
            cls.driver.set_script_timeout(WAIT)
            cls.driver.get("file://" + urllib.parse.quote(os.path.abspath(ARGS.page)))
            field = cls.driver.find_element(By.CSS_SELECTOR, "[data-testid=file-input]")
            field.send_keys("\n".join(os.path.join(cls.folder, n) for n in cls.inputs))
            # The status is filled last: a report with one is complete.
            WebDriverWait(cls.driver, WAIT).until(
                lambda d: d.execute_script(
                    "const r = document.querySelectorAll('[data-testid=report]');"
                    "return r.length === arguments[0] && Array.from(r).every(e =>"
                    " (e.querySelector('[data-testid=status]') || {}).textContent);",
                    len(cls.inputs),
                )
            )
            cls.reports = {r["file"]: r for r in cls.driver.execute_script(COLLECT)}
        except BaseException:
            cls.stop()
            raise

    @classmethod
    def stop(cls):
        try:
            if cls.driver is not None:
                cls.driver.quit()
        finally:
            # quit() ends the browser and chromedriver; whatever a failed quit
            # left of them goes with chromedriver's process group.
            # While chromedriver is not reaped its id cannot name another group.
            process = cls.service.process
            if process is not None and process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            shutil.rmtree(cls.folder, ignore_errors=True)

    def info(self, name):
        code, out = cli("info", "--json", name, cwd=self.folder)
        self.assertIn(code, (0, 1), name)
        return json.loads(out)

    def fetch(self, href):
        self.assertTrue(href.startswith(("blob:", "data:")), href)
        got = self.driver.execute_async_script(FETCH, href)
        self.assertFalse(got.startswith("error"), got)
        return base64.b64decode(got)

    def fed(self):
        """The inputs the core reads (not the one refused unread)."""
        return [n for n in self.inputs if n != "huge.bin"]

    def test_every_file_has_one_report(self):
        self.assertEqual(sorted(self.reports), sorted(self.inputs))
        for name, r in self.reports.items():
            with self.subTest(name):
                self.assertEqual(len(r["status"]), 1)
                self.assertEqual(len(r["board"]), 1)
                self.assertIn(name, r["text"])
        # The name that is markup stands as its characters.
        self.assertEqual(
            self.driver.execute_script(
                "return document.querySelectorAll('[data-testid=report] img').length"
            ),
            0,
        )

    def test_board_status_and_block_rows_are_info_json(self):
        for name in self.fed():
            with self.subTest(name):
                info, page = self.info(name), self.reports[name]
                self.assertEqual(page["status"], [info["status"]])
                self.assertEqual(page["board"], [info["board"]["name"] if info["board"] else ""])
                rows = [
                    [
                        b["name"],
                        "0x%08X" % b["offset"] if b["found"] else "-",
                        b["version"] or "",
                        b["date"] or "",
                    ]
                    for b in info["blocks"]
                ]
                self.assertEqual(page["rows"], rows)

    def test_the_inputs_cover_accepted_rejected_and_absent_blocks(self):
        # The comparisons above are only as strong as the variety they see.
        statuses = {self.info(n)["status"] for n in self.fed()}
        self.assertTrue({"ok", "no_bootloader", "no_maincode"} <= statuses, statuses)
        self.assertIn("-", [row[1] for row in self.reports["cut.bin"]["rows"]])
        self.assertTrue(any(b.get("past_end") for b in self.info("cut.bin")["blocks"]))

    def test_stamps_are_shown_as_the_table_shows_them(self):
        for name in ("stamps.bin", "ali3329c.bin"):
            with self.subTest(name):
                code, out = cli("info", name, cwd=self.folder)
                self.assertEqual(code, 0)
                lines = out.decode("utf-8").splitlines()
                head = next(i for i, line in enumerate(lines) if line.startswith("#  Name"))
                # Columns: #, Name, Id, Offset, Extent, Version, Date (two spaces apart).
                want = [
                    re.split(r"  +", line.strip())[5:7]
                    for line in lines[head + 1 :]
                    if re.match(r"\d+  ", line)
                ]
                shown = self.driver.execute_script(
                    "return Array.from(document.querySelectorAll(arguments[0])).map(r =>"
                    " [r.cells[5].textContent, r.cells[6].textContent]);",
                    REPORT_OF % name + " [data-testid=block-row]",
                )
                self.assertEqual(shown, want)
        self.assertIn("\\xE9\\x01\\x5C1.0", self.reports["stamps.bin"]["text"])

    def test_hints_are_shown_with_their_kinds(self):
        for name in self.fed():
            with self.subTest(name):
                kinds = [h["kind"] for h in self.info(name)["hints"]]
                shown = self.reports[name]["hints"]
                self.assertEqual(len(shown), len(kinds))
                for kind, text in zip(kinds, shown):
                    self.assertIn(kind, text)
        self.assertIn("byte_swapped", self.reports["swapped.bin"]["hints"][0])
        self.assertIn("blank", self.reports["erased.bin"]["hints"][0])

    def test_map_is_the_picture_map_draws(self):
        for name in self.fed():
            with self.subTest(name):
                page = self.reports[name]["maps"]
                if self.info(name)["status"] != "ok":
                    self.assertEqual(page, [])
                    continue
                code, _ = cli("map", name, "--svg", name + ".svg", cwd=self.folder)
                self.assertEqual(code, 0)
                with open(os.path.join(self.folder, name + ".svg"), encoding="utf-8") as f:
                    drawn = f.read()
                self.assertEqual(len(page), 1)
                self.assertEqual(canonical_svg(page[0]), canonical_svg(drawn))

    def test_block_downloads_are_what_extract_writes(self):
        for name in self.fed():
            with self.subTest(name):
                out = os.path.join(self.folder, name + ".blocks")
                os.mkdir(out)
                if self.info(name)["status"] == "ok":
                    cli("extract", name, "--all", "-o", out, cwd=self.folder)
                written = sorted(os.listdir(out))
                saves = self.reports[name]["saves"]
                self.assertEqual(sorted(s[1] for s in saves), written)
                for block, download, href in saves:
                    self.assertIn(download, (block + ".bin", block + ".abs"))
                    with open(os.path.join(out, download), "rb") as f:
                        self.assertEqual(self.fetch(href), f.read(), download)

    def test_mended_download_is_what_normalize_writes(self):
        mended = []
        for name in self.fed():
            with self.subTest(name):
                target = os.path.join(self.folder, name + ".normalized")
                cli("normalize", name, target, cwd=self.folder)
                page = self.reports[name]["mended"]
                if not os.path.exists(target):
                    self.assertEqual(page, [])
                    continue
                mended.append(name)
                self.assertEqual(len(page), 1)
                stem, dot, ext = name.rpartition(".")
                self.assertEqual(page[0][0], stem + ".fixed." + ext)
                with open(target, "rb") as f:
                    self.assertEqual(self.fetch(page[0][1]), f.read())
        self.assertEqual(sorted(mended), ["reversed.bin", "shifted.bin", "swapped.bin"])

    def test_sha256_on_request_is_info_hash(self):
        name = "ali3329b-dvr-ci.bin"
        code, out = cli("info", "--json", "--hash", name, cwd=self.folder)
        self.assertEqual(code, 0)
        want = {b["name"]: b["sha256"] for b in json.loads(out)["blocks"] if b["sha256"]}
        report = self.driver.find_element(By.CSS_SELECTOR, REPORT_OF % name)
        buttons = report.find_elements(By.CSS_SELECTOR, "[data-testid=hash-block]")
        self.assertEqual(sorted(b.get_attribute("data-name") for b in buttons), sorted(want))
        for button in buttons:
            button.click()
        WebDriverWait(self.driver, WAIT).until(
            lambda d: len(report.find_elements(By.CSS_SELECTOR, "[data-sha256]")) == len(want)
        )
        got = {
            c.get_attribute("data-name"): c.get_attribute("data-sha256")
            for c in report.find_elements(By.CSS_SELECTOR, "[data-sha256]")
        }
        self.assertEqual(got, want)

    def compare(self, a, b):
        return compare(self.driver, a, b)

    def test_compare_is_diff_json(self):
        for a, b in (
            ("ali3329c.bin", "changed.bin"),
            ("ali3329b-dvr-ci.bin", "ali3329c.bin"),
            ("ali3329c.bin", "ali3329c.bin"),
            ("ali3329c.bin", "swapped.bin"),
            ("stamps.bin", "ali3329c.bin"),
        ):
            with self.subTest(a=a, b=b):
                code, out = cli("diff", "--json", a, b, cwd=self.folder)
                want = json.loads(out)
                page = self.compare(a, b)
                self.assertEqual((page["a"], page["b"]), (a, b))
                rows = [
                    [x["name"], x["state"], offset_text(x["a"]), offset_text(x["b"])]
                    for x in want["blocks"]
                ]
                self.assertEqual(page["rows"], rows)
                # Every cell as diff's table writes it.
                _, text = cli("diff", a, b, cwd=self.folder)
                table = [
                    re.split(r"  +", line.strip())
                    for line in text.decode().splitlines()
                    if line.split(" ", 1)[0] in [x["name"] for x in want["blocks"]]
                ]
                self.assertEqual(page["cells"], table)
                if want["identical"] is None:
                    self.assertEqual(code, 2)
                    self.assertIn("no_bootloader", page["text"])
                else:
                    self.assertIn("identical" if want["identical"] else "differ", page["text"])
        self.assertEqual(
            [r[1] for r in self.compare("ali3329c.bin", "changed.bin")["rows"]].count("changed"), 1
        )

    def test_over_the_limit_is_refused_naming_the_limit(self):
        page = self.reports["huge.bin"]
        self.assertEqual(page["status"], ["not_opened"])
        self.assertEqual(page["rows"], [])
        self.assertIn("1 GiB", page["text"])

    def test_no_request_but_file_data_blob(self):
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
                urls.append(
                    message["params"].get("request", {}).get("url")
                    or message["params"].get("url", "")
                )
        self.assertTrue(any(u.startswith("file:") for u in urls), urls)  # the page itself
        schemes = {u.split(":", 1)[0] for u in urls}
        self.assertTrue(schemes <= {"file", "data", "blob"}, schemes)

    def test_no_error_in_the_console(self):
        # A blocked request, a script error or a core that failed to start
        # shows here first.
        errors = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_keyboard_reaches_the_file_input(self):
        # From a place before everything else on the page, one Tab.
        self.driver.execute_script(
            """
            const start = document.createElement('span');
            start.tabIndex = -1;
            document.body.prepend(start);
            start.focus();"""
        )
        self.driver.switch_to.active_element.send_keys(Keys.TAB)
        focused = self.driver.execute_script(
            "return document.activeElement.getAttribute('data-testid');"
        )
        self.assertEqual(focused, "file-input")

    def test_widths_phone_and_desktop(self):
        # Last in name order: the window sizes it sets do not matter to the others.
        for label, width, height in (("desktop", 1280, 1900), ("phone", 390, 844)):
            with self.subTest(label):
                self.driver.set_window_size(width, height)
                inner, scroll, cut = self.driver.execute_script(WIDTHS)
                self.assertLessEqual(scroll, inner, "the page scrolls sideways")
                # Whatever sticks out past the window's edge lies in a box
                # that scrolls it (a wide table), not cut off by a clipping one.
                self.assertEqual(cut, [])
                if ARGS.screenshots:
                    os.makedirs(ARGS.screenshots, exist_ok=True)
                    if label == "phone":  # a report, rather than the page's top
                        self.driver.execute_script(
                            "document.querySelector('[data-testid=report]').scrollIntoView()"
                        )
                    self.driver.save_screenshot(os.path.join(ARGS.screenshots, label + ".png"))


class PageLast(unittest.TestCase):
    """What changes the page for the tests above: run after them."""

    def test_close_lets_go_of_the_dump(self):
        driver = Page.driver
        count = "return document.querySelectorAll('[data-testid=report]').length"
        files = "return Module.FS.readdir('/').filter(n => n.startsWith('dump')).length"
        options = (
            "return Array.from(document.querySelector('[data-testid=compare-a]').options)"
            ".map(o => o.text)"
        )
        before = driver.execute_script(count), driver.execute_script(files)
        for name in ("ali3329b.bin", "huge.bin"):
            report = driver.find_element(By.CSS_SELECTOR, REPORT_OF % name)
            report.find_element(By.CSS_SELECTOR, "[data-testid=close-report]").click()
        self.assertEqual(driver.execute_script(count), before[0] - 2)
        # huge.bin was never read: one dump less in the file system.
        self.assertEqual(driver.execute_script(files), before[1] - 1)
        listed = driver.execute_script(options)
        self.assertFalse([o for o in listed if o.startswith("ali3329b.bin (")], listed)
        # The others still compare.
        self.assertTrue(compare(driver, "ali3329c.bin", "changed.bin")["rows"])

    def test_a_dropped_file_is_opened(self):
        # A drop on the page, as the browser delivers one: a File in a DataTransfer.
        driver = Page.driver
        driver.execute_script(
            """
            const data = new DataTransfer();
            data.items.add(new File([new Uint8Array(4096).fill(255)], 'dropped.bin'));
            document.querySelector('main').dispatchEvent(
                new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));"""
        )
        # The report stands at once; its status follows once the core read it.
        self.assertTrue(driver.find_elements(By.CSS_SELECTOR, REPORT_OF % "dropped.bin"))
        status = REPORT_OF % "dropped.bin" + " [data-testid=status]"
        WebDriverWait(driver, WAIT).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, status)
            and d.find_element(By.CSS_SELECTOR, status).text
        )
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, status).text, "no_bootloader")
        hints = driver.find_elements(
            By.CSS_SELECTOR, REPORT_OF % "dropped.bin" + " [data-testid=hint]"
        )
        self.assertEqual([h.get_attribute("data-kind") for h in hints], ["blank"])

    def test_an_unreadable_file_is_said_so_and_the_next_still_opens(self):
        # What the browser hands over when the file vanished or cannot be
        # held: a file whose read fails. A real one follows it.
        driver = Page.driver
        driver.execute_script(
            """
            const gone = {name: 'gone.bin', size: 4096,
                          arrayBuffer: () => Promise.reject(new Error('NotReadableError: gone'))};
            const next = new File([new Uint8Array(16)], 'next.bin');
            const drop = new Event('drop', {bubbles: true, cancelable: true});
            Object.defineProperty(drop, 'dataTransfer', {value: {files: [gone, next]}});
            document.querySelector('main').dispatchEvent(drop);"""
        )
        status = REPORT_OF + " [data-testid=status]"
        WebDriverWait(driver, WAIT).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, status % "next.bin")
            and d.find_element(By.CSS_SELECTOR, status % "next.bin").text
        )
        self.assertEqual(
            driver.find_element(By.CSS_SELECTOR, status % "gone.bin").text, "not_opened"
        )
        self.assertIn(
            "NotReadableError: gone",
            driver.find_element(By.CSS_SELECTOR, REPORT_OF % "gone.bin").text,
        )
        self.assertEqual(
            driver.find_element(By.CSS_SELECTOR, status % "next.bin").text, "no_bootloader"
        )


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--samples", default=os.path.join(REPO, "samples"))
    parser.add_argument("--screenshots")
    ARGS, rest = parser.parse_known_args()
    ARGS.cli = os.path.abspath(ARGS.cli)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
