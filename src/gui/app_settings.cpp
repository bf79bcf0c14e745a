// App's two settings dialogs, reached from the menus.
#include "gui/app.h"
#include "gui/dialogs/settings_dialog.h"
#include "gui/palette.h"

namespace gui {

void App::settingsDialog() {
  if (!s || !d) return;
  if (bookSettingsForm(owner(), *s, d->GetSettings())) reloadAll(false);
}

void App::programSettingsDialog() {
  if (!settings) return;
  const std::string path = s ? s->Path() : std::string();
  programSettingsForm(owner(), *settings, currentPalette().dark, Scale,
                      [this, path] { restart(path); });
}

}  // namespace gui
