/*
 * Shows the form for the book's settings and the form for the program's theme and scale. The first
 * writes through the backend, the second through a copy of the settings store that replaces the
 * original only once it is saved. The scale drop-down relies on scaleItems() and scaleOf()
 * agreeing on the order of the presets, with an unlisted current scale placed last.
 */
#include "gui/dialogs/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <array>

#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/text.h"
#include "gui/widgets/form.h"

namespace gui {

namespace {

// Both the texts and the meaning of the drop-down indexes come from this order.
constexpr std::array<int, 5> kScales = {100, 125, 150, 175, 200};

}  // namespace

bool bookSettingsForm(QWidget* owner, raru::backend& b, const raru::Settings& current) {
  form f(owner, u8("Настройки базы данных"));
  QCheckBox* folders = f.check(u8("Папки счетов"), current.UseAccountFolders);
  QCheckBox* budgetDate = f.check(u8("Бюджетная дата в операциях"), current.UseBudgetDate);
  QCheckBox* quantity = f.check(u8("Учитывать поля «цена» и «количество»"), current.UseQuantity);
  QCheckBox* time = f.check(u8("Учитывать время в операциях"), current.UseTime);
  std::array<QCheckBox*, 4> visible{};
  std::array<QLineEdit*, 4> caption{};
  for (int i = 0; i < 4; ++i) {
    const QString n = QString::number(i + 1);
    visible[i] = f.check(u8("Показывать примечание ") + n, current.ExtraVisible[i]);
    caption[i] = f.text(u8("Заголовок примечания ") + n + u':',
                        QString::fromStdString(current.ExtraCaption[i]));
  }
  return f.run([&] {
    // Starts from defaults, not from `current`, so a setting without a line below would be saved
    // with its default value.
    raru::Settings s;
    s.UseAccountFolders = folders->isChecked();
    s.UseBudgetDate = budgetDate->isChecked();
    s.UseQuantity = quantity->isChecked();
    s.UseTime = time->isChecked();
    for (int i = 0; i < 4; ++i) {
      s.ExtraVisible[i] = visible[i]->isChecked();
      s.ExtraCaption[i] = caption[i]->text().toStdString();
    }
    return b.SaveSettings(s);
  });
}

// For 125 this gives the five presets; for 110 it gives those five and then "110 %".
QStringList scaleItems(int current) {
  QStringList items;
  bool listed = false;
  for (int s : kScales) {
    items << QString::number(s) + u8(" %");
    listed = listed || s == current;
  }
  if (!listed) items << QString::number(current) + u8(" %");
  return items;
}

// With 110 as the current scale, index 1 gives 125 and index 5 falls through to 110.
int scaleOf(int index, int current) {
  if (index >= 0 && index < static_cast<int>(kScales.size())) return kScales[index];
  return current;
}

bool programSettingsForm(QWidget* owner, settingsStore& s, bool dark, int scale,
                         const std::function<void()>& restart) {
  form f(owner, u8("Настройки программы"));
  QComboBox* theme = f.choice(u8("Тема:"), {u8("Светлая"), u8("Тёмная")}, dark ? 1 : 0);
  const QStringList items = scaleItems(scale);
  // The last entry is right for an unlisted scale (110 gives index 5); the loop overrides it for a
  // preset (150 gives index 2).
  int preset = static_cast<int>(items.size()) - 1;
  for (int i = 0; i < static_cast<int>(kScales.size()); ++i) {
    if (kScales[i] == scale) preset = i;
  }
  QComboBox* size = f.choice(u8("Масштаб интерфейса:"), items, preset);
  QLabel* note = label(f.grid, u8("100 % — стандартный размер Windows. Окно откроется заново с "
                                  "новыми настройками."));
  note->setWordWrap(true);
  {
    QPalette p = note->palette();
    p.setColor(QPalette::WindowText, currentPalette().ink2);
    note->setPalette(p);
  }
  f.add(QString(), note);

  bool changed = false;
  const bool accepted = f.run([&]() -> raru::Status {
    const bool wantDark = theme->currentIndex() == 1;
    const int wantScale = scaleOf(size->currentIndex(), scale);
    // Success without a write: the form closes, `changed` stays false, and the caller sees false
    // with no restart.
    if (wantDark == dark && wantScale == scale) return {};
    // Written from a copy: restarting on a file that was not written would
    // bring the old look back without a word, and a cancel after a failed
    // write must leave nothing changed for the save at exit.
    settingsStore next = s;
    next.put("Theme", wantDark ? "dark" : "light");
    next.put("Scale", std::to_string(wantScale));
    if (auto st = next.save(); !st) return st;
    s = std::move(next);
    changed = true;
    return {};
  });
  // Called once the form has finished running, not from its callback, and only after the file was
  // written. An empty `restart` is allowed.
  if (accepted && changed && restart) restart();
  return accepted && changed;
}

}  // namespace gui
