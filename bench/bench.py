#!/usr/bin/env python3
"""Times the removal of identical trees by the uninstaller and its peers.

Under Wine, run through bench/run.sh, which builds the programs and the Wine
prefix and keeps one wineserver up. On Windows itself (the Windows workflow),
run with Windows' Python after a build with NUVRA_BENCHMARK on; the Linux
floor, rm -rf, is not there. Every repetition removes a fresh copy of the same
template tree, at the same place, with each contender in turn (A B C D, A B C
D, ...), so that slow drift of the machine touches every contender alike.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path


# Natively on Windows rather than under Wine.
NATIVE = os.name == "nt"

# Under Wine, the profile whose installation directory holds the tree. It is
# the uninstaller's own installation directory, so all contenders remove the
# very same path.
WINE_PROFILE = r"C:\users\bench"


def log(message):
    print(message, file=sys.stderr, flush=True)


def extended(path):
    """The path as the file functions should take it. On Windows that is the
    "\\\\?\\" form, which reaches past 260 characters whatever the system's
    long-path setting."""
    return "\\\\?\\" + str(Path(path).resolve()) if NATIVE else str(path)


# ---------------------------------------------------------------------------
# Tree shapes
# ---------------------------------------------------------------------------

def write_file(path, size, read_only):
    with open(path, "wb") as f:
        f.write(b"x" * size)
    if read_only:
        # Wine reports a file without any write permission bit as read-only,
        # and DeleteFileW then fails with access denied, as on Windows.
        os.chmod(path, 0o444)


def make_application(root, entries, read_only=False):
    """Package folders of 100 entries each, like an Electron app's resources:
    a few top-level files, a lib folder of many small modules."""
    root.mkdir(parents=True)
    for p in range(entries // 100):
        package = root / f"package-{p:05d}"
        package.mkdir()
        for name in ("package.json", "README.md", "LICENSE", "index.js"):
            write_file(package / name, 200 + (p * 37) % 1800, read_only)
        lib = package / "lib"
        lib.mkdir()
        for m in range(94):
            write_file(lib / f"module-{m:02d}.js", 100 + (p * 31 + m * 17) % 4000, read_only)


def make_deep(root, depth, files_per_level=3):
    """One chain of folders `depth` levels deep, a few files at every level:
    paths run to thousands of characters, far past MAX_PATH."""
    root.mkdir(parents=True)
    if NATIVE:
        # Windows sets no current directory beyond 260 characters: absolute
        # paths in the \\?\ form instead.
        folder = extended(root)
        for level in range(depth):
            for f in range(files_per_level):
                write_file(f"{folder}\\file-{f}.dat", 64, False)
            folder += f"\\level-{level:03d}"
            os.mkdir(folder)
        return
    # Built with relative steps, so that no Linux path gets long either.
    cwd = os.getcwd()
    try:
        os.chdir(root)
        for level in range(depth):
            for f in range(files_per_level):
                write_file(f"file-{f}.dat", 64, False)
            name = f"level-{level:03d}"
            os.mkdir(name)
            os.chdir(name)
    finally:
        os.chdir(cwd)


SHAPES = {
    # name: (entries, builder)
    "missing": (0, None),
    "app-1k": (1_000, lambda r: make_application(r, 1_000)),
    "app-10k": (10_000, lambda r: make_application(r, 10_000)),
    "app-100k": (100_000, lambda r: make_application(r, 100_000)),
    "deep-300": (1_200, lambda r: make_deep(r, 300)),
    "readonly-10k": (10_000, lambda r: make_application(r, 10_000, read_only=True)),
}


def count_entries(root):
    count = 0
    for _, dirs, files in os.walk(extended(root)):
        count += len(dirs) + len(files)
    return count


def force_remove(path):
    if not os.path.lexists(path):
        return
    if NATIVE:
        # A read-only file refuses deletion until its attribute is cleared.
        for folder, dirs, files in os.walk(extended(path), topdown=False):
            for name in files:
                os.chmod(os.path.join(folder, name), 0o666)
                os.unlink(os.path.join(folder, name))
            for name in dirs:
                os.rmdir(os.path.join(folder, name))
        os.rmdir(extended(path))
        return
    subprocess.run(["chmod", "-R", "u+w", str(path)], check=False)
    subprocess.run(["rm", "-rf", "--", str(path)], check=True)


# ---------------------------------------------------------------------------
# Contenders
# ---------------------------------------------------------------------------

class Bench:
    """The contenders under one Wine, each removing the tree at the same place
    in that Wine's prefix; on Windows itself, in a profile of its own."""

    def __init__(self, args, wine=None, prefix=None):
        self.programs = Path(args.programs).resolve()
        self.uninstaller = Path(args.uninstaller).resolve()
        self.templates = Path(args.templates).resolve()
        if NATIVE:
            # A profile of its own in the work folder; programs start directly.
            if not args.work:
                sys.exit("bench.py: --work, a folder for the profile, is needed on Windows")
            profile = Path(args.work).resolve() / "profile"
            self.profile = str(profile)
            self.target = profile / "AppData/Local/nuvra"
            self.start = []
            self.env = None
        else:
            if not prefix:
                sys.exit("bench.py: --prefix, the Wine prefix, is needed under Wine")
            prefix = Path(prefix).resolve()
            self.profile = WINE_PROFILE
            self.target = prefix / "drive_c/users/bench/AppData/Local/nuvra"
            self.start = [wine]
            self.env = dict(os.environ, WINEPREFIX=str(prefix))
        local = self.profile + r"\AppData\Local"
        self.target_win = local + r"\nuvra"
        self.uninstall_env = (f"USERPROFILE={self.profile}", f"LOCALAPPDATA={local}",
                              # No `reg` on this PATH: only the removal is timed.
                              r"PATH=C:\nuvra-bench-no-reg")

    def win(self, path):
        """A path as Windows names it; under Wine, Z: is the Unix root."""
        return str(path) if NATIVE else "Z:" + str(path).replace("/", "\\")

    def launch(self, program, arguments, output=False, environment=()):
        command = [*self.start, str(self.programs / "bench_launch.exe")]
        for variable in environment:
            command += ["--env", variable]
        if output:
            command.append("--output")
        command += ["--", program, *arguments]
        # Wine now and then fails to create a process (error 1359, an internal
        # error); nothing has run then, so the start is simply tried again.
        for attempt in range(3):
            result = subprocess.run(command, env=self.env, capture_output=True, text=True,
                                    check=False)
            lines = result.stdout.strip().splitlines()
            if result.returncode == 0 and lines:
                break
            log(f"bench: launch failed (attempt {attempt + 1}): {result.stderr.strip()}")
        else:
            raise RuntimeError(f"launch failed: {command}\n{result.stdout}{result.stderr}")
        seconds, status = lines[-1].split()
        return float(seconds), int(status), "\n".join(lines[:-1] + [result.stderr])

    def run_uninstall(self, uninstaller=None):
        return self.launch(self.win(uninstaller or self.uninstaller), ["-headless"],
                           environment=self.uninstall_env)[0]

    def run_remove_all(self):
        return self.launch(self.win(self.programs / "bench_remove_all.exe"), [self.target_win])[0]

    def run_rmdir(self):
        return self.launch(r"C:\windows\system32\cmd.exe",
                           ["/c", "rmdir", "/s", "/q", self.target_win])[0]

    def run_rm(self):
        start = time.perf_counter()
        subprocess.run(["rm", "-rf", "--", str(self.target)], check=True)
        return time.perf_counter() - start

    def run_hello(self):
        return self.launch(self.win(self.programs / "bench_hello.exe"), [])[0]

    def peak_memory(self):
        _, _, output = self.launch(self.win(self.programs / "bench_measure.exe"), ["-headless"],
                                   output=True, environment=self.uninstall_env)
        for line in output.splitlines():
            if line.startswith("peak_working_set="):
                fields = dict(part.split("=") for part in line.split())
                return int(fields["peak_working_set"]), int(fields["peak_private"])
        raise RuntimeError("no memory figures in:\n" + output)

    # -----------------------------------------------------------------------

    def template(self, shape):
        entries, builder = SHAPES[shape]
        path = self.templates / shape
        stamp = self.templates / (shape + ".done")
        if builder is not None and not stamp.exists():
            log(f"bench: generating {shape}")
            force_remove(path)
            builder(path)
            actual = count_entries(path)
            stamp.write_text(f"{actual}\n")
        return path, entries

    def place(self, template):
        force_remove(self.target)
        self.target.parent.mkdir(parents=True, exist_ok=True)
        if template.exists():
            if NATIVE:
                shutil.copytree(extended(template), extended(self.target))
            else:
                subprocess.run(["cp", "-a", "--", str(template), str(self.target)], check=True)
        # No sync here: the copy stays in the page cache, so what is timed is
        # each remover's own work rather than this machine's disk, whose
        # journal otherwise dominates (rm -rf of 10,000 synced files takes
        # about 1 s here, of 100,000 about 14 s) and varies run to run.

    def leftover(self):
        return count_entries(self.target) + 1 if os.path.lexists(self.target) else 0


