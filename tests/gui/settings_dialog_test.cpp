// The two settings dialogs, driven through the main window's menu and read
// back from the book file and from settings.ini.
#include "gui/dialogs/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "gui/palette.h"
#include "gui/widgets/form.h"
#include "modal.h"
#include "shell_fixture.h"

namespace gui {
namespace {

using test::buttonNamed;
using test::pressKey;
using test::rowOf;
using test::typeText;
using test::whenModal;

// The order matters to the tests that use one box alone: index 0 is read back as the account
// folders setting, and index 3 is toggled and compared with UseTime.
const char* const kChecks[] = {
    "Папки счетов",
    "Бюджетная дата в операциях",
    "Учитывать поля «цена» и «количество»",
    "Учитывать время в операциях",
};

// Labels count from 1, while ExtraCaption and the JSON arrays count from 0, so the row for n = 2
// is checked at index 1.
QString captionLabel(int n) { return QString::fromUtf8("Заголовок примечания %1:").arg(n); }
QString visibleLabel(int n) { return QString::fromUtf8("Показывать примечание %1").arg(n); }

// A file that cannot be opened gives an empty array, not a test failure.
QByteArray fileBytes(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test queues its work on the dialog with whenModal and only then triggers the menu item,
// because trigger() returns once the dialog is closed. Values wanted afterwards are carried out
// through captured locals.
class settingsDialogs : public test::shellFixture {
 protected:
  // The book's settings as `quillmerton info --json` prints them.
  QJsonObject cliSettings() { return cliJson("info").value("settings").toObject(); }
};

// The first round switches everything on and the second switches it off again, so each setting is
// seen to change in both directions through the same book.
TEST_F(settingsDialogs, BookSettingsSavedThroughTheDialogAreReadBackFromTheFile) {
  start();
  ASSERT_TRUE(app->settingsA->isEnabled());
  struct round {
    bool on;
    QString caption;
  } const rounds[] = {{true, "Номер чека"}, {false, ""}};
  for (const round& r : rounds) {
    SCOPED_TRACE(r.on);
    QString title;
    whenModal([&](QDialog* d) {
      title = d->windowTitle();
      for (const char* text : kChecks) {
        auto* c = buttonNamed<QCheckBox>(d, QString::fromUtf8(text));
        ASSERT_NE(c, nullptr) << text;
        // A click toggles, so a box already in the wanted state is left alone. The point near the
        // corner lands on the box itself; the default is the widget's centre, which can lie past
        // the text in a wide row.
        if (c->isChecked() != r.on) QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(4, 4));
      }
      for (int n = 1; n <= 4; ++n) {
        auto* c = buttonNamed<QCheckBox>(d, visibleLabel(n));
        ASSERT_NE(c, nullptr);
        // In the first round notes 1, 2 and 4 are shown and 3 is not, which proves the flags are
        // kept apart; in the second all four are off.
        c->setChecked(r.on && n != 3);
        auto* e = rowOf<QLineEdit>(d, captionLabel(n));
        ASSERT_NE(e, nullptr);
        e->clear();
        // Only row 2 gets text. The others are cleared and must come back empty, so a caption
        // saved in the wrong place shows up.
        if (n == 2) typeText(e, r.caption);
      }
      QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton);
    });
    app->settingsA->trigger();
    EXPECT_EQ(title, "Настройки базы данных");
    const raru::Settings s = app->d->GetSettings();
    EXPECT_EQ(s.UseAccountFolders, r.on);
    EXPECT_EQ(s.ExtraCaption[1], r.caption.toStdString());
    // Saving is one undo step with this label, checked after both rounds.
    EXPECT_EQ(app->s->UndoLabels().undo, "Настройка базы данных");

    const QJsonObject got = cliSettings();
    for (const char* key : {"useAccountFolders", "useBudgetDate", "useQuantity", "useTime"}) {
      // The fallback is the opposite of what is expected, so a key that is missing or not a
      // boolean fails in the second round too, where a plain toBool() would give the expected
      // false.
      EXPECT_EQ(got.value(key).toBool(!r.on), r.on) << key;
    }
    const QJsonArray vis = got.value("extraVisible").toArray();
    const QJsonArray cap = got.value("extraCaption").toArray();
    // Sizes are checked first: entries of a missing array read as false and empty text, which is
    // just what the second round expects.
    ASSERT_EQ(vis.size(), 4);
    ASSERT_EQ(cap.size(), 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(vis[i].toBool(), r.on && i != 2) << i;
      EXPECT_EQ(cap[i].toString(), i == 1 ? r.caption : QString()) << i;
    }
  }
  // The dialog opens on what the book holds.
  bool prefilled = false;
  // The second round left the folders box off and caption 2 empty. The flag starts as false, so a
  // dialog that never opens fails as well.
  whenModal([&](QDialog* d) {
    prefilled = !buttonNamed<QCheckBox>(d, QString::fromUtf8(kChecks[0]))->isChecked() &&
                rowOf<QLineEdit>(d, captionLabel(2))->text().isEmpty();
    d->reject();
  });
  app->settingsA->trigger();
  EXPECT_TRUE(prefilled);
}

TEST_F(settingsDialogs, EscCancelAndTheCloseBoxChangeNothing) {
  start();
  const QByteArray before = fileBytes(book);
  // Holding the pointer lets the end of the test check that the window still has the very same
  // data object, not merely equal contents.
  const raru::DataPtr d0 = app->d;
  const bool useTime = d0->GetSettings().UseTime;
  // 0 is Esc, 1 is the cancel button, 2 is closing the window. A box and a text field are both
  // altered first, so there is something to discard.
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    whenModal([&](QDialog* d) {
      buttonNamed<QCheckBox>(d, QString::fromUtf8(kChecks[3]))->toggle();
      auto* e = rowOf<QLineEdit>(d, captionLabel(1));
      typeText(e, "набрано");
      if (how == 0) pressKey(e, Qt::Key_Escape);
      if (how == 1) QTest::mouseClick(buttonNamed(d, "Отмена"), Qt::LeftButton);
      if (how == 2) d->close();
    });
    app->settingsA->trigger();
  }
  EXPECT_EQ(app->d, d0);
  // An empty label means no undo step was recorded.
  EXPECT_EQ(app->s->UndoLabels().undo, "");
  EXPECT_EQ(app->d->GetSettings().UseTime, useTime);
  EXPECT_EQ(fileBytes(book), before);
}

