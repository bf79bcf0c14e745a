"""Prints bench/edit-cost's table: medians, ratios and targets, per book size."""
import json
import sys


def medians(path):
    out = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        base, _, size = b.get("run_name", b["name"]).partition("/")
        out[(base, size.split("/")[0])] = b["real_time"]
    return out


def main(out, *sizes):
    store = medians(f"{out}/store.json")
    rows = []

    def row(what, size, value, unit, ratio=None, target=None):
        ok = "" if ratio is None or target is None else ("yes" if ratio <= target else "NO")
        rows.append((what, size, value, unit, "" if ratio is None else f"{ratio:.2f}",
                     "" if target is None else f"≤{target}", ok))

    for n in sizes:
        op = store.get(("BM_Open", n))
        row("Store Open", n, op, "ms")
        for name in ("AddTx", "Undo", "Redo", "FirstAddTx", "AddTxHeld"):
            v = store.get((f"BM_{name}", n))
            row(f"Store {name} / Open", n, v, "ms", v / op if v and op else None, 0.25)
        v = store.get(("BM_LoadSort", n))
        row("load's sort / Open", n, v, "ms", v / op if v and op else None)
        mem = json.load(open(f"{out}/memory-{n}.json"))["benchmarks"][0]
        fb = mem["file_bytes"]
        row("30 undo steps / file", n, mem["undo30_bytes"] / 1e6, "MB", mem["undo30_bytes"] / fb,
            0.5)
        proc = {r["command"]: r["median"] for r in
                json.load(open(f"{out}/process-{n}.json"))["results"]}
        row("process add / info", n, proc["add"] * 1000, "ms", proc["add"] / proc["info"], 1.3)
        row("process info", n, proc["info"] * 1000, "ms")
        peaks = dict(line.split() for line in open(f"{out}/peaks-{n}.txt"))
        peaks = {k: float(v) for k, v in peaks.items()}
        row("peak of add / file", n, peaks["add"] / 1e6, "MB", peaks["add"] / peaks["file"], 3)
        if "bare" in peaks:
            # The libraries alone (a process that opens no book) are a few
            # times a small book: what the book itself costs is above them.
            row("peak of bare process", n, peaks["bare"] / 1e6, "MB")
            row("add above bare / file", n, (peaks["add"] - peaks["bare"]) / 1e6, "MB",
                (peaks["add"] - peaks["bare"]) / peaks["file"])
        if "addheap" in peaks:
            # What the edit allocates itself, at its peak: no code pages.
            row("heap peak of add / file", n, peaks["addheap"] / 1e6, "MB",
                peaks["addheap"] / peaks["file"])
            row("heap peak of bare", n, peaks["bareheap"] / 1e6, "MB")
        row("peak of xlsx / info", n, peaks["xlsx"] / 1e6, "MB", peaks["xlsx"] / peaks["info"],
            1.5)
        row("file", n, peaks["file"] / 1e6, "MB")
    print(f"{'figure':<24}{'ops':>9}{'median':>11}{'':<3}{'ratio':>7}{'target':>8}{'met':>5}")
    for what, size, value, unit, ratio, target, ok in rows:
        v = "" if value is None else f"{value:.1f}"
        print(f"{what:<24}{size:>9}{v:>11} {unit:<2}{ratio:>7}{target:>8}{ok:>5}")
    # Growth from 100 000 to 1 000 000: an edit should follow the change, not the book.
    if "100000" in sizes and "1000000" in sizes:
        for name in ("Open", "AddTx", "Undo", "Redo", "FirstAddTx", "AddTxHeld", "LoadSort"):
            a, b = store.get((f"BM_{name}", "100000")), store.get((f"BM_{name}", "1000000"))
            if a and b:
                print(f"{name}: 1 000 000 / 100 000 = {b / a:.2f}")


if __name__ == "__main__":
    main(*sys.argv[1:])
