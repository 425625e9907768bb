#!/usr/bin/env python3
"""Checks the release workflow for what would let its macOS job hang or pass by skipping.

  check_workflow.py [WORKFLOW.yml ...]   (default: .github/workflows/*.yml)

Exit status 0 when every rule holds; each breach is printed. The rules:
  - every macOS job has a timeout-minutes (GitHub's own limit is six hours);
  - every step that touches the system's trust settings (security add-trusted-cert,
    delete-certificate, remove-trusted-cert, authorizationdb) has one too;
  - no step runs `security remove-trusted-cert`, reported to hang on macos-14 arm64 images;
  - a step that adds a trusted certificate first opens com.apple.trust-settings.admin, without
    which the system asks for a password nobody types;
  - a job that adds one runs its tests with LUMIKON_REQUIRE_SYSTEM_TRUST set, so that the skip
    of the test that needs it can fail the job;
  - `notarytool submit` waits with a --timeout.
"""
import glob
import sys

import yaml

TRUST_COMMANDS = ("add-trusted-cert", "delete-certificate", "remove-trusted-cert",
                  "authorizationdb")
OPEN_TRUST_RIGHT = "authorizationdb write com.apple.trust-settings.admin"


def has_timeout(node):
    value = node.get("timeout-minutes")
    # An expression is GitHub's to judge; a number must be one.
    return (isinstance(value, int) and value > 0) or (
        isinstance(value, str) and value.strip().startswith("${{"))


def problems(workflow):
    found = []
    for job_name, job in (workflow.get("jobs") or {}).items():
        macos = "macos" in str(job.get("runs-on", ""))
        if macos and not has_timeout(job):
            found.append(f"job {job_name}: a macOS job without timeout-minutes")
        adds_trust = False
        tests_require_trust = False
        for number, step in enumerate(job.get("steps") or [], 1):
            run = step.get("run", "")
            if not isinstance(run, str):
                continue
            where = f"job {job_name} step {number} ({step.get('name', 'unnamed')})"
            if any(command in run for command in TRUST_COMMANDS) and not has_timeout(step):
                found.append(f"{where}: changes the trust settings without timeout-minutes")
            if "remove-trusted-cert" in run:
                found.append(f"{where}: runs security remove-trusted-cert, which may hang")
            if "add-trusted-cert" in run:
                adds_trust = True
                opened = run.find(OPEN_TRUST_RIGHT)
                if opened < 0 or opened > run.find("add-trusted-cert"):
                    found.append(f"{where}: adds a trusted certificate without opening "
                                 "com.apple.trust-settings.admin first")
            if "ctest" in run and "LUMIKON_REQUIRE_SYSTEM_TRUST" in (step.get("env") or {}):
                tests_require_trust = True
            if "notarytool submit" in run and "--timeout" not in run:
                found.append(f"{where}: notarytool submit waits without --timeout")
        if adds_trust and not tests_require_trust:
            found.append(f"job {job_name}: adds a trusted certificate, but no test step sets "
                         "LUMIKON_REQUIRE_SYSTEM_TRUST")
    return found


def main(paths):
    failed = False
    for path in paths or sorted(glob.glob(".github/workflows/*.yml")):
        with open(path, encoding="utf-8") as f:
            found = problems(yaml.safe_load(f))
        for problem in found:
            print(f"{path}: {problem}")
        print(f"{path}: {'FAILED' if found else 'time-outs and trust steps hold'}")
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