UNINSTALL = "uninstall.exe"
CONTENDERS = {
    UNINSTALL: Bench.run_uninstall,
    "std::filesystem::remove_all": Bench.run_remove_all,
    "cmd rmdir /s /q": Bench.run_rmdir,
    "rm -rf (Linux)": Bench.run_rm,
    "hello-world .exe": Bench.run_hello,
}
# The same uninstall.exe under a second Wine (--beside-wine), in a prefix of
# that Wine's own: under Wine 10, which takes the extended disposition, beside
# Wine 8's classic one, it shows what the branch that Windows 10 and 11 take
# costs against the other, measured in the same run. std::filesystem::remove_all
# runs there too, as the peer that takes the classic delete-on-close under
# either Wine: beside it, the extended disposition's own cost shows under the
# one Wine. Only on the shapes below.
BESIDE = "{}, Wine {}"
BESIDE_CONTENDERS = (UNINSTALL, "std::filesystem::remove_all")
BESIDE_SHAPES = ("app-10k",)
# Another build of the uninstaller (--baseline), timed as one more contender
# wherever uninstall.exe is, interleaved with it: today's time over its time is
# what a change costs, free of the machine's drift from one run to the next.
BASELINE = UNINSTALL + " at {}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", help="the Wine prefix (under Wine)")
    parser.add_argument("--work", help="where the profile whose tree is removed goes (on Windows)")
    parser.add_argument("--programs", required=True)
    parser.add_argument("--uninstaller", required=True)
    parser.add_argument("--templates", required=True)
    parser.add_argument("--results", required=True, help="TSV file to write")
    parser.add_argument("--shapes", default=",".join(SHAPES))
    parser.add_argument("--contenders", default=",".join(
        name for name in CONTENDERS if not (NATIVE and name == "rm -rf (Linux)")))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--load", choices=("idle", "busy"), default="idle",
                        help="busy: one process spins on a core while everything is timed")
    parser.add_argument("--beside-wine", nargs=3, metavar=("NAME", "WINE64", "PREFIX"),
                        help="time uninstall.exe and remove_all under this Wine too, on " +
                        ", ".join(BESIDE_SHAPES))
    parser.add_argument("--baseline", nargs=2, metavar=("NAME", "UNINSTALLER"),
                        help="time this build of uninstall.exe too, named after NAME")
    args = parser.parse_args()

    if NATIVE:
        bench = Bench(args)
    else:
        # Wine's loader and the rest of its environment (no debug output, no
        # display) come from scripts/wine-env.sh, which bench/run.sh sources.
        if "NUVRA_WINE64" not in os.environ:
            sys.exit("bench.py: Wine's environment is not set; run it through bench/run.sh")
        bench = Bench(args, os.environ["NUVRA_WINE64"], args.prefix)
    shapes = args.shapes.split(",")
    contenders = {name: (bench, CONTENDERS[name]) for name in args.contenders.split(",")}
    if args.beside_wine:
        name, wine, prefix = args.beside_wine
        beside = Bench(args, wine, prefix)
        for contender in BESIDE_CONTENDERS:
            contenders[BESIDE.format(contender, name)] = (beside, CONTENDERS[contender])
    if args.baseline:
        name, uninstaller = args.baseline
        baseline = BASELINE.format(name)
        for contender, (runner, _) in list(contenders.items()):
            if contender == UNINSTALL or contender.startswith(UNINSTALL + ", "):
                contenders[contender.replace(UNINSTALL, baseline, 1)] = (
                    runner, lambda runner, path=Path(uninstaller).resolve():
                    Bench.run_uninstall(runner, path))
    rows = []
    # Another program keeping a core busy: a machine at work rather than at
    # rest. Under Wine this changes the figures a lot, since on an idle
    # machine every request to the wineserver waits for a halted core to
    # wake up.
    spinner = (subprocess.Popen([sys.executable, "-c", "while True: pass"])
               if args.load == "busy" else None)
    try:
        measure(bench, shapes, contenders, args, rows)
    finally:
        if spinner:
            spinner.kill()
            spinner.wait()
    for runner in {runner for runner, _ in contenders.values()}:
        force_remove(runner.target)

    with open(args.results, "w") as f:
        f.write("load\tshape\tentries\tcontender\tmedian_s\truns_s\tleft\tpeak_working_set"
                "\tpeak_private\n")
        for row in rows:
            f.write("\t".join([args.load] + [str(v) if not isinstance(v, float) else f"{v:.6f}"
                                             for v in row]) + "\n")


