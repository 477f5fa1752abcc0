"""Times simulate and run_folder against the program on one of catfield_bench's workloads, with peak memory.

    python3 python/bench/simulate_benchmark.py build/bench/catfield_bench build/src/catfield [capacity] [repeats]

Run with the package importable (PYTHONPATH=build/python/package, or an installed package). Each
measurement runs in a process of its own, so that its peak resident memory is its own; the best of
`repeats` times is reported, for every processor and for one.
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
    start = time.perf_counter()
    # The program runs on every processor it may use: one, for the one-thread figure.
    arguments = ([] if threads == "all" else ["taskset", "-c", "0"]) + [program]
    done = subprocess.run(arguments, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(done.stderr.decode())
    return elapsed


def main():
    bench, program = sys.argv[1], sys.argv[2]
    workload = sys.argv[3] if len(sys.argv) > 3 else "capacity"
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    # Files go to memory where it can, so that the program's time is mostly its work.
    scratch = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        inputs = os.path.join(scratch, "inputs")
        subprocess.run([bench, "--inputs", workload, inputs], check=True, stdout=subprocess.DEVNULL)
        for threads in ("all", "1"):
            rows = []
            best = min(program_run(program, fresh_copy(inputs, scratch), threads) for _ in range(repeats))
            rows.append(("program (files in memory)", best, None))
            for mode in ("simulate", "simulate-keep", "run_folder", "interrupt"):
                times, extra = [], []
                for _ in range(repeats if mode != "interrupt" else 1):
                    out = subprocess.run([sys.executable, "-c", MEASURE, mode, fresh_copy(inputs, scratch), threads],
                                         check=True, capture_output=True, text=True).stdout.split()
                    times.append(float(out[0]))
                    extra.append((int(out[2]) - int(out[1])) / 1024)
                rows.append((mode, min(times), max(extra)))
            print(f"{workload}, threads {threads}:")
            for name, seconds, memory in rows:
                ratio = seconds / rows[0][1]
                memory_text = "" if memory is None else f"  peak RSS beyond the interpreter {memory:8.1f} MB"
                label = "stop after SIGINT" if name == "interrupt" else name
                print(f"  {label:28s} {seconds:8.3f} s  ({ratio:5.2f} x program){memory_text}")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
