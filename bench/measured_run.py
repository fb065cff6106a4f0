"""One run of a command, measured: shared by the benchmark scripts."""
import os
import subprocess
import sys
import time


def measure(command):
    """Wall seconds, processor seconds (user and system, children included)
    and peak resident MiB of one run of command; exits when it fails."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}\n{process.stderr.read().decode()}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0
