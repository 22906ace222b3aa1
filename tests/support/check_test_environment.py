#!/usr/bin/env python3
"""Fails when a test of the suite lacks an entry of the suite's environment.

check_test_environment.py CTEST BUILD_DIR NAME=VALUE...
"""
import json
import subprocess
import sys

ctest, build, required = sys.argv[1], sys.argv[2], sys.argv[3:]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
tests = json.loads(listing.stdout)["tests"]
missing = []
for test in tests:
    environment = []
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            environment = prop["value"]
    lacking = [entry for entry in required if entry not in environment]
    if lacking:
        missing.append(f"{test['name']}: {' '.join(lacking)}")
if not tests:
    sys.exit("ctest listed no tests")
if missing:
    print("tests without the suite's environment (use varnello_discover_tests or set ENVIRONMENT):")
    print("\n".join(missing))
    sys.exit(1)
print(f"{len(tests)} tests, each with {' '.join(required)}")
