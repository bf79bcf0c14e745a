// What every picture program sets up from its arguments OUTDIR light|dark
// SCALE as the program itself starts: the application names, the output
// folder, the file-name tag "theme-scale", a settings file in a temporary
// folder with that theme and scale (and any `more` settings) loaded, the
// translations and the input style. Make it after the QApplication and
// after shotArgs said yes. OUTDIR "live" (a program shown on the screen,
// writing no pictures) makes no folder.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "gui/app.h"
#include "gui/font_hooks.h"
#include "gui/main_window.h"
#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/theme.h"
#include "gui/translations.h"
#include "gui/widgets/input_style.h"

namespace gui::test {

// Whether the program got exactly `count` arguments (OUTDIR light|dark
// SCALE and whatever `usage` names after them); prints "usage: " and
// `usage` when not.
inline bool shotArgs(int argc, const char* usage, int count = 3) {
  if (argc == count + 1) return true;
  std::fprintf(stderr, "usage: %s\n", usage);
  return false;
}

struct shotEnv {
  explicit shotEnv(char** argv, const std::vector<std::pair<std::string, std::string>>& more = {})
      : out(QString::fromLocal8Bit(argv[1])),
        tag(QString::fromLocal8Bit(argv[2]) + "-" + QString::fromLocal8Bit(argv[3])),
        settings(tmp.filePath("settings.ini").toStdString()) {
    QCoreApplication::setOrganizationName("Quillmerton Tern");
    QCoreApplication::setApplicationName("Quillmerton Tern");
    if (out != "live") QDir().mkpath(out);
    loadTranslations();
    settings.put("Theme", argv[2]);
    settings.put("Scale", argv[3]);
    for (const auto& [key, value] : more) settings.put(key, value);
    loadProgramSettings(settings);
    installInputStyle();
  }
  // OUTDIR/name-tag.png
  QString file(const QString& name) const { return out + "/" + name + "-" + tag + ".png"; }
  // Writes `picture` to file(name); false, said on stderr, when it cannot.
  bool save(const QPixmap& picture, const QString& name) const {
    const QString to = file(name);
    if (picture.save(to)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(to));
    return false;
  }

  QString out;
  QString tag;
  QTemporaryDir tmp;
  settingsStore settings;
};

// `window`'s picture with `pop`, a window of its own, painted in where it
// stands on the screen, clipped to its mask.
inline QPixmap withPopup(QWidget* window, QWidget* pop) {
  QPixmap shot = window->grab();
  QPainter painter(&shot);
  const QPoint at = pop->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
  if (!pop->mask().isEmpty()) painter.setClipRegion(pop->mask().translated(at));
  painter.drawPixmap(at, pop->grab());
  painter.end();
  return shot;
}

// Builds `app`'s window on the book at `path`, styled as the program styles
// it (font, font hooks, theme, menu bar), at `width` x `height` and shown;
// false when the book does not open.
inline bool showOn(App& app, const std::string& path, int width, int height) {
  app.build();
  if (!app.open(path)) return false;
  applyProgramFont(app.mw);
  runFontHooks();
  themeForm(app.mw);
  darkMenuBar(app.mw);
  app.mw->resize(width, height);
  app.show();
  return true;
}

}  // namespace gui::test