TEST_F(settingsDialogs, AReadOnlyBookIsRefusedInTheErrorLineAndTheDialogStaysOpen) {
  // The menu item stays enabled for a read-only book; the refusal comes only when OK tries to
  // save.
  start(true);
  ASSERT_TRUE(app->settingsA->isEnabled());
  const QByteArray before = fileBytes(book);
  QString error;
  bool stillOpen = false;
  bool keptText = false;
  whenModal([&](QDialog* d) {
    auto* e = rowOf<QLineEdit>(d, captionLabel(4));
    typeText(e, "Поле");
    QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton);
    auto* err = d->findChild<QLabel*>("formError");
    // The label's text counts only while it is visible. All three results are taken before the
    // cancel click below closes the dialog.
    error = err && err->isVisible() ? err->text() : QString();
    stillOpen = d->isVisible();
    keptText = e->text() == "Поле";
    QTest::mouseClick(buttonNamed(d, "Отмена"), Qt::LeftButton);
  });
  app->settingsA->trigger();
  EXPECT_EQ(error, "файл открыт только для чтения");
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(keptText);
  EXPECT_EQ(fileBytes(book), before);
}

TEST_F(settingsDialogs, TheProgramSettingsItemIsThereWithAndWithoutABook) {
  start(false, false);
  EXPECT_FALSE(app->settingsA->isEnabled());
  QAction* program = nullptr;
  for (QAction* a : app->mw->findChildren<QAction*>()) {
    // The text is compared with its "&" mnemonic and the single ellipsis character, so a change to
    // either in the menu has to be made here too.
    if (a->text() == "Настройки &программы…") program = a;
  }
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(program->isEnabled());
  QString title;
  whenModal([&](QDialog* d) {
    title = d->windowTitle();
    d->reject();
  });
  program->trigger();
  EXPECT_EQ(title, "Настройки программы");
}

// The program settings dialog on a settings file of its own, with the
// restart counted instead of made.
class programSettingsDialog : public ::testing::Test {
 protected:
  // The cfg folder is not created here, so a successful save has to make it, and the last test can
  // block saving by putting a plain file in its place.
  std::string ini() const { return dir.filePath("cfg/settings.ini").toStdString(); }

  // Opens the dialog for the running `dark` and `scale`, lets `step` work
  // in it, and says whether it restarted.
  bool run(bool dark, int scale, std::function<void(QDialog*)> step) {
    restarts = 0;
    whenModal(std::move(step));
    bool changed = programSettingsForm(nullptr, store, dark, scale, [this] { ++restarts; });
    // The form's return value and the restart callback must agree: true with one call, false with
    // none.
    EXPECT_EQ(changed, restarts == 1);
    EXPECT_LE(restarts, 1);
    return restarts == 1;
  }
  static QComboBox* themeBox(QDialog* d) { return rowOf<QComboBox>(d, QString::fromUtf8("Тема:")); }
  static QComboBox* scaleBox(QDialog* d) {
    return rowOf<QComboBox>(d, QString::fromUtf8("Масштаб интерфейса:"));
  }
  static void ok(QDialog* d) { QTest::mouseClick(buttonNamed(d, "OK"), Qt::LeftButton); }

