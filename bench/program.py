#!/usr/bin/env python3
"""Times the whole file manager as a user meets it, beside pcmanfm measured the same way in the same run.

For each generated folder (10,000 and 100,000 files: text, JPEG, PDF, C and suffixless files that start
like their type) and each program, on an Xvfb display of its own, in a fresh home with thumbnails off:

  mapped   exec to the first visible window of the process
  shown    exec to the folder fully shown: the last moment the process used CPU before it stayed idle
  rss      peak resident memory (VmHWM)
  new      1,000 files created in the open folder until the process is idle again

and prints each figure with pcmanfm's and the ratio. pcmanfm is installed with apt-get when missing.

  bench/program.py [--binary build/bin/morvek] [--sizes 10000,100000] [--smoke]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TICK = os.sysconf("SC_CLK_TCK")

JPEG = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffdb004300") + bytes(64) + bytes.fromhex("ffd9")
PDF = b"%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"
C_SOURCE = b"#include <stdio.h>\n\nint main(void) { return 0; }\n"
TEXT = b"Plain words on a line.\n"


def generate(folder, count):
    os.makedirs(folder)
    kinds = [
        ("txt", TEXT), ("jpg", JPEG), ("pdf", PDF), ("c", C_SOURCE),
        ("", TEXT), ("", JPEG), ("", PDF), ("", C_SOURCE),
    ]
    for i in range(count):
        suffix, data = kinds[i % len(kinds)]
        name = "file-%06d" % i + ("." + suffix if suffix else "")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def ensure_pcmanfm():
    if shutil.which("pcmanfm"):
        return True
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    print("program: installing pcmanfm", file=sys.stderr)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(sudo + ["apt-get", "update", "-qq"], env=env, check=False, **quiet)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "pcmanfm"], env=env,
                   check=False, **quiet)
    return shutil.which("pcmanfm") is not None


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def cpu_ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError):
        return None


def peak_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def visible_window(pid, env):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", ""], env=env,
                       capture_output=True, text=True)
    for w in r.stdout.split():
        info = subprocess.run(["xwininfo", "-id", w], env=env, capture_output=True, text=True).stdout
        if "(the root window)" not in info and "-geometry 1x1+" not in info:
            return w
    return None


def wait_idle(pid, since, quiet=1.0, limit=600.0):
    """The monotonic time of the last CPU use of pid after `since` (or `since` itself), once it has used
    none for `quiet` seconds."""
    last_ticks = cpu_ticks(pid)
    last_change = since
    while True:
        time.sleep(0.01)
        now = time.monotonic()
        ticks = cpu_ticks(pid)
        if ticks is None:
            return None
        if ticks != last_ticks:
            last_ticks = ticks
            last_change = now
        elif now - last_change >= quiet:
            return last_change
        if now - since > limit:
            return None


def fresh_home(kind):
    home = tempfile.mkdtemp(prefix="bench-home-")
    config = os.path.join(home, ".config")
    if kind == "morvek":
        os.makedirs(os.path.join(config, "Morvek"))
        with open(os.path.join(config, "Morvek", "morvekrc"), "w") as f:
            f.write("[Configuration]\nMiscShowThumbnails=FALSE\n")
    else:
        os.makedirs(os.path.join(config, "libfm"))
        with open(os.path.join(config, "libfm", "libfm.conf"), "w") as f:
            f.write("[config]\nshow_thumbnail=0\nthumbnail_local=0\n")
        os.makedirs(os.path.join(config, "pcmanfm", "default"))
        with open(os.path.join(config, "pcmanfm", "default", "pcmanfm.conf"), "w") as f:
            f.write("[ui]\nalways_show_tabs=0\n")
    return home


def measure(command, folder, display, kind):
    home = fresh_home(kind)
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
               NO_AT_BRIDGE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    result = {}
    start = time.monotonic()
    proc = subprocess.Popen(command + [folder], env=env, cwd=home, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        while visible_window(proc.pid, env) is None:
            if proc.poll() is not None or time.monotonic() - start > 60:
                return None
            time.sleep(0.002)
        mapped = time.monotonic()
        result["mapped"] = mapped - start
        shown = wait_idle(proc.pid, mapped)
        if shown is None:
            return None
        result["shown"] = shown - start
        created = time.monotonic()
        for i in range(1000):
            with open(os.path.join(folder, "new-%04d.txt" % i), "wb") as f:
                f.write(TEXT)
        done = wait_idle(proc.pid, created)
        result["new"] = (done - created) if done is not None else float("nan")
        result["rss"] = peak_rss_kib(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        for i in range(1000):
            try:
                os.unlink(os.path.join(folder, "new-%04d.txt" % i))
            except OSError:
                pass
        shutil.rmtree(home, ignore_errors=True)
    return result


GOALS = {"mapped": 1.0, "shown": 0.2, "rss": 0.75, "new": 0.5}
UNITS = {"mapped": "s", "shown": "s", "rss": "MiB", "new": "s"}


def show(value, key):
    return "%.1f" % (value / 1024.0) if key == "rss" else "%.3f" % value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "morvek"))
    parser.add_argument("--sizes", default="10000,100000")
    parser.add_argument("--smoke", action="store_true", help="one small folder, no peer")
    args = parser.parse_args()
    # Each program runs in its fresh home, so a relative path would name nothing there.
    args.binary = os.path.abspath(args.binary)
    sizes = [200] if args.smoke else [int(s) for s in args.sizes.split(",")]
    if not os.access(args.binary, os.X_OK):
        sys.exit("program: no executable at %s" % args.binary)
    peer = None if args.smoke else (["pcmanfm"] if ensure_pcmanfm() else None)
    if peer is None and not args.smoke:
        print("program: pcmanfm is not available; measuring only this program", file=sys.stderr)

    work = tempfile.mkdtemp(prefix="bench-program-")
    xvfb, display = start_xvfb()
    try:
        for size in sizes:
            folder = os.path.join(work, "folder-%d" % size)
            generate(folder, size)
            ours = measure([args.binary], folder, display, "morvek")
            theirs = measure(peer, folder, display, "pcmanfm") if peer else None
            print("%d files:" % size)
            if ours is None:
                print("  morvek did not show the folder")
                continue
            if peer and theirs is None:
                print("  pcmanfm did not show the folder within the limit")
            for key in ("mapped", "shown", "rss", "new"):
                line = "  %-7s morvek %8s %s" % (key, show(ours[key], key), UNITS[key])
                if theirs:
                    ratio = ours[key] / theirs[key] if theirs[key] else float("inf")
                    line += "   pcmanfm %8s %s   ratio %.2f (goal <= %.2f)" % (show(theirs[key], key), UNITS[key],
                                                                         ratio, GOALS[key])
                print(line, flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
