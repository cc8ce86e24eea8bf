#!/usr/bin/env python3
"""Fails, naming the file, the line and the citation, when the README, a file
of docs/ or the manual page cites a test, a file or an option that is not in
the tree.

What counts as a citation, in the Markdown files: a span between backticks
(outside fenced code blocks, which doc_examples.py runs), and within it:
  - a file path: a word that starts with one of the repository's top folders
    (`cli/report_text.cpp`, `tests/analysis/`, `fuzz/corpus/`); it must
    exist, as written or, without a suffix, as the stem of a file
    (`platform/folder_walk` for platform/folder_walk.h); `*` is a glob;
  - a CTest name: a word that starts with the prefix of a test group
    (`cli.blackbox.Save`, `fault.IoFault.*`, `cli.completion`); a black-box
    group must be registered in a CMakeLists.txt, a GoogleTest one must be a
    TEST(Suite, Name) of the tests' sources;
  - a GoogleTest name: `Suite.Name` or `Suite.*` (both parts CamelCase), or
    `Instance/Suite.*/Case` of a parameterised suite (the case a name in the
    sources); `.../Case` after such a name is not checked;
  - a Python test: a word `test_...`; it must be a def in tests/;
  - a bare name of four or more CamelCase humps (a GoogleTest case such as
    `EveryScanPathAnswersAlike`, a function such as `OutputCopyInKernel`): it
    must be a word of the sources;
  - a bare source file name (`word_search_test.cpp`, not a build output such
    as `korvanta.html`): some file of the tree has it;
  - a korvanta-cli option: a word `--long-option` in a span that is a
    command of the program (`korvanta-cli ...`, `info ...`, `scan ...`); it
    must be in cli/cli_options.cpp's table. An option alone (`--swap16`,
    `--model`) must be in that table or be an option of another program of
    the tree (the sample maker in tools/, a flag in cmake/ or a
    CMakeLists.txt); options of programs outside the tree are cited inside
    their command (`ctest --preset native`).
In the manual page: every `\\-\\-option` must be in the table too.
Paths under build/ and names with placeholders (`Run...Command`) are not
checked. Runs in well under a second: it reads the sources, never the builds.
"""
import glob
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
TOP_FOLDERS = (
    "platform analysis cli ui res web tests docs scripts bench fuzz tools packaging".split()
)
TOP_FOLDERS += ["cmake", "samples"]
COMMANDS = {"korvanta-cli", "info", "extract", "diff", "map", "scan", "normalize", "help"}
CTEST_PREFIXES = ("cli.", "fault.", "gui.", "ui.", "web.", "wine.", "artwork.", "samples.")
CTEST_PREFIXES += ("analysis.", "platform.", "layers.", "exe.")

SPAN = re.compile(r"`([^`\n]+)`")
PATH = re.compile(r"^(?:%s)/[\w./*+-]*$" % "|".join(TOP_FOLDERS))
GTEST = re.compile(r"^([A-Z]\w*)\.([A-Z]\w*|\*)$")
PARAM_GTEST = re.compile(r"^(\w+)/([A-Z]\w*)\.\*/(\w+)$")
PYTEST = re.compile(r"^test_\w+$")
CAMEL = re.compile(r"^[A-Z][a-z0-9]+(?:[A-Z][a-z0-9]*){3,}$")
FILE_NAME = re.compile(r"^[\w-]+\.(?:cpp|h|py|sh|cmake|js|rc|in)$")
SOURCES = "platform analysis cli ui web tests fuzz tools bench".split()
OPTION = re.compile(r"^--[a-z][a-z0-9-]*")


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def files(pattern):
    return glob.glob(os.path.join(ROOT, pattern), recursive=True)