def measure(bench, shapes, contenders, args, rows):
    """`contenders`: name -> (the Bench of its Wine, what it runs)."""
    for shape in shapes:
        template, entries = bench.template(shape)
        # Small shapes are cheap and noisy (a process start is ~10 ms, give or
        # take a scheduling hiccup): give them more runs.
        runs = args.runs if entries >= 10_000 else max(args.runs, 7 if entries else 31)
        names = [c for c, (runner, _) in contenders.items()
                 if (c != "hello-world .exe" or shape == "missing")
                 and (runner is bench or shape in BESIDE_SHAPES)]
        times = {name: [] for name in names}
        left = {name: 0 for name in names}
        for run in range(runs):
            for name in names:
                # cmd rmdir takes about six minutes for 100,000 entries: one
                # run, its ratio being far from any limit.
                if name == "cmd rmdir /s /q" and entries >= 100_000 and run > 0:
                    continue
                runner, contender = contenders[name]
                runner.place(template)
                seconds = contender(runner)
                times[name].append(seconds)
                left[name] = max(left[name], runner.leftover())
                log(f"bench: {shape} run {run + 1}/{runs} {name}: {seconds:.3f} s")
        bench.place(template)
        peak, private = bench.peak_memory()
        bench.place(Path("/nonexistent"))
        for name in names:
            rows.append((shape, entries, name, statistics.median(times[name]),
                         " ".join(f"{t:.4f}" for t in times[name]), left[name], peak, private))


if __name__ == "__main__":
    main()
