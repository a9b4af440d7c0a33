# SPDX-License-Identifier: MIT
"""Runs one of the project's programs for a check, its output captured.

Every failure of these programs (zrhost, the names host) ends with a line
that says why. Under Wine, now and then on a busy machine, a run ends with
1 and no word on either stream, before the program has reported anything
(seen twice in some thirty suite runs, in 64-bit Wine's trees, and never
when asked for again). Such a run is made once more, and said; a run that
prints anything, or ends by a signal or with any other code, counts as it
is."""
import subprocess


def run(command, **options):
    """subprocess.run(COMMAND, **OPTIONS), stdout and stderr captured."""
    for attempt in (1, 2):
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)
        if result.returncode != 1 or result.stdout.strip() or result.stderr.strip() or attempt == 2:
            return result
        print("note: %s ended with 1 and printed nothing; run again" % " ".join(command))
    return result
