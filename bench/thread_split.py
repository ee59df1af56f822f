#!/usr/bin/python3
"""CPU seconds of each thread of the dictation, and of the sound server, while
the recordings are played back to back; the profile split behind the
"CPU per second of speech" figure.

Usage: bench/thread_split.py BINARY WAV
The PULSE_SERVER variable must name a server that paplay plays into and whose
default source hears it (scripts/sound-server starts one).
"""

import collections
import os
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def threads(pid):
    """CPU seconds by thread name, to the nanosecond: the scheduler's own count
    of each thread's time on a CPU, where user and system time are sampled at
    each clock tick and miss the short wake-ups of the capture and main
    threads."""
    split = collections.Counter()
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                name = comm.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as schedstat:
                split[name] += int(schedstat.read().split()[0]) / 1e9
        except FileNotFoundError:
            pass  # the thread ended
    return split


def process_cpu(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def server_pid():
    address = os.environ["PULSE_SERVER"].removeprefix("unix:")
    with open(os.path.join(os.path.dirname(address), "pid")) as pid:
        return int(pid.read())


def main():
    binary, wav = sys.argv[1:3]
    process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, bufsize=0)
    process.stdin.write(b'{"cmd":"start","lang":"en-US"}\n')
    time.sleep(2)  # the model is in
    before, server_before = threads(process.pid), process_cpu(server_pid())
    started = time.monotonic()
    subprocess.run(["paplay", wav], check=True)
    seconds = time.monotonic() - started
    after, server_after = threads(process.pid), process_cpu(server_pid())
    process.stdin.write(b'{"cmd":"abort"}\n')
    process.stdin.close()
    process.wait(timeout=10)
    total = 0
    for name in sorted(after, key=lambda n: -(after[n] - before[n])):
        used = after[name] - before[name]
        total += used
        print(f"{name:16s} {used:6.2f} s  {used / seconds:.3f} s/s")
    print(f"{'process':16s} {total:6.2f} s  {total / seconds:.3f} s/s")
    used = server_after - server_before
    print(f"{'sound server':16s} {used:6.2f} s  {used / seconds:.3f} s/s  (over {seconds:.1f} s)")


if __name__ == "__main__":
    main()
