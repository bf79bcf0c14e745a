/*
 * Computes two reports over time buckets, both in one currency. DynamicsReport places operations
 * in buckets, asks SeriesValue what each chosen series takes from them, and sums the converted
 * amounts. BalanceReport instead replays operations from the accounts' starting balances and
 * converts the running balances at each bucket's closing day. The replay relies on d.Txs being in
 * ascending DateTime order, while the series sums do not depend on order.
 */
#include "raru/dynamics.h"

#include <algorithm>
#include <unordered_map>

#include "raru/convert.h"
#include "raru/dates.h"

namespace raru {

namespace {

bool accountOk(const Series& s, Id acc) {
  // An empty account list means no restriction.
  return s.Accounts.empty() ||
         std::find(s.Accounts.begin(), s.Accounts.end(), acc) != s.Accounts.end();
}

}  // namespace

std::optional<IdSet> seriesCats(const Data& d, const Series& s) {
  if (s.Categories.empty()) return std::nullopt;
  IdSet out;
  // Merging into a set keeps a category once even when a listed one is a descendant of another.
  for (Id c : s.Categories) out.merge(d.Descendants(c));
  return out;
}

SeriesAmount SeriesValue(const Series& s, const Tx& t, const std::optional<IdSet>& cats) {
  if (!t.Executed || t.Recurrent) return {};
  // One matching category is enough. An operation without categories fails this test whenever the
  // series restricts them.
  if (cats && std::none_of(t.Categories.begin(), t.Categories.end(),
                           [&](Id c) { return cats->contains(c); })) {
    return {};
  }
  auto incomeSide = [&]() -> SeriesAmount {
    if (t.IncAcc && t.IncAmt && accountOk(s, *t.IncAcc)) return {*t.IncAmt, *t.IncAcc, true};
    return {};
  };
  auto expenseSide = [&]() -> SeriesAmount {
    if (!t.ExpAcc || !t.ExpAmt || !accountOk(s, *t.ExpAcc)) return {};
    Money v = *t.ExpAmt;
    // Amounts keep their stored sign unless Absolute is set: -500 then counts as 500, while a
    // positive amount stays as it is.
    if (s.Absolute && v < 0) v = NegMoney(v);
    return {v, *t.ExpAcc, true};
  };
  switch (t.Kind) {
    case Kind::Income:
      return s.Income ? incomeSide() : SeriesAmount{};
    case Kind::Expense:
      return s.Expense ? expenseSide() : SeriesAmount{};
    case Kind::Transfer:
      if (s.TransfersReceived) {
        // The sent side is tried only when the received one gives nothing. With both flags set and
        // only the sending account listed, the transfer counts by its ExpAmt.
        if (SeriesAmount r = incomeSide(); r.Taken) return r;
      }
      return s.TransfersSent ? expenseSide() : SeriesAmount{};
    case Kind::Balance:
      return {};
  }
  return {};
}

Dynamics DynamicsReport(const Data& d, int64_t from, int64_t to, std::string_view step,
                        const std::optional<IdSet>& series, Id currency, bool byBudget) {
  Dynamics out;
  out.Buckets = Buckets(from, to, step);
  // Each side of an operation is converted at most once, whatever number of
  // series take it: rounding is symmetric, so a series that negates the
  // amount negates the converted amount too.
  struct Placed {
    const Tx* tx;
    int64_t date;
    size_t bucket;
    std::optional<Conversion> side[2];  // income side, expense side
  };
  std::vector<Placed> placed;
  if (!out.Buckets.empty()) {
    for (const Tx& t : d.Txs) {
      // The chosen date also sets the conversion date later, so a report by budget date converts
      // at that date.
      int64_t date = byBudget ? t.BudgetDate : t.DateTime;
      int64_t b = bucketIndex(out.Buckets, DayStart(date));
      if (b >= 0) placed.push_back({&t, date, static_cast<size_t>(b), {}});
    }
  }
  // `chosen`, `cats` and out.Lines grow together and share one index, which the summing loop
  // relies on. Category sets are built here once per series, not once per operation.
  std::vector<const Series*> chosen;
  std::vector<std::optional<IdSet>> cats;
  for (const Series& s : d.Series) {
    if (series && !series->contains(s.ID)) continue;
    chosen.push_back(&s);
    cats.push_back(seriesCats(d, s));
    out.Lines.push_back({s.ID, s.Name, s.ColorHue, s.HideBars, s.HideLine,
                         std::vector<Money>(out.Buckets.size(), 0)});
  }
  // Operations outside, series inside: the operation records are large, so
  // one walk over them serves every series.
  Converter convert(d, currency);
  for (Placed& p : placed) {
    const Tx& t = *p.tx;
    for (size_t i = 0; i < chosen.size(); i++) {
      SeriesAmount v = SeriesValue(*chosen[i], t, cats[i]);
      if (!v.Taken) continue;
      bool income = t.Kind == Kind::Income || (t.Kind == Kind::Transfer && v.Account == *t.IncAcc);
      // The amount as stored, before any Absolute negation, so the cached conversion does not
      // depend on which series came first.
      Money stored = income ? *t.IncAmt : *t.ExpAmt;
      std::optional<Conversion>& c = p.side[income ? 0 : 1];
      // A failed conversion is cached too, with OK unset, so later series skip it without another
      // try.
      if (!c) {
        // An operation of an account missing from a damaged file has no
        // currency to convert from; it is left out like any unconvertible one.
        const Account* a = d.AccountByID(v.Account);
        c = a ? convert(stored, a->Currency, p.date) : Conversion{};
      }
      if (c->OK) {
        // A differing amount means SeriesValue negated it: stored -500 converting to -450 adds 450
        // to an Absolute series and -450 to others.
        AddMoney(out.Lines[i].Values[p.bucket],
                 v.Amount == stored ? c->Amount : NegMoney(c->Amount));
      }
    }
  }
  return out;
}

BalanceSeries BalanceReport(const Data& d, int64_t from, int64_t to, std::string_view step,
                            const std::optional<IdSet>& accounts, Id currency) {
  BalanceSeries out;
  out.Buckets = Buckets(from, to, step);
  const size_t nb = out.Buckets.size();
  out.Total.assign(nb, 0);
  // Balances by position in d.Accounts; operations of accounts that are not
  // in the book change nothing.
  std::unordered_map<Id, size_t> pos;
  std::vector<Money> bal(d.Accounts.size());
  for (size_t i = 0; i < d.Accounts.size(); i++) {
    pos.emplace(d.Accounts[i].ID, i);
    bal[i] = d.Accounts[i].Start;
  }
  auto add = [&](const OptId& acc, const OptMoney& amt) {
    if (!acc || !amt) return;
    if (auto it = pos.find(*acc); it != pos.end()) AddMoney(bal[it->second], *amt);
  };
  std::vector<std::vector<Money>> values(d.Accounts.size());
  Converter convert(d, currency);
  // Never moves back, so each bucket continues from the previous balances; the first bucket also
  // takes in everything dated before `from`.
  size_t cursor = 0;
  for (size_t b = 0; b < nb; b++) {
    int64_t closing = DayStart(std::min(out.Buckets[b].End, to));
    // The closing day counts in full: with `to` on 15 March in a monthly bucket, operations up to
    // the start of 16 March are applied.
    int64_t until = closing + kDay;
    for (; cursor < d.Txs.size() && d.Txs[cursor].DateTime < until; cursor++) {
      const Tx& t = d.Txs[cursor];
      if (!t.Executed) continue;
      if (t.Kind == Kind::Balance) {
        if (t.IncAcc && t.IncBal) {
          // A balance fix overwrites whatever has accumulated: 100, then +50, then a fix to 120,
          // then +10 ends at 130.
          if (auto it = pos.find(*t.IncAcc); it != pos.end()) bal[it->second] = *t.IncBal;
        }
        continue;
      }
      // Both sides are added with their stored signs, so a transfer changes both of its accounts
      // in one step.
      add(t.IncAcc, t.IncAmt);
      add(t.ExpAcc, t.ExpAmt);
    }
    for (size_t i = 0; i < d.Accounts.size(); i++) {
      const Account& a = d.Accounts[i];
      // Filtered here and not in the replay, so `bal` is kept for accounts outside the filter as
      // well.
      if (accounts && !accounts->contains(a.ID)) continue;
      Conversion c = convert(bal[i], a.Currency, closing);
      // An unconvertible balance leaves this bucket at 0 and adds nothing to the total.
      if (!c.OK) continue;
      if (values[i].empty()) values[i].assign(nb, 0);
      values[i][b] = c.Amount;
      AddMoney(out.Total[b], c.Amount);
    }
  }
  for (size_t i = 0; i < d.Accounts.size(); i++) {
    const auto& v = values[i];
    // all_of is true for an empty vector, so accounts that never converted are dropped along with
    // those at zero throughout.
    if (std::all_of(v.begin(), v.end(), [](Money m) { return m == 0; })) continue;
    out.Lines.push_back({d.Accounts[i].ID, d.Accounts[i].Name, v});
  }
  return out;
}

}  // namespace raru
