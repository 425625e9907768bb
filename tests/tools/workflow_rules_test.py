#!/usr/bin/env python3
"""The release workflow holds check_workflow.py's rules, and each rule catches its breach:
every case takes the real workflow, breaks one thing and expects that problem.

  workflow_rules_test.py WORKFLOW.yml
"""
import copy
import os
import sys

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_workflow import problems  # noqa: E402


def macos_jobs(w):
    return [job for job in w["jobs"].values() if "macos" in str(job.get("runs-on", ""))]


def steps_running(w, text):
    return [step for job in w["jobs"].values() for step in job.get("steps", [])
            if text in step.get("run", "")]


def drop_job_timeout(w):
    del macos_jobs(w)[0]["timeout-minutes"]


def drop_add_timeout(w):
    del steps_running(w, "add-trusted-cert")[0]["timeout-minutes"]


def drop_removal_timeout(w):
    del steps_running(w, "delete-certificate")[0]["timeout-minutes"]


def remove_by_old_command(w):
    step = steps_running(w, "delete-certificate")[0]
    step["run"] += '\nsudo security remove-trusted-cert -d "$TEST_CA"\n'


def add_without_right(w):
    step = steps_running(w, "add-trusted-cert")[0]
    step["run"] = step["run"].replace("com.apple.trust-settings.admin", "com.example.other")


def open_right_too_late(w):
    step = steps_running(w, "add-trusted-cert")[0]
    step["run"] = step["run"].replace("authorizationdb write", "true") + (
        "\nsudo security authorizationdb write com.apple.trust-settings.admin allow\n")


def tests_without_flag(w):
    for step in steps_running(w, "ctest"):
        step.get("env", {}).pop("LUMIKON_REQUIRE_SYSTEM_TRUST", None)


def notary_without_timeout(w):
    macos_jobs(w)[0]["steps"].append({"name": "notarize", "timeout-minutes": 30,
                                      "run": 'xcrun notarytool submit x.dmg --wait'})


def macos_job_elsewhere(w):
    job = copy.deepcopy(macos_jobs(w)[0])
    del job["timeout-minutes"]
    job["runs-on"] = "macos-13"
    w["jobs"]["macos-intel"] = job


CASES = [
    ("a macOS job without its time-out", drop_job_timeout, "macOS job without timeout-minutes"),
    ("a second macOS job without one", macos_job_elsewhere, "job macos-intel: a macOS job"),
    ("the test CA added without a time-out", drop_add_timeout, "without timeout-minutes"),
    ("the test CA removed without a time-out", drop_removal_timeout, "without timeout-minutes"),
    ("removed with remove-trusted-cert", remove_by_old_command, "remove-trusted-cert, which"),
    ("added without the trust-settings right", add_without_right, "without opening"),
    ("the right opened after the add", open_right_too_late, "without opening"),
    ("the tests without the flag that fails a skip", tests_without_flag,
     "LUMIKON_REQUIRE_SYSTEM_TRUST"),
    ("notarytool waiting without a time-out", notary_without_timeout, "without --timeout"),
]


def main(path):
    with open(path, encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    failures = 0
    found = problems(workflow)
    print(("ok: " if not found else "FAILED: ") + f"the workflow holds every rule {found}")
    failures += bool(found)
    for what, breach, expected in CASES:
        broken = copy.deepcopy(workflow)
        breach(broken)
        found = problems(broken)
        caught = any(expected in problem for problem in found)
        print(("ok: " if caught else "FAILED: ") + f"{what} is caught {found}")
        failures += not caught
    if failures:
        print(f"{failures} checks failed", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
