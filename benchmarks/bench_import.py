"""Import cost of the package: the extension's load against the package's own share.

Runs `python -X importtime -c "import velmora_core"` in fresh interpreters and reports the
best of several runs, plus what the former version lookup through importlib.metadata cost
on its own (the package now reads a version file written at build time).

    python benchmarks/bench_import.py
"""
import re
import subprocess
import sys

RUNS = 15


def importtime(code):
    out = subprocess.run([sys.executable, "-X", "importtime", "-c", code],
                         capture_output=True, text=True, check=True).stderr
    cumulative = {}
    for line in out.splitlines():
        m = re.match(r"import time:\s+(\d+)\s+\|\s+(\d+)\s+\|\s+(\S.*)$", line)
        if m:
            cumulative[m.group(3).strip()] = int(m.group(2))
    return cumulative


def best(code, name):
    return min(importtime(code).get(name, 0) for _ in range(RUNS)) / 1000.0


def main():
    runs = [importtime("import velmora_core") for _ in range(RUNS)]
    total = min(r["velmora_core"] for r in runs) / 1000.0
    ext = min(r["velmora_core._bindings"] for r in runs) / 1000.0
    own = min(r["velmora_core"] - r["velmora_core._bindings"] for r in runs) / 1000.0
    has_metadata = any("importlib.metadata" in r for r in runs)
    meta = best("import importlib.metadata as m; m.version('velmora-core')", "importlib.metadata")
    print(f"import velmora_core          {total:7.2f} ms (best of {RUNS})")
    print(f"  of which _bindings         {ext:7.2f} ms")
    print(f"  package's own share        {own:7.2f} ms")
    print(f"  importlib.metadata loaded  {has_metadata}")
    print(f"importlib.metadata alone     {meta:7.2f} ms (the former version lookup's import)")


if __name__ == "__main__":
    main()