class Tree:
    """What the citations are checked against, read once."""

    def __init__(self):
        test_sources = "\n".join(read(p) for p in files("tests/**/*.cpp"))
        self.gtests = set(re.findall(r"\bTEST(?:_F|_P)?\(\s*(\w+),\s*(\w+)\)", test_sources))
        self.suites = {suite for suite, _ in self.gtests}
        self.words = set(re.findall(r"\w+", test_sources))
        python = "\n".join(read(p) for p in files("tests/**/*.py"))
        self.pytests = set(re.findall(r"^\s*def (test_\w+)\(", python, re.M))
        self.names = set()
        self.file_names = set()
        for top in SOURCES + ["res", "scripts", "packaging", "cmake"]:
            for folder, _, names in os.walk(os.path.join(ROOT, top)):
                self.file_names |= set(names)
                if top in SOURCES:
                    for name in names:
                        if name.endswith((".cpp", ".h", ".py", ".js")):
                            self.names |= set(re.findall(r"\w+", read(os.path.join(folder, name))))
        self.ctests = set()
        for cmake in files("**/CMakeLists.txt"):
            if os.path.relpath(cmake, ROOT).startswith("build"):
                continue
            self.ctests |= registered_tests(read(cmake))
        table = read(os.path.join(ROOT, "cli/cli_options.cpp"))
        self.options = set(re.findall(r'\{"(--[a-z0-9-]+)"', table))
        others = files("tools/**/*.cpp") + files("cmake/*") + files("**/CMakeLists.txt")
        self.other_options = set(re.findall(r"--[a-z][a-z0-9-]*", "\n".join(map(read, others))))

    def has_path(self, path):
        full = os.path.join(ROOT, path)
        if "*" in path:
            return bool(glob.glob(full))
        if os.path.exists(full):
            return True
        stem, ext = os.path.splitext(full.rstrip("/"))
        return not ext and bool(glob.glob(glob.escape(stem) + ".*"))

    def has_ctest(self, name):
        if name in self.ctests:
            return True
        prefix, _, rest = name.partition(".")
        if rest == "*":
            return prefix + "." in CTEST_PREFIXES  # a whole group
        return prefix + "." in CTEST_PREFIXES and self.has_gtest(rest)

    def has_gtest(self, name):
        found = GTEST.match(name)
        if found:
            suite, test = found.groups()
            return suite in self.suites and (test == "*" or (suite, test) in self.gtests)
        found = PARAM_GTEST.match(name)
        if found:
            _, suite, case = found.groups()
            return suite in self.suites and case in self.words
        return False


def registered_tests(cmake):
    """The names add_test gives, a foreach's list expanded."""
    names = set()
    loops = re.finditer(r"foreach\((\w+) ([^)]*)\)(.*?)endforeach\(\)", cmake, re.S)
    for loop in loops:
        var, values, body = loop.groups()
        for template in re.findall(r"add_test\(NAME (\S+)", body):
            names |= {template.replace("${%s}" % var, v) for v in values.split()}
    names |= {n for n in re.findall(r"add_test\(NAME (\S+)", cmake) if "${" not in n}
    return names


def citations(text):
    """(line number, span) of each backticked span outside fenced blocks."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            for span in SPAN.findall(line):
                yield number, span


def stale(span, tree):
    """What in one span is not in the tree."""
    words = span.split()
    bad = []
    for word in words:
        word = word.rstrip(".,;:)")
        if word.startswith("..."):
            continue
        if PATH.match(word) and not word.startswith("build/"):
            if not tree.has_path(word):
                bad.append(word)
        elif word.startswith(CTEST_PREFIXES) and re.match(r"^[\w.*/]+$", word):
            if not tree.has_ctest(word):
                bad.append(word)
        elif GTEST.match(word) or PARAM_GTEST.match(word):
            if not tree.has_gtest(word):
                bad.append(word)
        elif PYTEST.match(word):
            if word not in tree.pytests:
                bad.append(word)
        elif CAMEL.match(word):
            if word not in tree.names:
                bad.append(word)
        elif FILE_NAME.match(word):
            if word not in tree.file_names:
                bad.append(word)
    if words and words[0] in COMMANDS:
        known = tree.options
    elif words and OPTION.match(words[0]) and len(words) <= 2:
        known = tree.options | tree.other_options
    else:
        known = None
    for word in words if known is not None else []:
        option = OPTION.match(word)
        if option and option.group(0) not in known:
            bad.append(option.group(0))
    return bad


def main():
    tree = Tree()
    problems = []
    documents = [os.path.join(ROOT, "README.md")] + sorted(files("docs/*.md"))
    for path in documents:
        for number, span in citations(read(path)):
            for word in stale(span, tree):
                problems.append((path, number, word, span))
    man = os.path.join(ROOT, "cli/korvanta-cli.1.in")
    for number, line in enumerate(read(man).split("\n"), 1):
        for option in re.findall(r"(?<![\w\\-])\\-\\-([a-z][a-z0-9\\-]*)", line):
            option = "--" + option.replace("\\-", "-").rstrip("-")
            if option not in tree.options:
                problems.append((man, number, option, line.strip()))
    for path, number, word, where in problems:
        print(
            "%s:%d: %s is not in the tree (in `%s`)"
            % (os.path.relpath(path, ROOT), number, word, where),
            file=sys.stderr,
        )
    if problems:
        print("check-docs: %d stale citations" % len(problems), file=sys.stderr)
        return 1
    print("check-docs: every test, file and option the docs cite is in the tree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
