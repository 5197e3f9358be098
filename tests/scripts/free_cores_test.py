"""scripts/test.sh's measure of the free cores (python/wendaro/free_cores.py):
only the processors of the caller's affinity count, and one that a program
keeps busy is not free.

  tests/scripts/free_cores_test.py
"""

import os
import subprocess
import sys
import unittest

PYTHON_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")


def free_cores_on(cpu):
    """free_cores as a program pinned to the one processor CPU prints it."""
    result = subprocess.run([sys.executable, "-m", "wendaro.free_cores", "0.5"], capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=PYTHON_DIR), preexec_fn=lambda: os.sched_setaffinity(0, {cpu}),
                            check=True)
    return int(result.stdout)


class FreeCores(unittest.TestCase):
    cpu = min(os.sched_getaffinity(0))

    def test_counts_only_the_processors_it_may_run_on(self):
        self.assertIn(free_cores_on(self.cpu), (0, 1))

    def test_a_busy_processor_is_not_free(self):
        hog = subprocess.Popen([sys.executable, "-c", "while True: pass"],
                               preexec_fn=lambda: os.sched_setaffinity(0, {self.cpu}))
        try:
            self.assertEqual(free_cores_on(self.cpu), 0)
        finally:
            hog.kill()
            hog.wait()


if __name__ == "__main__":
    unittest.main()
