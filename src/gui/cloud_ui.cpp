/*
 * Loads the saved session into memory and builds a menu whose entries are placeholders with empty
 * handlers. The token in memory decides whether the user counts as signed in. The session calls
 * change that memory first and then the settings, when a settings store exists.
 */
#include "gui/cloud_ui.h"

#include "gui/app.h"
#include "gui/cloud/service.h"
#include "gui/menus.h"
#include "gui/settings_store.h"

namespace gui {

cloudUI::cloudUI(App& a) : a_(a) {
  if (a_.settings) {
    server_ = a_.settings->get("CloudURL");
    email_ = a_.settings->get("CloudEmail");
    token_ = a_.settings->get("CloudToken");
  }
  while (!server_.empty() && server_.back() == '/') server_.pop_back();
  // Tested after the slashes are stripped, so an address made only of slashes also ends up as the
  // default.
  if (server_.empty()) server_ = cloud::kDefaultServer;
}

void cloudUI::setSession(const std::string& email, const std::string& token) {
  email_ = email;
  token_ = token;
  // Only the e-mail is written; the settings' own token entry is left as it was.
  if (a_.settings && a_.settings->put("CloudEmail", email)) (void)a_.settings->save();
}

void cloudUI::signOut() {
  token_.clear();
  if (a_.settings && a_.settings->put("CloudToken", "")) (void)a_.settings->save();
  updateMenu();
}

std::vector<QAction*> cloudUI::menu(QObject* parent) {
  // Later calls return the same actions and ignore their parent argument.
  if (!items_.empty()) return items_;
  items_ = {
      action(parent, "&Войти…", 0, {}, [] {}),
      action(parent, "Вы&йти", 0, {}, [] {}),
      separator(parent),
      action(parent, "&Открыть книгу из облака…", 0, {}, [] {}),
      action(parent, "&Новая книга в облаке…", 0, {}, [] {}),
      action(parent, "&Загрузить текущий файл в облако…", 0, {}, [] {}),
      action(parent, "&Синхронизировать сейчас", Qt::Key_F6, {}, [] {}),
      separator(parent),
      action(parent, "Веб-версия Skyfold", 0, {}, [] {}),
      action(parent, "Сайт Skyfold", 0, {}, [] {}),
  };
  // Must follow the filling of the list, since it walks that list to disable the entries.
  updateMenu();
  return items_;
}

raru::Result<std::unique_ptr<raru::backend>> cloudUI::openBook(const std::string&, bool) {
  // A success holding a null pointer, not an error.
  return std::unique_ptr<raru::backend>();
}

void cloudUI::attach(raru::backend*) {}

void cloudUI::updateMenu() {
  for (QAction* a : items_) {
    if (!a->isSeparator()) a->setEnabled(false);
  }
}

void cloudUI::activated() {}
void cloudUI::closing() {}
void cloudUI::dropTokenInMemory() { token_.clear(); }

}  // namespace gui
