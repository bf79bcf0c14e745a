// What every picture program sets up from its arguments OUTDIR light|dark
// SCALE: the output folder, the file-name tag "theme-scale", a settings
// file in a temporary folder with that theme and scale loaded, the
// translations and the input style. Make it after the QApplication.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "gui/palette.h"
#include "gui/settings_store.h"
#include "gui/translations.h"
#include "gui/widgets/input_style.h"

namespace gui::test {

struct shotEnv {
  shotEnv(char** argv)
      : out(QString::fromLocal8Bit(argv[1])),
        tag(QString::fromLocal8Bit(argv[2]) + "-" + QString::fromLocal8Bit(argv[3])),
        settings(tmp.filePath("settings.ini").toStdString()) {
    QDir().mkpath(out);
    loadTranslations();
    settings.put("Theme", argv[2]);
    settings.put("Scale", argv[3]);
    loadProgramSettings(settings);
    installInputStyle();
  }
  // OUTDIR/name-tag.png
  QString file(const QString& name) const { return out + "/" + name + "-" + tag + ".png"; }

  QString out;
  QString tag;
  QTemporaryDir tmp;
  settingsStore settings;
};

}  // namespace gui::test
