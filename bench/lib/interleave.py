#!/usr/bin/env python3
# Runs two commands side by side and compares them: after a warm-up run of each, runs
# them in turn (A B A B ...) the given number of times each, every run pinned with
# taskset to the same cores, and prints for each side the minimum and median of its
# wall time and of its CPU time (user + system of the command's process and its
# threads), the ratio of the medians (B / A) and the machine's load around the runs.
#
# A side is a command line (split like a shell would, run without a shell, so the
# CPU time is the command's own) and an optional preparation command run untimed
# through bash before every run of that side (to remove the last output, say). A
# command that exits non-zero stops the comparison.
#
# A side whose work is done by another process (a server the command drives) names
# it with --cpu-pid-a/--cpu-pid-b: that process's CPU time during each run is added.
#
# Usage: interleave.py --cores 6,7 --runs 5 [--bytes N]
#            --a NAME CMD [--prepare-a CMD] [--cpu-pid-a PID]
#            --b NAME CMD [--prepare-b CMD] [--cpu-pid-b PID]
# With --bytes, each side's rate (MB/s at the median wall time) and its CPU seconds
# per GiB are printed as well.
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def process_cpu(pid):
    # utime and stime, fields 14 and 15 of /proc/PID/stat (after the command's name).
    if not pid:
        return 0.0
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_once(cores, command, prepare, cpu_pid):
    if prepare:
        subprocess.run(["bash", "-c", prepare], check=True)
    argv = ["taskset", "-c", cores] + shlex.split(command)
    other = process_cpu(cpu_pid)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    other = process_cpu(cpu_pid) - other
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"interleave: '{command}' exited with {proc.returncode}")
    return wall, usage.ru_utime + usage.ru_stime + other


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cores", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bytes", type=int, default=0)
    parser.add_argument("--a", nargs=2, metavar=("NAME", "CMD"), required=True)
    parser.add_argument("--b", nargs=2, metavar=("NAME", "CMD"), required=True)
    parser.add_argument("--prepare-a", default="")
    parser.add_argument("--prepare-b", default="")
    parser.add_argument("--cpu-pid-a", type=int, default=0)
    parser.add_argument("--cpu-pid-b", type=int, default=0)
    args = parser.parse_args()
    if args.runs < 5:
        sys.exit("interleave: at least 5 runs a side")

    sides = [(args.a[0], args.a[1], args.prepare_a, args.cpu_pid_a),
             (args.b[0], args.b[1], args.prepare_b, args.cpu_pid_b)]
    load_before = loadavg()
    for _, command, prepare, pid in sides:   # warm-up, not counted
        run_once(args.cores, command, prepare, pid)
    walls = [[], []]
    cpus = [[], []]
    loads = []
    for _ in range(args.runs):
        for i, (_, command, prepare, pid) in enumerate(sides):
            wall, cpu = run_once(args.cores, command, prepare, pid)
            walls[i].append(wall)
            cpus[i].append(cpu)
        loads.append(float(loadavg().split()[0]))
    load_after = loadavg()

    width = max(len(name) for name, *_ in sides)
    print(f"cores {args.cores}, {args.runs} runs a side, interleaved after one warm-up run each")
    print(f"load (1/5/15 min): before {load_before}, after {load_after}; "
          f"1-min load during the runs {min(loads):.2f}..{max(loads):.2f}")
    header = f"{'':{width}}  wall min  wall med   cpu min   cpu med"
    if args.bytes:
        header += "   MB/s(med)  cpu s/GiB(med)"
    print(header)
    for i, (name, *_) in enumerate(sides):
        line = (f"{name:{width}}  {min(walls[i]):8.3f}  {statistics.median(walls[i]):8.3f}"
                f"  {min(cpus[i]):8.3f}  {statistics.median(cpus[i]):8.3f}")
        if args.bytes:
            rate = args.bytes / statistics.median(walls[i]) / 1e6
            per_gib = statistics.median(cpus[i]) / (args.bytes / (1 << 30))
            line += f"  {rate:10.1f}  {per_gib:14.3f}"
        print(line)
    wall_ratio = statistics.median(walls[1]) / statistics.median(walls[0])
    cpu_ratio = statistics.median(cpus[1]) / statistics.median(cpus[0])
    print(f"ratio of medians ({sides[1][0]} / {sides[0][0]}): wall {wall_ratio:.3f}, cpu {cpu_ratio:.3f}")


if __name__ == "__main__":
    main()
