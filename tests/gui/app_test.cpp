/*
 * Drives the whole main window on a real book in the shellFixture and checks what a user would
 * see. Most tests call start(), change something through act(), the menus or the store, and then
 * compare tab titles, action states and the names returned by refreshed(). That call also clears
 * its record, so a bare refreshed() discards earlier rebuilds before the step under test. Pages
 * wait in app->dirty until they are shown, which is why many checks count it. The remaining tests
 * feed tables of inputs to the helpers for placement, labels, file names, filters, error boxes and
 * fonts.
 */
#include "gui/app.h"

#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QToolTip>

#include "gui/diag.h"
#include "gui/font_hooks.h"
#include "gui/pages/ops_page.h"
#include "gui/palette.h"
#include "gui/placement.h"
#include "helpers.h"
#include "raru/inputs.h"
#include "shell_fixture.h"

namespace gui {
namespace {

using test::boxCatcher;
using Strings = std::vector<std::string>;

// The order matters as much as the text: tests address tabs by position, so 0 is accounts, 1
// operations, 2 reports, 3 currencies, 4 classifiers and 5 budget. Classifier tabs begin at index
// 6.
const QStringList kFixedTitles = {"Счета",  "Операции",       "Отчёты",
                                  "Валюты", "Классификаторы", "Бюджет"};

class shell : public test::shellFixture {};

TEST_F(shell, OpeningBuildsTheFixedPagesAndOneTabPerClassifierAndRefreshesOnlyTheVisibleOne) {
  start();
  EXPECT_EQ(titles(), kFixedTitles + QStringList{"Статьи"});
  // Six fixed pages plus the one classifier the fixture's book starts with.
  ASSERT_EQ(app->list.size(), 7u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(app->list[i].cl, 0);
  EXPECT_EQ(app->list[6].cl, classifierID());
  EXPECT_EQ(static_cast<page*>(app->ops), app->list[1].p);
  EXPECT_EQ(app->tabs->current(), 0);
  EXPECT_EQ(refreshed(), Strings{"accountsPage"});
  // Seven pages exist and the visible one has just been rebuilt, which leaves six waiting.
  EXPECT_EQ(app->dirty.size(), 6u);
  EXPECT_FALSE(app->dirty.contains(app->list[0].p));
  EXPECT_EQ(app->empty, nullptr);
}

TEST_F(shell, SwitchingTabsRebuildsAStalePageOnce) {
  start();
  // Discards the rebuild made by start(), so the next check sees the tab switch alone.
  refreshed();
  app->tabs->setCurrent(1);
  EXPECT_EQ(refreshed(), Strings{"opsPage"});
  // Both pages are up to date by now, page 0 from the start and page 1 from the switch above, so
  // going back and forth rebuilds neither.
  app->tabs->setCurrent(0);
  app->tabs->setCurrent(1);
  EXPECT_EQ(refreshed(), Strings{});
  app->tabs->setCurrent(6);
  EXPECT_EQ(refreshed(), Strings{"categoryPage"});
  // Accounts, operations and the category page have been built: 7 - 3 = 4 are still stale.
  EXPECT_EQ(app->dirty.size(), 4u);
}

TEST_F(shell, AfterAChangeOnlyTheVisiblePageIsRebuiltAndTheRestWaitUntilShown) {
  start();
  app->tabs->setCurrent(2);
  refreshed();
  // The tab's widget is remembered so that the check below can tell a retitled tab from one
  // removed and created again under the new name.
  QWidget* categoryTab = app->list[6].tp;
  app->act(renameTo("Проекты"));
  EXPECT_EQ(refreshed(), Strings{"reportsPage"});
  // The change makes all seven pages stale, including accounts, which had been built at the start;
  // the visible reports page is then rebuilt, and six remain.
  EXPECT_EQ(app->dirty.size(), 6u);
  EXPECT_EQ(titles().back(), "Проекты");
  EXPECT_EQ(app->list[6].tp, categoryTab);  // retitled in place
  // Accounts went stale with the change and is rebuilt on being shown. Reports was rebuilt during
  // act(), so returning to it adds nothing to the list.
  app->tabs->setCurrent(0);
  app->tabs->setCurrent(2);
  EXPECT_EQ(refreshed(), Strings{"accountsPage"});
}

TEST_F(shell, F5RebuildsTheVisiblePageEvenWhenNothingChanged) {
  start();
  refreshed();
  // With false, a reload rebuilds pages when the book's data has changed; with true it rebuilds
  // the visible page regardless, which is what an explicit refresh needs.
  app->reloadAll(false);
  EXPECT_EQ(refreshed(), Strings{});
  app->reloadAll(true);
  EXPECT_EQ(refreshed(), Strings{"accountsPage"});
}

TEST_F(shell, ActivationReReadsTheBookButRebuildsNothingWhileItIsUnchanged) {
  start();
  refreshed();
  // Kept for comparison after two activations: as long as the file is unchanged, the loaded data
  // must compare equal to what was there before.
  const raru::DataPtr before = app->d;
  activate();
  activate();
  EXPECT_EQ(refreshed(), Strings{});
  EXPECT_EQ(app->d, before);

  {  // another program changes the file
    // A second handle on the same file writes past the running window, so nothing tells the window
    // about the change until it is activated. The handle is closed before that happens.
    auto other = raru::Open(book, false);
    ASSERT_TRUE(other) << other.error().Text();
    auto st = (*other)->Mutate("x", [&](raru::Db& tx, const raru::Data&) {
      return tx.Exec("UPDATE Classifiers SET PluralName='Извне' WHERE Id=?",
                     {raru::Value(classifierID())});
    });
    ASSERT_TRUE(st) << st.error().Text();
    ASSERT_TRUE((*other)->Close());
  }
  activate();
  EXPECT_EQ(refreshed(), Strings{"accountsPage"});
  EXPECT_EQ(titles().back(), "Извне");
}

TEST_F(shell, UndoAndRedoRunFromTheMenuWithTheirLabels) {
  start();
  EXPECT_FALSE(app->undoA->isEnabled());
  EXPECT_EQ(app->undoA->text(), "&Отменить");
  EXPECT_FALSE(app->redoA->isEnabled());
  EXPECT_EQ(app->redoA->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
  EXPECT_EQ(app->undoA->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));

  // The second argument becomes the undo label. The menu shows it after a colon with its first
  // letter lowered, while redo stays bare because nothing has been undone yet.
  app->act(renameTo("Проекты", "Добавить операцию"));
  EXPECT_TRUE(app->undoA->isEnabled());
  EXPECT_EQ(app->undoA->text(), "&Отменить: добавить операцию");
  EXPECT_FALSE(app->redoA->isEnabled());
  EXPECT_EQ(app->redoA->text(), "&Повторить");

  // A page other than the first is made visible so that the rebuild after undo is seen to follow
  // the current tab.
  app->tabs->setCurrent(3);
  refreshed();
  app->undoA->trigger();
  EXPECT_EQ(titles().back(), "Статьи");
  EXPECT_EQ(refreshed(), Strings{"currenciesPage"});
  // Undo counts as a change like any other: all seven pages go stale and the visible one is
  // rebuilt.
  EXPECT_EQ(app->dirty.size(), 6u);
  EXPECT_FALSE(app->undoA->isEnabled());
  EXPECT_EQ(app->undoA->text(), "&Отменить");
  EXPECT_TRUE(app->redoA->isEnabled());
  EXPECT_EQ(app->redoA->text(), "&Повторить: добавить операцию");

  app->redoA->trigger();
  EXPECT_EQ(titles().back(), "Проекты");
  EXPECT_EQ(refreshed(), Strings{"currenciesPage"});
  EXPECT_EQ(app->undoA->text(), "&Отменить: добавить операцию");
  EXPECT_FALSE(app->redoA->isEnabled());
}

TEST_F(shell, ClassifierTabsAreAddedAtTheEndRetitledInPlaceAndDroppedKeepingTheIndex) {
  start();
  // The ids are filled in from inside the callbacks and stay 0 if adding fails, which the two
  // ASSERT_NE lines below turn into a clear stop.
  raru::Id a = 0, b = 0;
  app->act([&]() -> raru::Status {
    auto r = app->s->AddClassifier(raru::ClassifierInput{"Проект", "Проекты"});
    if (!r) return std::unexpected(r.error());
    a = *r;
    return {};
  });
  app->act([&]() -> raru::Status {
    auto r = app->s->AddClassifier(raru::ClassifierInput{"Место", "Места"});
    if (!r) return std::unexpected(r.error());
    b = *r;
    return {};
  });
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(titles(), kFixedTitles + QStringList({"Статьи", "Проекты", "Места"}));
  EXPECT_EQ(app->list[7].cl, a);
  EXPECT_EQ(app->list[8].cl, b);

  // The tab about to be renamed and then deleted is made current, because deleting the current tab
  // is the hard case for keeping the index.
  app->tabs->setCurrent(7);
  QWidget* tabA = app->list[7].tp;
  app->act([&] { return app->s->RenameClassifier(a, raru::ClassifierInput{"Объект", "Объекты"}); });
  EXPECT_EQ(titles()[7], "Объекты");
  EXPECT_EQ(app->list[7].tp, tabA);

  refreshed();
  // Removing tab 7 moves «Места» from index 8 to 7. The current index stays 7, so that page must
  // become visible and be built, although no switch was asked for.
  app->act([&] { return app->s->DeleteClassifier(a); });
  EXPECT_EQ(titles(), kFixedTitles + QStringList({"Статьи", "Места"}));
  EXPECT_EQ(app->list[7].cl, b);
  EXPECT_EQ(app->tabs->current(), 7);
  EXPECT_TRUE(app->list[7].tp->isVisible());
  EXPECT_EQ(refreshed(), Strings{"categoryPage"});
}

TEST_F(shell, TheChromeFollowsTheOpenBook) {
  // The argument opens the book read-only. The title gains a suffix, yet the file actions stay
  // enabled.
  start(true);
  EXPECT_EQ(app->mw->windowTitle(), "book.qmt — Quillmerton [только чтение]");
  for (QAction* a : app->fileActs) EXPECT_TRUE(a->isEnabled());
  EXPECT_EQ(app->sbFile->text().toStdString(), book);
  EXPECT_FALSE(app->undoA->isEnabled());
}

TEST_F(shell, TheFirstChangeOfTheDayNamesItsBackupInTheStatusBar) {
  start();
  EXPECT_EQ(app->mw->windowTitle(), "book.qmt — Quillmerton");
  EXPECT_EQ(app->sbInfo->text(), "");
  app->act(renameTo("Проекты"));
  // Checked first, since an empty path would reduce the expected text to the bare prefix and hide
  // the real cause of a failure.
  ASSERT_FALSE(store().BackupPath().empty());
  EXPECT_EQ(
      app->sbInfo->text(),
      "Резервная копия: " + QFileInfo(QString::fromStdString(store().BackupPath())).fileName());
}

TEST_F(shell, WithoutABookThereIsThePlaceholderAndNothingToDo) {
  // The second argument starts the window without a book.
  start(false, false);
  EXPECT_EQ(app->mw->windowTitle(), "Quillmerton");
  ASSERT_NE(app->empty, nullptr);
  EXPECT_TRUE(app->empty->isVisible());
  EXPECT_EQ(app->empty->text(), QString::fromUtf8(kNoBookText));
  for (QAction* a : app->fileActs) EXPECT_FALSE(a->isEnabled());
  EXPECT_FALSE(app->undoA->isEnabled());
  EXPECT_FALSE(app->settingsA->isEnabled());
  EXPECT_EQ(app->tabs->count(), 0);
  // The flag shows that act() drops the change without calling it when no book is open; a callback
  // that used the store would have nothing to work on.
  bool ran = false;
  app->act([&] {
    ran = true;
    return raru::Status{};
  });
  EXPECT_FALSE(ran);
  // Neither a forced reload nor an activation may touch a page while no book is open.
  app->reloadAll(true);
  activate();
  EXPECT_EQ(refreshed(), Strings{});
}

TEST_F(shell, AFailedChangeIsShownAndTheBookReReadAnyway) {
  start();
  refreshed();
  // Collects the text, title and icon of message boxes raised while it is in scope, so that none
  // of them blocks the test waiting for a click.
  boxCatcher boxes;
  app->act([] { return raru::Status(raru::Fail("нельзя изменить")); });
  EXPECT_EQ(boxes.texts, QStringList{"нельзя изменить"});
  EXPECT_EQ(boxes.titles, QStringList{"Quillmerton"});
  EXPECT_EQ(boxes.icons, std::vector{QMessageBox::Critical});
  EXPECT_EQ(refreshed(), Strings{});  // the same Data came back
}

TEST_F(shell, AFailingReadOnActivationIsShownOnceNotOnEveryActivation) {
  start();
  boxCatcher boxes;
  // With the file gone, reading the book fails. Three activations must still give one box, or the
  // user would get another each time the window regains focus.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(book)));
  activate();
  activate();
  activate();
  ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(" | ").toStdString();
  app->reloadAll(true);  // an explicit refresh reports it again
  EXPECT_EQ(boxes.texts.size(), 2);
}

TEST_F(shell, OpeningAMissingFileBeforeTheWindowIsShownFailsAndOpensNothing) {
  // Builds the window by hand instead of calling start(), since the book has to be opened before
  // the window is shown.
  app = std::make_unique<App>(false, settings.get());
  app->build();
  boxCatcher boxes;
  EXPECT_FALSE(app->open(path("missing.qmt")));
  EXPECT_EQ(boxes.texts.size(), 1);
  EXPECT_EQ(app->s, nullptr);
  // The remembered path is written after a successful open, so a failed one leaves it empty.
  EXPECT_EQ(settings->get("LastFile"), "");
}

TEST_F(shell, OpeningRemembersTheAbsolutePathAndSavesTheSettings) {
  const QString old = QDir::currentPath();
  // The working directory is moved so that a bare "book.qmt" resolves, which makes the difference
  // between a relative and an absolute stored path visible.
  QDir::setCurrent(dir.path());
  app = std::make_unique<App>(false, settings.get());
  app->build();
  bool ok = app->open("book.qmt");
  // Restored before the assertion: ASSERT_TRUE returns from the test on failure, and the changed
  // directory would carry over into later tests of the process.
  QDir::setCurrent(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(settings->get("LastFile"),
            QFileInfo(QString::fromStdString(book)).absoluteFilePath().toStdString());
  // A second store reads the file afresh, proving that the path was written to disk and not just
  // set in memory.
  settingsStore onDisk(settings->path());
  ASSERT_TRUE(onDisk.load());
  EXPECT_EQ(onDisk.get("LastFile"), settings->get("LastFile"));
  // The status bar names the book by its full path too, whatever the
  // working directory is now.
  app->updateChrome();
  EXPECT_EQ(app->sbFile->text().toStdString(), settings->get("LastFile"));
}

TEST_F(shell, ADropBeforeTheWindowIsShownOpensTheFirstDroppedFile) {
  app = std::make_unique<App>(false, settings.get());
  app->build();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(book)),
                QUrl::fromLocalFile(QString::fromStdString(path("other.qmt")))});
  // Data with text but no file URLs must be refused, leaving the drop to others.
  QMimeData text;
  text.setText("not a file");
  EXPECT_FALSE(app->mw->dropped(&text));
  EXPECT_TRUE(app->mw->dropped(&mime));
  ASSERT_NE(app->s, nullptr);
  EXPECT_EQ(app->s->Path(), book);
}

TEST_F(shell, ShowOpsSwitchesToTheOperationsPageAndRebuildsIt) {
  start();
  refreshed();
  app->showOps("a1");
  EXPECT_EQ(app->tabs->current(), 1);
  EXPECT_EQ(refreshed(), Strings{"opsPage"});
  // The operations page is already visible and up to date here, yet asking for another account's
  // operations has to rebuild it.
  app->showOps("f1");
  EXPECT_EQ(refreshed(), Strings{"opsPage"});
}

TEST_F(shell, TheMenusHoldEveryItemInOrderWithItsShortcut) {
  start();
  QStringList menus;
  std::vector<QStringList> items;
  // Each menu is flattened into strings so that one comparison covers order, separators and
  // shortcuts: a separator becomes "—", and an item with a shortcut becomes, for example,
  // "&Открыть… [Ctrl+O]".
  for (QAction* m : app->mw->menuBar()->actions()) {
    menus << m->text();
    QStringList texts;
    for (QAction* a : m->menu()->actions()) {
      texts << (a->isSeparator() ? QStringLiteral("—")
                                 : a->text() + (a->shortcut().isEmpty()
                                                    ? QString()
                                                    : " [" + a->shortcut().toString() + "]"));
    }
    items.push_back(texts);
  }
  EXPECT_EQ(menus, (QStringList{"&Файл", "&Правка", "О&блако", "&Вид"}));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0],
            (QStringList{"&Начальный экран…", "—", "&Открыть… [Ctrl+O]", "&Создать… [Ctrl+N]", "—",
                         "Экспорт в Excel…", "Экспорт в XML…", "—", "В&ыход"}));
  EXPECT_EQ(items[1], (QStringList{"&Отменить [Ctrl+Z]", "&Повторить [Ctrl+Y]", "—",
                                   "&Настройки базы данных…"}));
  EXPECT_EQ(items[2], (QStringList{"&Войти…", "Вы&йти", "—", "&Открыть книгу из облака…",
                                   "&Новая книга в облаке…", "&Загрузить текущий файл в облако…",
                                   "&Синхронизировать сейчас [F6]", "—", "Веб-версия Skyfold",
                                   "Сайт Skyfold"}));
  EXPECT_EQ(items[3],
            (QStringList{"&Обновить [F5]", "—", "Следующая вкладка [Ctrl+Tab]",
                         "Предыдущая вкладка [Ctrl+Shift+Tab]", "—", "Настройки &программы…"}));
  // Signed out with a local book: only signing in and the two web pages.
  QStringList usable;
  // Index 2 is the cloud menu. Items that are hidden or disabled are left out, so the list is what
  // the user could actually choose.
  for (QAction* a : app->mw->menuBar()->actions()[2]->menu()->actions()) {
    if (a->isVisible() && a->isEnabled() && !a->isSeparator()) usable << a->text();
  }
  EXPECT_EQ(usable, (QStringList{"&Войти…", "Веб-версия Skyfold", "Сайт Skyfold"}));
}

