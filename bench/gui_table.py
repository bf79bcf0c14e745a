"""Prints the desktop benchmarks' medians beside their targets."""
import json
import sys

# figure: (time target in ms, memory counter, memory target in MB)
TARGETS = {
    "BM_TableSetHalfSelected": (300, "extra_MB", 30),
    "BM_TableSetOneSelected": (50, None, None),
    "BM_PickerOpen": (100, None, None),
    # Each report's refresh with its chart's geometry, 100 000 operations.
    "BM_ReportsRefresh": (100, None, None),
    "BM_BudgetRefresh": (100, None, None),
    "BM_OpsRefresh": (100, "held_MB", 30),
    # From a changed Data to the accounts page's rows set, 100 000 operations.
    "BM_AccountsRefresh": (50, None, None),
    "BM_OpsSelectOne": (10, None, None),
    "BM_OpsSelectAll": (10, None, None),
    "BM_OpsExecuteAllRebuild": (300, None, None),
}


def main(path):
    with open(path) as f:
        data = json.load(f)
    print(f"{'figure':<28}{'median ms':>10}{'target':>8}  counters")
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        base = b.get("run_name", b["name"]).split("/")[0]
        ms, mem, mem_target = TARGETS.get(base, (None, None, None))
        counters = {k: v for k, v in b.items() if k.endswith("_MB") or k in ("selected", "branches")}
        text = " ".join(f"{k}={v:.1f}" for k, v in sorted(counters.items()))
        if mem:
            text += f"  ({mem} target ≤{mem_target})"
        tgt = f"≤{ms}" if ms else ""
        label = b.get("run_name", b["name"])[3:].replace("/manual_time", "")
        if b.get("label"):
            text = (b["label"] + " " + text).strip()
        print(f"{label:<28}{b['real_time']:>10.1f}{tgt:>8}  {text}")


if __name__ == "__main__":
    main(sys.argv[1])
