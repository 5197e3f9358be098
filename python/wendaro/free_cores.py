"""How many of the processors that this process may run on (its affinity,
as taskset sets it) are free now: each one's idle share over a short
interval of /proc/stat, summed and rounded down.

  python3 -m wendaro.free_cores [SECONDS]     default 1

scripts/test.sh sizes its run by it. The load average, which it used
before, still counts a run that has just ended for a minute after: the next
run then took a busy machine's share of an idle one.
"""

import argparse
import os
import sys
import time


def idle_and_total(allowed):
    """{cpu: (idle, total)} jiffies of the processors in ALLOWED."""
    counts = {}
    with open("/proc/stat") as file:
        for line in file:
            name, _, rest = line.partition(" ")
            if not name.startswith("cpu") or name == "cpu":
                continue
            cpu = int(name[3:])
            if cpu not in allowed:
                continue
            fields = [int(field) for field in rest.split()]
            # user nice system idle iowait irq softirq steal (guest time is in user)
            idle = fields[3] + fields[4]
            counts[cpu] = (idle, sum(fields[:8]))
    return counts


def free_cores(seconds):
    allowed = os.sched_getaffinity(0)
    before = idle_and_total(allowed)
    time.sleep(seconds)
    after = idle_and_total(allowed)
    free = 0.0
    for cpu, (idle, total) in after.items():
        idle_before, total_before = before.get(cpu, (idle, total))
        elapsed = total - total_before
        free += (idle - idle_before) / elapsed if elapsed > 0 else 1.0
    return int(free)


def main(arguments):
    parser = argparse.ArgumentParser(prog="free_cores", description=__doc__.split("\n\n")[0])
    parser.add_argument("seconds", nargs="?", type=float, default=1.0, metavar="SECONDS")
    options = parser.parse_args(arguments)
    if not 0 < options.seconds <= 60:
        parser.error("SECONDS must be above 0 and at most 60")
    print(free_cores(options.seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