  QTemporaryDir dir;
  // Must stay below dir: members are initialised in declaration order, and ini() already reads dir
  // here.
  settingsStore store{ini()};
  int restarts = 0;
};

TEST_F(programSettingsDialog, TheSameChoiceNeitherWritesNorRestarts) {
  QStringList items;
  int theme = -1, scale = -1;
  EXPECT_FALSE(run(false, 150, [&](QDialog* d) {
    theme = themeBox(d)->currentIndex();
    scale = scaleBox(d)->currentIndex();
    for (int i = 0; i < scaleBox(d)->count(); ++i) items << scaleBox(d)->itemText(i);
    ok(d);
  }));
  EXPECT_EQ(theme, 0);
  // 150 is the third of the presets 100, 125, 150, 175 and 200, hence index 2.
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(items, QStringList({"100 %", "125 %", "150 %", "175 %", "200 %"}));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(ini())));
  // The store is still empty, so index 1 (dark) and index 4 (200) can only come from the arguments
  // passed to the form.
  EXPECT_FALSE(run(true, 200, [&](QDialog* d) {
    EXPECT_EQ(themeBox(d)->currentIndex(), 1);
    EXPECT_EQ(scaleBox(d)->currentIndex(), 4);
    ok(d);
  }));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(ini())));
}

TEST_F(programSettingsDialog, AChangeIsWrittenToTheFileAndThenRestarts) {
  EXPECT_TRUE(run(false, 150, [&](QDialog* d) {
    themeBox(d)->setCurrentIndex(1);
    scaleBox(d)->setCurrentIndex(0);
    ok(d);
  }));
  // A second store reads the file from disk, so the values cannot come from what `store` holds in
  // memory.
  settingsStore back(ini());
  ASSERT_TRUE(back.load());
  EXPECT_EQ(back.get("Theme"), "dark");
  EXPECT_EQ(back.get("Scale"), "100");

  // Only the theme changes here, yet the scale must still be 100 in the file afterwards.
  EXPECT_TRUE(run(true, 100, [&](QDialog* d) {
    themeBox(d)->setCurrentIndex(0);
    ok(d);
  }));
  ASSERT_TRUE(back.load());
  EXPECT_EQ(back.get("Theme"), "light");
  EXPECT_EQ(back.get("Scale"), "100");
}

TEST_F(programSettingsDialog, AnUnusualScaleIsASixthEntryAndChoosingItKeepsIt) {
  QString sixth;
  int preset = -1;
  // 130 is not a preset, so it is added after the five at index 5 and preselected. The theme is
  // changed to give OK something to save.
  EXPECT_TRUE(run(false, 130, [&](QDialog* d) {
    preset = scaleBox(d)->currentIndex();
    sixth = scaleBox(d)->itemText(5);
    themeBox(d)->setCurrentIndex(1);
    ok(d);
  }));
  EXPECT_EQ(preset, 5);
  EXPECT_EQ(sixth, "130 %");
  settingsStore back(ini());
  ASSERT_TRUE(back.load());
  EXPECT_EQ(back.get("Scale"), "130");
  EXPECT_EQ(scaleItems(150).size(), 5);
  // Index -1 falls back to the scale given, 130; index 3 is the fourth preset, 175.
  EXPECT_EQ(scaleOf(-1, 130), 130);
  EXPECT_EQ(scaleOf(3, 130), 175);
}

TEST_F(programSettingsDialog, CancelChangesNothingAndAFileThatCannotBeWrittenStaysInTheDialog) {
  EXPECT_FALSE(run(false, 150, [&](QDialog* d) {
    themeBox(d)->setCurrentIndex(1);
    pressKey(themeBox(d), Qt::Key_Escape);
  }));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(ini())));

  // A file where the settings folder should be.
  QFile blocker(dir.filePath("cfg"));
  // Opening for writing creates the file, which keeps a folder of the same name from being made.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QString error;
  EXPECT_FALSE(run(false, 150, [&](QDialog* d) {
    themeBox(d)->setCurrentIndex(1);
    ok(d);
    auto* err = d->findChild<QLabel*>("formError");
    error = err && err->isVisible() ? err->text() : QString();
    // The failed save leaves the dialog open, so it has to be dismissed here for run() to return.
    d->reject();
  }));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(store.get("Theme"), "");  // nothing left behind for the save at exit
}

}  // namespace
}  // namespace gui
