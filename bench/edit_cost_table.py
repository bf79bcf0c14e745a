"""Prints bench/edit-cost's table: medians, ratios and targets, per book size."""
import json
import sys


def medians(path, field="real_time"):
    out = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        base, _, size = b.get("run_name", b["name"]).partition("/")
        if field in b:
            out[(base, size.split("/")[0])] = b[field]
    return out


# The changes: the mid-book ones, whose size grows with the book, then the
# ones that write the same rows at every size.
CHANGES = ("AddTx", "Undo", "Redo", "FirstAddTx", "AddTxHeld")
STEADY = ("SteadyAddTx", "SteadyUndo", "SteadyRedo", "SteadyAddTxHeld", "UpdateTx")


def main(out, *sizes):
    store = medians(f"{out}/store.json")
    written = medians(f"{out}/store.json", "rows")
    rows = []

    def row(what, size, value, unit, ratio=None, target=None):
        ok = "" if ratio is None or target is None else ("yes" if ratio <= target else "NO")
        rows.append((what, size, value, unit, "" if ratio is None else f"{ratio:.2f}",
                     "" if target is None else f"≤{target}", ok))

    for n in sizes:
        op = store.get(("BM_Open", n))
        row("Store Open", n, op, "ms")
        for name in CHANGES + STEADY:
            v = store.get((f"BM_{name}", n))
            if v is None:
                continue
            row(f"Store {name} / Open", n, v, "ms", v / op if v and op else None, 0.25)
            w = written.get((f"BM_{name}", n))
            if w:
                row(f"  rows written", n, w, "")
                row(f"  time per row", n, v * 1000 / w, "us")
        v = store.get(("BM_LoadSort", n))
        row("load's sort / Open", n, v, "ms", v / op if v and op else None)
        mem = json.load(open(f"{out}/memory-{n}.json"))["benchmarks"][0]
        fb = mem["file_bytes"]
        row("30 undo steps / file", n, mem["undo30_bytes"] / 1e6, "MB", mem["undo30_bytes"] / fb,
            0.5)
        if "history30_bytes" in mem:
            # What the steps hold, without the page cache and the allocator.
            row("  history's own / file", n, mem["history30_bytes"] / 1e6, "MB",
                mem["history30_bytes"] / fb)
        proc = {r["command"]: r["median"] for r in
                json.load(open(f"{out}/process-{n}.json"))["results"]}
        row("process add / info", n, proc["add"] * 1000, "ms", proc["add"] / proc["info"], 1.3)
        row("process info", n, proc["info"] * 1000, "ms")
        peaks = dict(line.split() for line in open(f"{out}/peaks-{n}.txt"))
        peaks = {k: float(v) for k, v in peaks.items()}
        row("peak of add / file", n, peaks["add"] / 1e6, "MB", peaks["add"] / peaks["file"], 3)
        if "firstadd" in peaks:
            row("first add of day / file", n, peaks["firstadd"] / 1e6, "MB",
                peaks["firstadd"] / peaks["file"], 3)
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
    print(f"{'figure':<30}{'ops':>9}{'median':>11}{'':<3}{'ratio':>7}{'target':>8}{'met':>5}")
    for what, size, value, unit, ratio, target, ok in rows:
        v = "" if value is None else f"{value:.1f}"
        print(f"{what:<30}{size:>9}{v:>11} {unit:<2}{ratio:>7}{target:>8}{ok:>5}")
    # Growth from 100 000 to 1 000 000: an edit should follow the change, not the book.
    if "100000" in sizes and "1000000" in sizes:
        def growth(name):
            a, b = store.get((f"BM_{name}", "100000")), store.get((f"BM_{name}", "1000000"))
            if not (a and b):
                return
            line = f"{name + ':':<17} 1 000 000 / 100 000 = {b / a:5.2f}"
            wa, wb = written.get((f"BM_{name}", "100000")), written.get((f"BM_{name}", "1000000"))
            if wa and wb:
                line += f"   rows written {wa:.0f} -> {wb:.0f} ({wb / wa:.2f})"
            print(line)

        print("Growth, changes whose size grows with the book:")
        for name in ("Open",) + CHANGES + ("LoadSort",):
            growth(name)
        print("Growth, changes of the same size at every book size (near 1 is the aim):")
        for name in STEADY:
            growth(name)


if __name__ == "__main__":
    main(*sys.argv[1:])
