#!/usr/bin/env python3
"""Turns bench.py's measurements into bench/results.md and the plot's data."""

import argparse
import csv
import datetime

UNINSTALL = "uninstall.exe"
REMOVE_ALL = "std::filesystem::remove_all"
RMDIR = "cmd rmdir /s /q"
RM = "rm -rf (Linux)"
HELLO = "hello-world .exe"
PLOTTED = [UNINSTALL, REMOVE_ALL, RMDIR, RM]
APP_SHAPES = ["app-1k", "app-10k", "app-100k"]


def load(path):
    with open(path) as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    table = {}
    for row in rows:
        row["entries"] = int(row["entries"])
        row["median_s"] = float(row["median_s"])
        row["left"] = int(row["left"])
        row["peak_working_set"] = int(row["peak_working_set"])
        row["peak_private"] = int(row["peak_private"])
        table.setdefault(row["shape"], {})[row["contender"]] = row
    return table


def mib(value):
    return f"{value / 2**20:.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tsv")
    parser.add_argument("markdown")
    parser.add_argument("plot_data")
    parser.add_argument("--machine", default="")
    args = parser.parse_args()
    table = load(args.tsv)

    out = []
    out.append("# Removal benchmark\n")
    out.append(f"Measured {datetime.date.today().isoformat()} by `bash bench/run.sh` "
               f"on {args.machine}.\n")
    out.append("Every contender removed a fresh copy of the same tree at the same place, "
               "interleaved run by run; times are medians, from just before CreateProcessW to the "
               "end of the process (so they include the start of a Windows process, about 10 ms "
               "here), and for `rm -rf` the Linux command itself. `uninstall.exe -headless` ran "
               "with a PATH on which there is no `reg`, so only its removal is timed.\n")

    out.append("## Times\n")
    out.append("| shape | entries | contender | median s | runs s | entries/s | uninstall.exe ÷ it "
               "| it ÷ rm -rf | left behind |")
    out.append("|---|---:|---|---:|---:|---:|---:|---:|---:|")
    for shape, contenders in table.items():
        ours = contenders.get(UNINSTALL)
        floor = contenders.get(RM)
        for name, row in contenders.items():
            median = row["median_s"]
            rate = f"{row['entries'] / median:,.0f}" if row["entries"] and median > 0 else "–"
            versus = f"{ours['median_s'] / median:.3f}" if ours and median > 0 else "–"
            over_floor = (f"{median / floor['median_s']:.1f}"
                          if floor and floor["median_s"] > 0 else "–")
            out.append(f"| {shape} | {row['entries']:,} | {name} | {median:.3f} | {row['runs_s']} "
                       f"| {rate} | {versus} | {over_floor} | {row['left']} |")
    out.append("")

    out.append("## Peak memory of the uninstaller\n")
    out.append("From `bench_measure.exe`, the uninstaller's code with one line added at the end "
               "that prints GetProcessMemoryInfo for itself. Under Wine the working set is the "
               "Linux process's resident set, Wine's own libraries included; the private figure is "
               "its anonymous memory.\n")
    out.append("| shape | entries | peak working set MiB | private MiB |")
    out.append("|---|---:|---:|---:|")
    for shape, contenders in table.items():
        row = contenders.get(UNINSTALL) or next(iter(contenders.values()))
        out.append(f"| {shape} | {row['entries']:,} | {mib(row['peak_working_set'])} "
                   f"| {mib(row['peak_private'])} |")
    out.append("")

    goals = []

    def goal(text, value, limit):
        goals.append((text, value, limit, value <= limit))

    for shape, contenders in table.items():
        ours = contenders.get(UNINSTALL)
        if not ours or ours["entries"] < 10_000:
            continue
        if REMOVE_ALL in contenders:
            goal(f"{shape}: uninstall.exe ÷ std::filesystem::remove_all",
                 ours["median_s"] / contenders[REMOVE_ALL]["median_s"], 0.75)
        if RMDIR in contenders:
            goal(f"{shape}: uninstall.exe ÷ cmd rmdir /s /q",
                 ours["median_s"] / contenders[RMDIR]["median_s"], 0.15)
    if all(s in table and UNINSTALL in table[s] for s in ("app-10k", "app-100k")):
        goal("time of app-100k ÷ time of app-10k",
             table["app-100k"][UNINSTALL]["median_s"] / table["app-10k"][UNINSTALL]["median_s"], 11)
    if all(s in table and UNINSTALL in table[s] for s in ("app-1k", "app-100k")):
        goal("peak working set of app-100k ÷ app-1k",
             table["app-100k"][UNINSTALL]["peak_working_set"]
             / table["app-1k"][UNINSTALL]["peak_working_set"], 1.2)
    if "missing" in table and HELLO in table["missing"] and UNINSTALL in table["missing"]:
        goal("missing installation: uninstall.exe ÷ hello-world .exe",
             table["missing"][UNINSTALL]["median_s"] / table["missing"][HELLO]["median_s"], 1.1)
    if goals:
        out.append("## Goals\n")
        out.append("| goal | measured | limit | met |")
        out.append("|---|---:|---:|---|")
        for text, value, limit, met in goals:
            out.append(f"| {text} | {value:.3f} | {limit} | {'yes' if met else 'NO'} |")
        out.append("")

    text = "\n".join(out)
    with open(args.markdown, "w") as f:
        f.write(text)
    print(text)

    # One block per contender for gnuplot: a title line, then entries and time.
    with open(args.plot_data, "w") as f:
        for name in PLOTTED:
            points = [(table[s][name]["entries"], table[s][name]["median_s"])
                      for s in APP_SHAPES if s in table and name in table[s]]
            f.write(f'"{name}" ""\n')
            for entries, seconds in points:
                f.write(f"{entries} {seconds}\n")
            f.write("\n\n")


if __name__ == "__main__":
    main()