TEST_F(shell, TheTabCommandsOfTheViewMenuWrapAround) {
  start();
  // Positions count separators too: 0 is refresh, 1 a separator, 2 the next tab and 3 the previous
  // one.
  QList<QAction*> view = app->mw->menuBar()->actions()[3]->menu()->actions();
  QAction* next = view[2];
  QAction* prev = view[3];
  // From tab 0 of seven, stepping back lands on 6, and stepping forward from 6 returns to 0.
  prev->trigger();
  EXPECT_EQ(app->tabs->current(), 6);
  next->trigger();
  EXPECT_EQ(app->tabs->current(), 0);
  next->trigger();
  EXPECT_EQ(app->tabs->current(), 1);
}

// The shortcuts go through the toolkit's own key handling, from whichever
// widget has the focus: with Shift held, Tab arrives as Backtab.
TEST_F(shell, TheTabAndRefreshShortcutsWorkFromTheKeyboard) {
  start();
  app->mw->activateWindow();
  // Qt delivers window shortcuts to the active window, so without activation and the assertion
  // below, key presses could go unanswered for reasons unrelated to the bindings.
  QApplication::setActiveWindow(app->mw);
  QApplication::processEvents();
  ASSERT_TRUE(app->mw->isActiveWindow());
  QWidget* target = app->tabs->bar;
  auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods) {
    QTest::keyClick(target, k, mods);
    QApplication::processEvents();
  };
  refreshed();
  key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(app->tabs->current(), 1);
  EXPECT_EQ(refreshed(), Strings{"opsPage"});
  key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(app->tabs->current(), 0);
  key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(app->tabs->current(), 6);
  // The same step back, but sent as plain Tab with Shift held. Both forms must work: from 6 this
  // one leads to 5.
  key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(app->tabs->current(), 5);
  key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(app->tabs->current(), 6);
  refreshed();
  key(Qt::Key_F5, Qt::NoModifier);
  EXPECT_EQ(refreshed(), Strings{"categoryPage"});
}

