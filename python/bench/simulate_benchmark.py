# SPDX-License-Identifier: MIT
"""Times simulate and run_folder against the program on one of catfield_bench's workloads, with peak memory.

    python3 python/bench/simulate_benchmark.py build/bench/catfield_bench build/catfield [capacity] [repeats]

Run with the package importable (PYTHONPATH=build/python/package, or an installed package). Each
measurement runs in a process of its own, so that its peak resident memory is its own; the best of
`repeats` times is reported, for every processor and for one. run_folder is timed with and without
reading its files back into the Result.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

MEASURE = r"""
import os, resource, signal, sys, threading, time
import catfield
mode, folder, threads = sys.argv[1], sys.argv[2], (None if sys.argv[3] == "all" else int(sys.argv[3]))
baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
inputs = catfield.read_folder(folder)
start = time.perf_counter()
if mode == "simulate":
    catfield.simulate(inputs, threads=threads, keep_realizations=False)
elif mode == "simulate-keep":
    catfield.simulate(inputs, threads=threads)
elif mode == "run_folder":
    catfield.run_folder(folder, threads=threads, console=False)
elif mode == "run_folder-run":
    catfield._catfield.run_folder(folder, threads, False)
elif mode == "interrupt":
    delay = 0.5
    threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        catfield.simulate(inputs, threads=threads, keep_realizations=False)
    except KeyboardInterrupt:
        pass
    start += delay
elapsed = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(elapsed, baseline, peak)
"""


def fresh_copy(inputs, scratch):
    folder = tempfile.mkdtemp(dir=scratch)
    for name in os.listdir(inputs):
        shutil.copy(os.path.join(inputs, name), folder)
    return folder


def program_run(program, folder, threads):
    """The program's wall time and peak resident memory (MB) for a run in the folder."""
    # The program runs on every processor it may use: one, for the one-thread figure.
    arguments = ([] if threads == "all" else ["taskset", "-c", "0"]) + [program]
    start = time.perf_counter()
    process = subprocess.Popen(arguments, cwd=folder, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{program} failed in {folder}")
    return elapsed, usage.ru_maxrss / 1024


def main():
    bench, program = sys.argv[1], sys.argv[2]
    workload = sys.argv[3] if len(sys.argv) > 3 else "capacity"
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    # Files go to memory where it can, so that the program's time is mostly its work.
    scratch = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        inputs = os.path.join(scratch, "inputs")
        subprocess.run([bench, "--inputs", workload, inputs], check=True, stdout=subprocess.DEVNULL)
        modes = ("simulate", "simulate-keep", "run_folder-run", "run_folder")
        for threads in ("all", "1"):
            # The measurements take turns, so that a change in the machine's load falls on all of them.
            times = {name: [] for name in ("program", *modes, "interrupt")}
            memory = {name: 0.0 for name in times}
            for repeat in range(repeats):
                for name in ("program", *modes) + (("interrupt",) if repeat == 0 else ()):
                    folder = fresh_copy(inputs, scratch)
                    if name == "program":
                        seconds, peak = program_run(program, folder, threads)
                    else:
                        out = subprocess.run([sys.executable, "-c", MEASURE, name, folder, threads], check=True,
                                             capture_output=True, text=True).stdout.split()
                        seconds, peak = float(out[0]), (int(out[2]) - int(out[1])) / 1024
                    times[name].append(seconds)
                    memory[name] = max(memory[name], peak)
                    shutil.rmtree(folder)
            print(f"{workload}, threads {threads}, best of {repeats}:")
            labels = {"program": "program (files in memory)", "run_folder-run": "run_folder without read-back",
                      "interrupt": "stop after SIGINT"}
            for name, values in times.items():
                what = "peak RSS" if name == "program" else "peak RSS beyond the interpreter"
                print(f"  {labels.get(name, name):30s} {min(values):8.3f} s  ({min(values) / min(times['program']):5.2f} x"
                      f" program)  {what} {memory[name]:7.1f} MB")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
