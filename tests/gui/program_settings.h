// A fixture that loads the program settings (theme and scale) from a store
// of its own and puts the defaults back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "gui/palette.h"
#include "gui/settings_store.h"

namespace gui::test {

class programSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    settingsStore none(dir.filePath("none.ini").toStdString());
    Scale = kDefaultScale;
    loadProgramSettings(none);
  }
  // Loads a store holding `theme` and `scale` (none: the key is not set).
  void load(const char* theme, const char* scale) {
    settingsStore s(dir.filePath("settings.ini").toStdString());
    if (theme) s.put("Theme", theme);
    if (scale) s.put("Scale", scale);
    Scale = kDefaultScale;
    loadProgramSettings(s);
  }
  QTemporaryDir dir;
};

}  // namespace gui::test