TEST_F(shell, ClosingTheWindowStoresItsPlacementWithTodaysDate) {
  start();
  app->mw->setGeometry(40, 50, 800, 600);
  // Lets the new geometry take effect before closing, because closing is what stores it.
  QApplication::processEvents();
  app->mw->close();
  ASSERT_TRUE(settings->date("main").has_value());
  EXPECT_EQ(*settings->date("main"), QDate::currentDate());
  placement p;
  ASSERT_TRUE(parsePlacement(QString::fromStdString(settings->get("main")), &p));
  EXPECT_EQ(p.showCmd, kShowNormal);
  // The placement holds edges, not sizes: a window at 40, 50 of 800 by 600 has right 840 and
  // bottom 650, hence the subtractions.
  EXPECT_EQ(QRect(p.left, p.top, p.right - p.left, p.bottom - p.top), app->mw->normalGeometry());
}

TEST_F(shell, TheStoredPlacementIsRestoredWhenTheWindowIsFirstShown) {
  // In the stored text the first number is the flags, the second the show command, and the last
  // four are left, top, right and bottom. The third case is a minimized window flagged to restore
  // maximized, and it must come back maximized.
  struct {
    const char* stored;
    QRect normal;
    bool maximized;
  } const cases[] = {
      {"0 1 -1 -1 -1 -1 40 50 840 650", QRect(40, 50, 800, 600), false},
      {"0 3 -1 -1 -1 -1 30 20 530 420", QRect(30, 20, 500, 400), true},
      {"2 2 -1 -1 -1 -1 30 20 530 420", QRect(30, 20, 500, 400), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(settings->putDated("main", QDate(2024, 5, 6), c.stored));
    start();
    EXPECT_EQ(app->mw->isMaximized(), c.maximized);
    // A maximized window takes its geometry from the screen, so the stored rectangle is checked
    // through the normal geometry saved on closing instead.
    if (!c.maximized) {
      EXPECT_EQ(app->mw->geometry(), c.normal);
    }
    // Closed again at once, the window stores what it was given.
    app->mw->close();
    placement p;
    ASSERT_TRUE(parsePlacement(QString::fromStdString(settings->get("main")), &p));
    EXPECT_EQ(p.showCmd, c.maximized ? kShowMaximized : kShowNormal);
    EXPECT_EQ(QRect(p.left, p.top, p.right - p.left, p.bottom - p.top), c.normal);
    // Run by hand so that the next case starts with a fresh window. The framework calls it once
    // more at the end of the test, so it has to bear repetition.
    TearDown();
  }
  // Nothing stored: 1100 × 720 units at the interface scale.
  settings = std::make_unique<settingsStore>(path("none.ini"));
  start();
  EXPECT_EQ(app->mw->size(), QSize(px(app->mw, scaled(1100)), px(app->mw, scaled(720))));
  // The test's scale works out at 1.5: 1100 × 1.5 = 1650 and 720 × 1.5 = 1080. The literal size
  // catches an error that the formula above would share with the code.
  EXPECT_EQ(app->mw->size(), QSize(1650, 1080));
}

TEST(placementText, RoundTripsTheTenIntegersAndRefusesAnythingElse) {
  placement p{kRestoreToMaximized, kShowMinimized, -1, -1, -1, -1, 10, 20, 1110, 740};
  EXPECT_EQ(placementText(p), "2 2 -1 -1 -1 -1 10 20 1110 740");
  placement back;
  ASSERT_TRUE(parsePlacement(placementText(p), &back));
  EXPECT_EQ(placementText(back), placementText(p));
  // Refused in turn: empty text, three numbers, nine numbers, a word in the last place, a
  // rectangle of zero width (left and right both 10), and a doubled space.
  for (const char* bad : {"", "1 2 3", "0 1 -1 -1 -1 -1 10 20 1110", "0 1 -1 -1 -1 -1 10 20 1110 x",
                          "0 1 -1 -1 -1 -1 10 20 10 740", "0  1 -1 -1 -1 -1 10 20 1110 740"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parsePlacement(bad, &back));
  }
}

TEST(placementText, AMaximisedOrRestoreToMaximisedWindowComesBackMaximised) {
  QWidget w;
  placement p{0, kShowMaximized, -1, -1, -1, -1, 10, 20, 410, 320};
  // The geometry is set on the widget while the state is returned for the caller to apply. Edges
  // 10, 20, 410, 320 give 400 by 300.
  EXPECT_EQ(applyPlacement(&w, p), Qt::WindowMaximized);
  EXPECT_EQ(w.geometry(), QRect(10, 20, 400, 300));
  // A window closed while minimized comes back normal, unless the flag says that it was maximized
  // before.
  p.showCmd = kShowMinimized;
  EXPECT_EQ(applyPlacement(&w, p), Qt::WindowNoState);
  p.flags = kRestoreToMaximized;
  EXPECT_EQ(applyPlacement(&w, p), Qt::WindowMaximized);
}

TEST(withLabel, LowersTheLabelsFirstCharacterOnly) {
  struct {
    const char* text;
    const char* label;
    const char* want;
  } const cases[] = {
      {"&Отменить", "", "&Отменить"},
      {"&Отменить", "Добавить операцию", "&Отменить: добавить операцию"},
      {"&Повторить", "Удалить ВСЁ", "&Повторить: удалить ВСЁ"},
      {"x", "Ёлка", "x: ёлка"},
      {"x", "ABC", "x: aBC"},
      {"x", "1 шаг", "x: 1 шаг"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(withLabel(QString::fromUtf8(c.text), QString::fromUtf8(c.label)),
              QString::fromUtf8(c.want));
  }
}

TEST(exportFileName, AppendsTheFormatUnlessTheNameAlreadyEndsInIt) {
  struct {
    const char* chosen;
    const char* format;
    const char* want;
  } const cases[] = {
      {"/d/report", "xlsx", "/d/report.xlsx"},      {"/d/report.XLSX", "xlsx", "/d/report.XLSX"},
      {"/d/report.xlsx", "xlsx", "/d/report.xlsx"}, {"/d/report.xml", "xlsx", "/d/report.xml.xlsx"},
      {"/d/отчёт", "xml", "/d/отчёт.xml"},          {"/d/report.Xml", "xml", "/d/report.Xml"},
      {"/d/reportxml", "xml", "/d/reportxml.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(App::exportFileName(c.chosen, c.format), c.want);
  }
}

// Input comes as description and pattern pairs split by "|"; Qt wants the descriptions joined by
// ";;", with the pattern read from the parentheses.
TEST(fileFilter, KeepsTheDescriptionsAndShowsEveryFileUnderAllFiles) {
#ifdef Q_OS_WIN
  const char* all = "Все файлы (*.*)";
#else
  // Outside Windows "*.*" matches only names that contain a dot, so it has to become "*" to show
  // every file.
  const char* all = "Все файлы (*)";
#endif
  struct {
    const char* pairs;
    QString want;
  } const cases[] = {
      {"Файлы Quillmerton (*.qmt)|*.qmt|Все файлы (*.*)|*.*",
       QString::fromUtf8("Файлы Quillmerton (*.qmt);;") + QString::fromUtf8(all)},
      {"Файлы Quillmerton (*.qmt)|*.qmt", QString::fromUtf8("Файлы Quillmerton (*.qmt)")},
      {"Книга Excel (*.xlsx)|*.xlsx", QString::fromUtf8("Книга Excel (*.xlsx)")},
      {"XML (*.xml)|*.xml", QStringLiteral("XML (*.xml)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairs);
    EXPECT_EQ(fileFilter(c.pairs), c.want);
  }
}

TEST_F(shell, ExportWritesTheChosenFormatAndAFailureLeavesNoFile) {
  start();
  const std::string xml = path("out.xml");
  ASSERT_TRUE(app->exportTo(xml, "xml"));
  QFile x(QString::fromStdString(xml));
  ASSERT_TRUE(x.open(QIODevice::ReadOnly));
  EXPECT_TRUE(x.readAll().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));

  const std::string xlsx = path("out.xlsx");
  {  // an existing file is replaced without a question
    // The inner scope closes the file, which flushes it, before the export replaces it.
    QFile old(QString::fromStdString(xlsx));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  ASSERT_TRUE(app->exportTo(xlsx, "xlsx"));
  QFile w(QString::fromStdString(xlsx));
  ASSERT_TRUE(w.open(QIODevice::ReadOnly));
  // An xlsx file is a ZIP archive, and these four bytes are the signature such an archive begins
  // with.
  EXPECT_TRUE(w.readAll().startsWith("PK\x03\x04"));

  // The parent folders do not exist, so the export has to fail without leaving a partial file or
  // stray content behind.
  const std::string bad = path("no/such/folder/out.xml");
  EXPECT_FALSE(app->exportTo(bad, "xml"));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(bad)));
  EXPECT_TRUE(QDir(dir.filePath("no")).isEmpty() || !QDir(dir.filePath("no")).exists());
}

TEST_F(shell, ANewBookGetsTheExtensionAndIsNeverMadeOverAnExistingFile) {
  auto made = App::newBookPath(path("new"));
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(*made, path("new.qmt"));
  // The book is really opened at the returned path, so that a file exists there when the same name
  // is asked for again below.
  auto opened = raru::Open(*made, true);
  ASSERT_TRUE(opened) << opened.error().Text();
  (void)(*opened)->Close();

  // An extension typed in another case counts as present, so the name is kept as it is and not
  // turned into "Upper.QMT.qmt".
  auto upper = App::newBookPath(path("Upper.QMT"));
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper, path("Upper.QMT"));

  // The clash shows up only once the extension is added: "new" itself does not exist, but
  // "new.qmt" does.
  auto again = App::newBookPath(path("new"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "создание " + path("new.qmt") + ": file already exists");
  auto over = App::newBookPath(book);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "создание " + book + ": file already exists");
}

TEST(errBox, ShowsAnErrorBoxTitledQuillmertonAndNothingForNoError) {
  boxCatcher boxes;
  errBox(nullptr, raru::Error("файл занят"));
  // An error with empty text and a successful status both mean there is nothing to report, so four
  // calls give two boxes.
  errBox(nullptr, raru::Error(""));
  errBox(nullptr, raru::Status{});
  errBox(nullptr, raru::Status(raru::Fail("второй")));
  EXPECT_EQ(boxes.texts, (QStringList{"файл занят", "второй"}));
  EXPECT_EQ(boxes.titles, (QStringList{"Quillmerton", "Quillmerton"}));
}

TEST(fontHooks, RunAfterTheProgramFontResetEveryChildAndThenEmpty) {
  QWidget w;
  auto* label = new QLabel("x", &w);
  // A font set explicitly on a child is not replaced by its parent's, so the reset has to reach
  // the label itself. The odd size of 31 points makes a missed widget show.
  QFont odd = label->font();
  odd.setPointSize(31);
  label->setFont(odd);
  QToolTip::setFont(odd);
  int ran = 0;
  // The hook is queued before the reset but has to run after it, so that its bold font is the one
  // that remains.
  queueFontHook([&] {
    ++ran;
    label->setFont(programFont(true));
  });
  applyProgramFont(&w);
  EXPECT_EQ(label->font().pointSize(), programFont().pointSize());
  EXPECT_EQ(QToolTip::font().pointSize(), programFont().pointSize());
  runFontHooks();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(label->font().bold());
  // The queue is emptied by the run, so the second run leaves the counter at 1. This hook also
  // refers to locals of the test and must not outlive it.
  EXPECT_TRUE(fontHooks.empty());
  runFontHooks();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace gui
