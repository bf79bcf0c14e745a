/*
 * Sets the default locale, then tries two folders in order and stops at the first translation that
 * loads.
 */
#include "gui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace gui {

bool loadTranslations() {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  if (!QCoreApplication::instance()) return false;
  const QString dirs[] = {
      QLibraryInfo::path(QLibraryInfo::TranslationsPath),
      QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
  };
  for (const QString& dir : dirs) {
    // The application is the parent because an installed translator must outlive this call. One
    // that fails to load is deleted at once.
    auto* t = new QTranslator(QCoreApplication::instance());
    if (t->load(QStringLiteral("qtbase_ru"), dir)) {
      QCoreApplication::installTranslator(t);
      return true;
    }
    delete t;
  }
  return false;
}

}  // namespace gui
