/*
 * Turns one Data snapshot into the rows of the accounts table in two steps. accountsAt does the
 * costly part: balances, conversion, the folder tree and the folder totals, summed from the
 * innermost folders up. accountRows then lays those figures out for a given set of closed folders,
 * so folding needs no new calculation. The figures point at folders inside the snapshot, and the
 * shared pointer they carry keeps those folders alive.
 */
#include "gui/pages/account_rows.h"

#include <QString>
#include <functional>
#include <unordered_set>

#include "gui/palette.h"
#include "gui/text.h"
#include "gui/widgets/table.h"
#include "gui/widgets/values.h"
#include "raru/balances.h"
#include "raru/convert.h"
#include "raru/money.h"

namespace gui {

namespace {

int decimalsOf(const raru::Data& d, raru::Id c) {
  const raru::Currency* cur = d.CurrencyByID(c);
  return cur ? static_cast<int>(cur->Precision) : 2;
}

QString codeOf(const raru::Data& d, raru::Id c) {
  const raru::Currency* cur = d.CurrencyByID(c);
  return cur ? qs(cur->Code) : QString();
}

// The prefix keeps account 12 ("a12") and folder 12 ("f12") apart when their ids coincide.
QString key(char kind, raru::Id id) { return QString(QChar(kind)) + QString::number(id); }

}  // namespace

accountFigures accountsAt(const raru::DataPtr& dp, int64_t day, std::optional<raru::Id> target) {
  accountFigures f;
  f.d = dp;
  if (!dp) return f;
  const raru::Data& d = *dp;
  const std::map<raru::Id, raru::Money> bal = raru::BalancesAt(d, day);
  const palette& pal = currentPalette();

  // The converted balance of each account, none without a rate.
  std::map<raru::Id, std::optional<raru::Money>> shown;
  for (const raru::Account& acc : d.Accounts) {
    auto it = bal.find(acc.ID);
    const raru::Money own = it != bal.end() ? it->second : acc.Start;
    std::optional<raru::Money> v;
    // No rate is needed when the account is already in the target currency, so it keeps its figure
    // even where the book holds no rates.
    if (!target || *target == acc.Currency) {
      v = own;
    } else if (const raru::Conversion c = raru::Convert(d, own, acc.Currency, *target, day); c.OK) {
      v = c.Amount;
    }
    shown[acc.ID] = v;
    const raru::Id in = target.value_or(acc.Currency);
    trow r;
    QString name = qs(acc.Name);
    if (acc.Locked) name += QString::fromUtf8("  (заблокирован)");
    r.cells << treeMark(0, false, false) + name;
    if (v) {
      r.cells << fmtMoney(*v, decimalsOf(d, in));
      // The overflow marker is not a real debt, so it is kept out of the negative colour.
      if (*v < 0 && *v != raru::kMoneyOverflow) r.colors[1] = pal.neg;
    } else {
      r.cells << QString::fromUtf8("нет курса");
    }
    r.cells << codeOf(d, in);
    r.muted = acc.Locked;
    r.key = key('a', acc.ID);
    r.data = acc;
    f.accountRows.emplace(acc.ID, std::move(r));
  }

  for (const raru::Folder& fo : d.Folders) f.folders[fo.ID] = &fo;
  // Needs the lookup filled for the whole list first, as a child may come before its parent. A
  // folder whose parent is not found becomes a top-level one.
  for (const raru::Folder& fo : d.Folders) {
    if (fo.Parent && f.folders.count(*fo.Parent)) {
      f.subs[*fo.Parent].push_back(fo.ID);
    } else {
      f.tops.push_back(fo.ID);
    }
  }
  std::unordered_set<raru::Id> filed;
  for (const raru::Layout& l : d.Layouts) {
    // Layouts naming an unknown account or folder are dropped; accountRows relies on that when it
    // looks ids up with at(), which throws on a missing one.
    if (!f.accountRows.count(l.Account) || !f.folders.count(l.Folder)) continue;
    f.accounts[l.Folder].push_back(l.Account);
    filed.insert(l.Account);
  }
  for (const raru::Account& acc : d.Accounts) {
    if (!filed.count(acc.ID)) f.unfiled.push_back(acc.ID);
  }

  // A parent link that loops back is cut where it closes, as the pickers do.
  std::set<raru::Id> onPath;
  std::function<const folderSummary&(raru::Id)> sum = [&](raru::Id id) -> const folderSummary& {
    // The reference stays valid through the recursion: inserting into a std::map does not move its
    // elements.
    folderSummary& s = f.sums[id];
    onPath.insert(id);
    for (raru::Id a : f.accounts[id]) {
      ++s.accounts;
      const std::optional<raru::Money>& v = shown[a];
      if (!v) continue;
      const raru::Account* acc = d.AccountByID(a);
      // With no target, 100 in one currency and 5 in another stay two totals; with a target, both
      // converted amounts land under one key.
      raru::AddMoney(s.totals[target.value_or(acc ? acc->Currency : 0)], *v);
    }
    for (raru::Id sub : f.subs[id]) {
      if (onPath.count(sub)) continue;
      const folderSummary& inner = sum(sub);
      s.accounts += inner.accounts;
      for (const auto& [c, m] : inner.totals) raru::AddMoney(s.totals[c], m);
    }
    onPath.erase(id);
    return s;
  };
  for (raru::Id top : f.tops) sum(top);
  return f;
}

std::vector<trow> accountRows(const accountFigures& f, const std::set<raru::Id>& closed) {
  std::vector<trow> rows;
  if (!f.d) return rows;
  const raru::Data& d = *f.d;
  static const std::vector<raru::Id> none;
  auto listOf = [](const std::map<raru::Id, std::vector<raru::Id>>& m,
                   raru::Id id) -> const std::vector<raru::Id>& {
    auto it = m.find(id);
    return it != m.end() ? it->second : none;
  };
  std::set<raru::Id> onPath;
  std::function<void(raru::Id, int)> folder = [&](raru::Id id, int depth) {
    const raru::Folder& fo = *f.folders.at(id);
    const std::vector<raru::Id>& subs = listOf(f.subs, id);
    const std::vector<raru::Id>& accs = listOf(f.accounts, id);
    auto s = f.sums.find(id);
    const bool branch = !subs.empty() || (s != f.sums.end() && s->second.accounts > 0);
    const bool open = !closed.count(id);
    trow r;
    r.cells << treeMark(depth, branch, open) + qs(fo.Name);
    QStringList sums, codes;
    // Both cells are filled from one walk over the totals, in order of currency id, so the second
    // amount belongs to the second code.
    if (s != f.sums.end()) {
      for (const auto& [c, m] : s->second.totals) {
        sums << fmtMoney(m, decimalsOf(d, c));
        codes << codeOf(d, c);
      }
    }
    r.cells << sums.join(QString::fromUtf8(" · ")) << codes.join(QString::fromUtf8(" · "));
    r.group = true;
    r.key = key('f', id);
    r.data = fo;
    r.depth = depth;
    r.branch = branch;
    rows.push_back(std::move(r));
    // A closed folder still shows its full totals, since they come from sums and not from the rows
    // below it.
    if (!open) return;
    onPath.insert(id);
    for (raru::Id sub : subs) {
      if (!onPath.count(sub)) folder(sub, depth + 1);
    }
    onPath.erase(id);
    for (raru::Id a : accs) {
      // The stored row is marked for depth 0, so the copy gets a new first cell: accounts of a
      // folder at depth 0 sit at depth 1.
      trow copy = f.accountRows.at(a);
      const auto& acc = std::any_cast<const raru::Account&>(copy.data);
      QString name = qs(acc.Name);
      if (acc.Locked) name += QString::fromUtf8("  (заблокирован)");
      copy.cells[0] = treeMark(depth + 1, false, false) + name;
      copy.depth = depth + 1;
      rows.push_back(std::move(copy));
    }
  };
  for (raru::Id top : f.tops) folder(top, 0);
  for (raru::Id a : f.unfiled) rows.push_back(f.accountRows.at(a));
  return rows;
}

}  // namespace gui
