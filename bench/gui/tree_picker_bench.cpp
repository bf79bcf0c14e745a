// The tree picker over a large book: 5 000 accounts in 250 folders and
// 20 000 categories under four roots of two classifiers, built in memory.
// Opening is timed from open() to the popup painted (the events the show
// queues, then a repaint), with the remembered branches either none or every
// branch of the tree (the worst case: each is opened while building). A
// keystroke is the rebuild that one more character of the search causes.
// The popup is closed and destroyed outside the timed part.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <chrono>
#include <memory>

#include "gui/widgets/tree_nodes.h"
#include "gui/widgets/tree_picker.h"
#include "gui/widgets/tree_popup.h"

namespace {

using raru::Id;

constexpr int kTopFolders = 50;
constexpr int kSubFolders = 4;
constexpr int kAccounts = 5000;
constexpr int kCategoriesPerMid = 100;
constexpr int kMidsPerRoot = 50;

std::string name(const char* stem, int i) { return std::string(stem) + " " + std::to_string(i); }

// Accounts: 20 in each sub-folder, the last 1 000 in no folder. Categories:
// roots > 50 > 100 each, 20 204 in all.
std::shared_ptr<raru::Data> bigBook() {
  auto d = std::make_shared<raru::Data>();
  d->Currencies = {{1, "RUB", "Рубль", 2}, {2, "USD", "Доллар", 2}, {3, "EUR", "Евро", 2}};
  Id fid = 0;
  std::vector<Id> subs;
  for (int t = 0; t < kTopFolders; ++t) {
    raru::Folder top;
    top.ID = ++fid;
    top.Name = name("Банк", t);
    d->Folders.push_back(top);
    for (int s = 0; s < kSubFolders; ++s) {
      raru::Folder f;
      f.ID = ++fid;
      f.Name = name("Отделение", s);
      f.Parent = top.ID;
      d->Folders.push_back(f);
      subs.push_back(f.ID);
    }
  }
  Id layout = 0;
  for (int i = 0; i < kAccounts; ++i) {
    raru::Account a;
    a.ID = i + 1;
    a.Name = name(i % 3 ? "Карта" : "Счёт", i);
    a.Currency = i % 3 + 1;
    d->Accounts.push_back(a);
    if (i < 4000) d->Layouts.push_back({++layout, subs[static_cast<size_t>(i / 20)], a.ID});
  }
  Id cid = 0;
  auto category = [&](const std::string& n, raru::OptId parent) {
    raru::Category c;
    c.ID = ++cid;
    c.Name = n;
    c.Parent = parent;
    d->Categories.push_back(c);
    return c.ID;
  };
  for (int k = 0; k < 2; ++k) {
    Id roots[2];
    for (int r = 0; r < 2; ++r) {
      roots[r] = category(name(r ? "Расходы" : "Доходы", k), std::nullopt);
      for (int m = 0; m < kMidsPerRoot; ++m) {
        Id mid = category(name("Группа", m), roots[r]);
        for (int c = 0; c < kCategoriesPerMid; ++c) category(name("Статья", c), mid);
      }
    }
    d->Classifiers.push_back(
        {k + 1, name("Классификатор", k), name("Классификаторы", k), roots[0], roots[1], {}});
  }
  d->index();
  return d;
}

const raru::Data& book() {
  static std::shared_ptr<raru::Data> d = bigBook();
  return *d;
}

void everyBranch(const gui::nodeList& nodes, const QString& prefix, QSet<QString>& out) {
  for (const gui::node& n : nodes) {
    if (n.kids.empty()) continue;
    QString path = prefix + gui::pathPart(n);
    out.insert(path);
    everyBranch(n.kids, path + u'/', out);
  }
}

enum class tree { accounts, categories, both };

gui::nodeList nodesOf(tree t) {
  gui::nodeList a = gui::accountNodes(book(), false);
  gui::nodeList c = gui::classifierNodes(book());
  if (t == tree::accounts) return a;
  if (t == tree::categories) return c;
  for (gui::node& n : c) a.push_back(std::move(n));
  return a;
}

struct host {
  QWidget w;
  gui::treeSelect* field;
  explicit host(tree t, bool allOpen) {
    new QVBoxLayout(&w);
    field = gui::newTreeSelect(&w, "Счёт", "(все)", "bench");
    w.layout()->addWidget(field);
    field->setNodes(nodesOf(t));
    gui::forgetBranches();
    if (allOpen) everyBranch(field->nodes(), QString(), gui::rememberedBranches("bench"));
    w.resize(500, 120);
    w.show();
    QApplication::processEvents();
  }
  void close() {
    if (gui::tsPopup* p = field->popup()) p->reject();
    QApplication::processEvents();
  }
};

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_PickerOpen(benchmark::State& state) {
  host h(static_cast<tree>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    h.field->open();
    QApplication::processEvents();
    h.field->popup()->repaint();
    state.SetIterationTime(seconds(t0));
    h.close();
  }
  state.counters["branches"] = gui::rememberedBranches("bench").size();
}
// Arguments: the tree (0 accounts, 1 categories, 2 both), every branch open.
BENCHMARK(BM_PickerOpen)
    ->ArgNames({"tree", "allOpen"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One more character typed over the 25 000 entries: "Стат" to "Стать"
// keeps every category, the worst case of the filter.
void BM_PickerKeystroke(benchmark::State& state) {
  host h(tree::both, false);
  h.field->open();
  QApplication::processEvents();
  QLineEdit* search = h.field->popup()->search();
  for (auto _ : state) {
    state.PauseTiming();
    search->setText(QStringLiteral("Стат"));
    QApplication::processEvents();
    state.ResumeTiming();
    search->setText(QStringLiteral("Стать"));
    QApplication::processEvents();
    h.field->popup()->repaint();
  }
  h.close();
}
BENCHMARK(BM_PickerKeystroke)->Unit(benchmark::kMillisecond);

// The node builders alone, as a page's refresh runs them.
void BM_PickerNodes(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(gui::accountNodes(book(), false));
    benchmark::DoNotOptimize(gui::classifierNodes(book()));
  }
}
BENCHMARK(BM_PickerNodes)->Unit(benchmark::kMillisecond);

}  // namespace
