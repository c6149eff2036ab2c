#!/usr/bin/env python3
"""Start-up time and resident memory with many categories against one category."""
import os, sqlite3, statistics, subprocess, sys, tempfile, time

SETTLE_S = 3.0

def log_marks(data):
    try:
        with open(os.path.join(data, "linkory.log"), encoding="utf-8", errors="replace") as f:
            return f.read().count("event_loop")
    except OSError:
        return 0

def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def start(exe, env, data, settle):
    """Milliseconds to the event loop mark, and resident KiB `settle` seconds after it."""
    marks = log_marks(data)
    begin = time.perf_counter()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while log_marks(data) <= marks:
            if proc.poll() is not None:
                sys.exit(f"{exe} exited early with {proc.returncode}")
            time.sleep(0.0005)
        elapsed = (time.perf_counter() - begin) * 1000
        rss = 0
        if settle:
            time.sleep(settle)
            rss = resident_kib(proc.pid)
        return elapsed, rss
    finally:
        proc.kill()
        proc.wait()

def fill(data, count):
    # The categories a by-folder import of a big profile leaves: one bookmark each.
    con = sqlite3.connect(os.path.join(data, "fav.db"))
    with con:
        base = con.execute("SELECT coalesce(max(sort), 0) FROM categories").fetchone()[0]
        con.executemany("INSERT INTO categories(name, kind, sort, created_at) VALUES (?, 0, ?, '2026-01-01 00:00:00')",
                        ((f"文件夹 {i} 的收藏", base + 1 + i) for i in range(count)))
        con.execute("INSERT INTO bookmarks(category_id, title, url, sort, created_at) "
                    "SELECT id, name, 'https://example.com/' || id, 0, created_at FROM categories WHERE id > 1")
    con.close()

def measure(exe, count, runs, settle):
    times, rss = [], []
    with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        env = dict(os.environ, LINKORY_DATA_DIR=data, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
        start(exe, env, data, 0)  # creates the database
        if count > 1:
            fill(data, count - 1)
        start(exe, env, data, 0)  # warms the file cache
        for _ in range(runs):
            elapsed, kib = start(exe, env, data, settle)
            times.append(elapsed)
            rss.append(kib / 1024)
    return statistics.median(times), statistics.median(rss)

def main():
    exe = sys.argv[1]
    many = int(os.environ.get("BENCH_CATEGORIES", "10000"))
    runs = int(os.environ.get("BENCH_RUNS", "15"))
    memory_runs = int(os.environ.get("BENCH_MEMORY_RUNS", "3"))
    one_ms, _ = measure(exe, 1, runs, 0)
    many_ms, _ = measure(exe, many, runs, 0)
    _, one_mib = measure(exe, 1, memory_runs, SETTLE_S)
    _, many_mib = measure(exe, many, memory_runs, SETTLE_S)
    print(f"goal categories_start: {many_ms:.1f} ms vs {one_ms:.1f} ms = {many_ms / one_ms:.2f}x (target <= 1.3x; "
          f"offscreen, start to event loop with {many} categories of one bookmark each against one category, median of {runs})")
    print(f"goal categories_memory: {many_mib:.1f} MiB vs {one_mib:.1f} MiB = +{many_mib - one_mib:.1f} MiB "
          f"(target <= +15 MiB; resident {SETTLE_S:.0f} s after the event loop, median of {memory_runs})")

if __name__ == "__main__":
    main()
