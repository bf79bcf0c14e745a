"""Prints the benchmark medians with each figure's ratio to its floor."""
import json
import sys

FLOORS = {
    "BM_Open": ("BM_OpenFloor", 1.5),
    "BM_AddTx": ("BM_Open", 0.25),
    "BM_Undo": ("BM_Open", 0.25),
    "BM_Redo": ("BM_Open", 0.25),
    "BM_ComputeBalances": ("BM_Open", 0.2),
    "BM_BalancesAt": ("BM_Open", 0.2),
    "BM_QueryText": ("BM_Open", 0.2),
    "BM_TurnoverWhole": ("BM_Open", 0.2),
    "BM_TurnoverMonthly": ("BM_Open", None),
    "BM_Dynamics": ("BM_Open", 0.2),
    "BM_BalanceSeries": ("BM_Open", 0.2),
    "BM_BudgetYear": ("BM_Open", 0.2),
    "BM_WriteXLSX": ("BM_DeflateFloor", 2.5),
    "BM_WriteXML": ("BM_DeflateFloor", None),
}


def main(path, mem_path=None):
    with open(path) as f:
        data = json.load(f)
    if mem_path:
        with open(mem_path) as f:
            data["benchmarks"] += json.load(f)["benchmarks"]
    med = {}
    memory = {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("aggregate_name", "median") != "median" and b.get("run_type") == "aggregate":
            continue
        base, _, size = name.partition("/")
        size = size.split("/")[0]
        med[(base, size)] = b["real_time"]
        if base == "BM_Memory":
            memory[size] = b
    print(f"{'figure':<22}{'ops':>8}{'median ms':>12}{'floor':>18}{'floor ms':>10}{'ratio':>8}{'target':>8}")
    for (base, size), ms in sorted(med.items(), key=lambda kv: (int(kv[0][1] or 0), kv[0][0])):
        if base in ("BM_OpenFloor", "BM_DeflateFloor", "BM_Memory"):
            floor_name, target = base, None
            print(f"{base[3:]:<22}{size:>8}{ms:>12.2f}")
            continue
        floor_name, target = FLOORS.get(base, (None, None))
        floor = med.get((floor_name, size)) if floor_name else None
        ratio = f"{ms / floor:.2f}" if floor else ""
        tgt = f"≤{target}" if target else ""
        fl = f"{floor:.2f}" if floor else ""
        print(f"{base[3:]:<22}{size:>8}{ms:>12.2f}{(floor_name or '')[3:]:>18}{fl:>10}{ratio:>8}{tgt:>8}")
    for size, b in memory.items():
        fb = b["file_bytes"]
        print(f"memory ({size} ops): file {fb/1e6:.1f} MB; open book {b['open_bytes']/1e6:.1f} MB resident, "
              f"peak {b['open_peak_bytes']/1e6:.1f} MB ({b['open_peak_bytes']/fb:.2f}× file, target ≤3); "
              f"after 30 changes {b['after30_bytes']/1e6:.1f} MB, "
              f"undo history {b['undo30_bytes']/1e6:.1f} MB ({b['undo30_bytes']/fb:.2f}× file, target ≤0.5)")


if __name__ == "__main__":
    main(*sys.argv[1:3])
