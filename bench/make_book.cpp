/*
 * Fills a new book in dependency order: settings, currencies and rates, folders, accounts,
 * categories, series, budget, and last the operations. The ids handed back by one step are the
 * input of later ones, so the steps cannot be freely reordered. A failure at any step ends the run
 * with that step's error. Rates and operations are written in bulk, each set inside a single
 * Mutate, while the smaller lists go through the store's own add and save calls. Once the store is
 * closed, a separate connection compacts the file.
 */
#include "make_book.h"

#include <random>
#include <vector>

#include "raru/accounts.h"
#include "raru/book.h"
#include "raru/classes.h"
#include "raru/dates.h"
#include "raru/inputs.h"
#include "raru/ops.h"
#include "raru/recurrence.h"
#include "raru/store.h"
#include "raru/tx_input.h"

namespace bench {

using namespace raru;

namespace {

// Sets both the span of days that get rates and operations and the number of budget years, so the
// two stay in step.
constexpr int64_t kYears = 5;

// Returns text because the input structs take amounts as typed, with a decimal comma. Both bounds
// are inclusive and apply to the whole part only, so the fraction can carry a result slightly
// above hi.
std::string amount(std::mt19937& rng, int lo, int hi) {
  std::uniform_int_distribution<int> whole(lo, hi);
  std::uniform_int_distribution<int> cents(0, 99);
  return std::to_string(whole(rng)) + "," + (cents(rng) < 10 ? "0" : "") +
         std::to_string(cents(rng));
}

}  // namespace

// Nothing here removes the file after a failed step, so a partly built book can remain at path.
Status MakeBook(const std::string& path, int64_t ops, uint32_t seed) {
  if (auto s = Create(path); !s) return s;
  auto opened = Open(path, false);
  if (!opened) return Fail(opened.error());
  // st refers to the object held by opened, which therefore has to live until the end of the
  // function.
  Store& st = **opened;
  // Every random choice draws from this one generator, so adding, removing or moving a draw
  // changes everything generated after it, even with the same seed.
  std::mt19937 rng(seed);

  const int64_t start = FromCivil(2021, 1, 1);
  // The extra day is 29 February 2024: 5 * 365 + 1 = 1826 days, from 1 January 2021 to 31 December
  // 2025. Another value of kYears may need a different number of leap days.
  const int64_t days = kYears * 365 + 1;

  // Settings that switch on every optional column.
  Settings settings = st.Current()->GetSettings();
  settings.UseBudgetDate = true;
  settings.UseQuantity = true;
  // The two visible columns are the ones the operations fill below: Extra[0] with a place,
  // Extra[1] with a number.
  settings.ExtraVisible = {true, true, false, false};
  settings.ExtraCaption = {"Место", "Чек", "", ""};
  if (auto s = st.SaveSettings(settings); !s) return s;

  // Currencies and a daily rate of each foreign one against the rouble.
  Id rub = st.Current()->Currencies[0].ID;
  auto usd = st.AddCurrency({"USD", "Доллары США", 2});
  if (!usd) return Fail(usd.error());
  auto eur = st.AddCurrency({"EUR", "Евро", 2});
  if (!eur) return Fail(eur.error());
  if (auto s = st.Mutate("Добавить курсы",
                         [&](Db& tx, const Data& d) -> Status {
                           std::normal_distribution<double> step(0.0, 0.4);
                           double u = 74.0, e = 90.0;
                           for (int64_t i = 0; i < days; i++) {
                             // Each rate is a random walk with a floor, which keeps a long run of
                             // falls from reaching zero or below. From 50.1, a step of -0.4 would
                             // give 49.7 and is lifted to 50.0.
                             u = std::max(50.0, u + step(rng));
                             e = std::max(60.0, e + step(rng));
                             std::string date = FormatDate(start + i * kDay);
                             for (auto [cur, val] : {std::pair{*usd, u}, std::pair{*eur, e}}) {
                               char buf[32];
                               std::snprintf(buf, sizeof buf, "%.4f", val);
                               auto r = putRate(tx, d, std::nullopt,
                                                RateInput{date, cur, rub, "1", buf});
                               if (!r) return Fail(r.error());
                             }
                           }
                           return {};
                         });
      !s) {
    return s;
  }

  // Folders: three levels under the top folder.
  Id top = st.Current()->Folders[0].ID;
  // The top folder stays at index 0, followed by each group and its two subfolders, 16 entries in
  // all. The account loop relies on this to skip the top.
  std::vector<Id> folders{top};
  const char* groups[] = {"Банки", "Наличные", "Вклады", "Кредиты", "Инвестиции"};
  for (const char* g : groups) {
    auto f = st.AddFolder({g, "", top});
    if (!f) return Fail(f.error());
    folders.push_back(*f);
    for (int k = 1; k <= 2; k++) {
      auto sub = st.AddFolder({std::string(g) + " " + std::to_string(k), "", *f});
      if (!sub) return Fail(sub.error());
      folders.push_back(*sub);
    }
  }

  // About fifty accounts, most in roubles.
  std::vector<Id> accounts;
  for (int i = 0; i < 50; i++) {
    Id cur = i % 10 == 3 ? *usd : (i % 10 == 7 ? *eur : rub);
    // Cycles through indexes 1 to 15: account 0 goes to folders[1], account 14 to folders[15], and
    // account 15 starts again at folders[1].
    std::vector<Id> in{folders[1 + static_cast<size_t>(i) % (folders.size() - 1)]};
    // Every seventh account sits in two folders at once, so the book also has accounts with more
    // than one parent.
    if (i % 7 == 0) in.push_back(top);
    auto a = st.AddAccount({"Счёт " + std::to_string(i + 1), cur, amount(rng, 0, 200000),
                            i % 5 == 0 ? "основной" : "", false, in});
    if (!a) return Fail(a.error());
    accounts.push_back(*a);
  }

  // Two classifiers, about two hundred categories in all.
  auto second = st.AddClassifier({"Проект", "Проекты", true, true});
  if (!second) return Fail(second.error());
  std::vector<Id> incomeCats, expenseCats, transferCats;
  {
    // Taken after AddClassifier so that the loop covers the new classifier too.
    DataPtr d = st.Current();
    for (const auto& c : d->Classifiers) {
      // Appends each parent directly followed by its children; the series below slice the lists by
      // that order. Here top is a count and hides the folder id of the same name. With all three
      // roots present, a classifier gets 6 * 3 + 14 * 5 + 4 * 2 = 96 categories.
      auto grow = [&](OptId root, int top, int sub, std::vector<Id>& out) -> Status {
        // A classifier without this root adds nothing, which is why transferCats may end up empty.
        if (!root) return {};
        for (int i = 0; i < top; i++) {
          auto p = st.AddCategory({"Статья " + std::to_string(c.ID) + "." +
                                       std::to_string(*root) + "." + std::to_string(i),
                                   "", *root});
          if (!p) return Fail(p.error());
          out.push_back(*p);
          for (int k = 0; k < sub; k++) {
            auto q = st.AddCategory({"Подстатья " + std::to_string(k), "", *p});
            if (!q) return Fail(q.error());
            out.push_back(*q);
          }
        }
        return {};
      };
      if (auto s = grow(c.IncomeRoot, 6, 2, incomeCats); !s) return s;
      if (auto s = grow(c.ExpenseRoot, 14, 4, expenseCats); !s) return s;
      if (auto s = grow(c.TransferRoot, 4, 1, transferCats); !s) return s;
    }
  }

  // Data series of every shape the reports take: by kind, by categories,
  // by accounts, transfers, absolute values.
  std::vector<Id> series;
  {
    // Stops at the end of the list, so a short list gives fewer ids rather than reading past it.
    auto cats = [&](const std::vector<Id>& from, size_t first, size_t n) {
      std::vector<Id> out;
      for (size_t i = first; i < first + n && i < from.size(); i++) out.push_back(from[i]);
      return out;
    };
    std::vector<Id> someAccounts(accounts.begin(), accounts.begin() + 10);
    std::vector<Series> shapes(8);
    shapes[0] = {.Name = "Расходы", .Expense = true};
    shapes[1] = {.Name = "Доходы", .Income = true};
    // The first five expense entries are one parent and its four children; the next series takes
    // the second such family.
    shapes[2] = {.Name = "Продукты", .Expense = true, .Categories = cats(expenseCats, 0, 5)};
    shapes[3] = {.Name = "Транспорт", .Expense = true, .Categories = cats(expenseCats, 5, 5)};
    shapes[4] = {.Name = "Банки", .Income = true, .Expense = true, .Accounts = someAccounts};
    shapes[5] = {.Name = "Переводы", .TransfersReceived = true, .TransfersSent = true};
    shapes[6] = {.Name = "Зарплата", .Income = true, .Absolute = true,
                 .Categories = cats(incomeCats, 0, 3)};
    shapes[7] = {.Name = "Дом", .Expense = true, .Accounts = someAccounts,
                 .Categories = cats(expenseCats, 10, 10)};
    for (size_t i = 0; i < shapes.size(); i++) {
      shapes[i].ColorHue = static_cast<int64_t>(i * 45);
      auto id = st.SaveSeries(shapes[i]);
      if (!id) return Fail(id.error());
      series.push_back(*id);
    }
  }

  // A budget: three groups of items on those series, with limits for every year.
  {
    const char* groupNames[] = {"Обязательные", "Переменные", "Доходы"};
    for (size_t g = 0; g < 3; g++) {
      auto group = st.SaveBudgetItem(0, {groupNames[g], std::nullopt, std::nullopt});
      if (!group) return Fail(group.error());
      for (size_t k = 0; k < 4; k++) {
        // Groups 0 and 1 cover series 0 to 7 between them, and group 2 wraps round to series 0 to
        // 3.
        Id on = series[(g * 4 + k) % series.size()];
        auto item = st.SaveBudgetItem(0, {"", *group, on});
        if (!item) return Fail(item.error());
        for (int64_t y = 2021; y < 2021 + kYears; y++) {
          // The period alternates from year to year and between neighbouring items. The yearly
          // range is twelve times the monthly one, so both kinds of limit are of comparable size.
          bool monthly = (g + k + static_cast<size_t>(y)) % 2 == 0;
          auto lim = st.SetLimit({*item, y, rub, monthly ? "N" : "Y",
                                  amount(rng, monthly ? 5000 : 60000, monthly ? 50000 : 600000)});
          if (!lim) return lim;
        }
      }
    }
  }

  // The operations, in one change: each goes through resolve and insertTx.
  const char* places[] = {"Магазин у дома", "Рынок", "Онлайн", "Кафе", "АЗС", ""};
  auto s = st.Mutate("Добавить операции", [&](Db& tx, const Data& d) -> Status {
    // Placing each new group among those of the same moment scans the groups;
    // a scratch index, dropped again before the commit, keeps the bulk insert
    // linear and leaves the schema as the program writes it.
    if (auto s = tx.Exec("CREATE INDEX bench_group_time ON TransactionGroups(HolderDateTime)");
        !s) {
      return s;
    }
    std::uniform_int_distribution<int64_t> day(0, days - 1);
    std::uniform_int_distribution<int> pct(0, 99);
    std::uniform_int_distribution<size_t> acc(0, accounts.size() - 1);
    // The list must not be empty, as the index is taken modulo its size.
    auto pick = [&](const std::vector<Id>& v) { return v[rng() % v.size()]; };
    for (int64_t n = 0; n < ops; n++) {
      TxInput in;
      // About 70% of operations get a whole hour from 8 to 21; a draw of 27 gives 8 + 27 % 14 =
      // 21. The others stay at midnight.
      int64_t t = start + day(rng) * kDay + (pct(rng) < 70 ? (8 + pct(rng) % 14) * 3600 : 0);
      in.DateTime = FormatDateTime(t);
      in.Executed = true;
      // One draw picks the kind: 20% income, 65% expense, 12% transfer, 2% balance and 1% a
      // recurring expense.
      int k = pct(rng);
      if (k < 20) {
        in.Kind = "income";
        in.IncAcc = accounts[acc(rng)];
        in.IncAmt = amount(rng, 1000, 150000);
        in.Categories = {pick(incomeCats)};
      } else if (k < 85) {
        in.Kind = "expense";
        in.ExpAcc = accounts[acc(rng)];
        // About one amount in ten is an expression such as 250,40*3 instead of a plain number.
        in.ExpAmt = pct(rng) < 10 ? amount(rng, 10, 900) + "*" + std::to_string(1 + pct(rng) % 5)
                                  : amount(rng, 10, 9000);
        in.Categories = {pick(expenseCats)};
        if (pct(rng) < 30) in.Categories.push_back(pick(expenseCats));
        in.Extra[0] = places[static_cast<size_t>(pct(rng)) % 6];
        if (pct(rng) < 20) in.Quantity = std::to_string(1 + pct(rng) % 9);
      } else if (k < 97) {
        in.Kind = "transfer";
        in.ExpAcc = accounts[acc(rng)];
        // Redraws until the accounts differ, which would never end with fewer than two accounts.
        do in.IncAcc = accounts[acc(rng)];
        while (in.IncAcc == in.ExpAcc);
        in.ExpAmt = amount(rng, 100, 50000);
        // The received amount is set only between different currencies, and is drawn independently
        // of the day's rate.
        if (d.AccountByID(in.IncAcc)->Currency != d.AccountByID(in.ExpAcc)->Currency) {
          in.IncAmt = amount(rng, 100, 50000);
        }
        if (!transferCats.empty() && pct(rng) < 50) in.Categories = {pick(transferCats)};
      } else if (k < 99) {
        in.Kind = "balance";
        in.IncAcc = accounts[acc(rng)];
        in.ExpAcc = in.IncAcc;
        in.Balance = amount(rng, 0, 300000);
      } else {
        in.Kind = "expense";
        in.ExpAcc = accounts[acc(rng)];
        in.ExpAmt = amount(rng, 500, 20000);
        in.Executed = false;
        in.Categories = {pick(expenseCats)};
        Recurrence r;
        r.Recurrent = true;
        r.Type = kMonthlyOnDay;
        // Days 1 to 28 exist in every month, February included.
        r.DayOfMonth = 1 + pct(rng) % 28;
        r.Interval = 1;
        in.Recurrence = r;
      }
      if (pct(rng) < 25) in.Comment = "операция " + std::to_string(n);
      if (pct(rng) < 10) in.Extra[1] = std::to_string(100000 + n);
      auto row = resolve(in, d);
      // The number identifies the failing operation, which the same ops and seed will reach again.
      if (!row) return Wrapf("операция " + std::to_string(n), row.error());
      auto id = insertTx(tx, *row);
      if (!id) return Fail(id.error());
    }
    return tx.Exec("DROP INDEX bench_group_time");
  });
  if (!s) return s;
  // The store is closed first because VACUUM needs the file free of other work and cannot run
  // inside a transaction such as Mutate's.
  if (auto c = st.Close(); !c) return c;
  // The scratch index leaves free pages behind; give them back.
  auto db = Db::Open(dsn(path, false), false);
  if (!db) return Fail(db.error());
  return (*db)->Exec("VACUUM");
}

}  // namespace bench
