"""Turns a test program's listing into one CTest entry per source file.

The C++ tests of a folder link into one program (one link instead of one per file); each
file's tests still run as a process of their own, under the file's name, so that a failure
names its file and files run in parallel as before.

Usage: test_entries.py PROGRAM OUT.cmake ENVIRONMENT TIMEOUT
"""
import collections
import json
import os
import subprocess
import sys


def cmake_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'


def main():
    program, out, environment, timeout = sys.argv[1:5]
    listing = out + ".json"
    # Listing runs the program's static initialisers only; a sanitizer build must not fail it on leaks.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    subprocess.run([program, "--gtest_list_tests", "--gtest_output=json:" + listing], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    with open(listing, encoding="utf-8") as f:
        suites = json.load(f)["testsuites"]
    by_file = collections.OrderedDict()
    files_of_suite = collections.defaultdict(set)
    for suite in suites:
        for test in suite["testsuite"]:
            name = os.path.splitext(os.path.basename(test["file"]))[0]
            by_file.setdefault(name, collections.OrderedDict()).setdefault(suite["name"], []).append(test["name"])
            files_of_suite[suite["name"]].add(name)
    lines = []
    for name, in_file in sorted(by_file.items()):
        patterns = []
        for suite, tests in in_file.items():
            # A suite wholly in this file is named by a wildcard; one shared with another file, test by test.
            if len(files_of_suite[suite]) == 1:
                patterns.append(suite + ".*")
            else:
                patterns.extend(suite + "." + t for t in tests)
        lines.append("add_test(%s %s %s)" % (name, cmake_quote(program), cmake_quote("--gtest_filter=" + ":".join(patterns))))
        lines.append("set_tests_properties(%s PROPERTIES ENVIRONMENT %s TIMEOUT %s)" % (name, cmake_quote(environment), timeout))
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
