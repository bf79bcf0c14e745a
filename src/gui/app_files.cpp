// App's file dialogs: opening, creating and exporting books.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include "gui/app.h"
#include "gui/diag.h"
#include "gui/font_hooks.h"
#include "gui/main_window.h"
#include "gui/palette.h"
#include "gui/shot.h"
#include "gui/text.h"
#include "gui/theme.h"
#include "gui/welcome.h"
#include "gui/widgets/form.h"
#include "raru/book.h"
#include "raru/xlsx_export.h"
#include "raru/xml_export.h"

namespace gui {

// Steps through the pairs and keeps only the descriptions, whose parentheses already carry the
// patterns; a last part without a partner is dropped. "Книги (*.qmt)|*.qmt|Все файлы (*.*)|*.*"
// becomes "Книги (*.qmt);;Все файлы (*)" outside Windows.
QString fileFilter(const char* pairs) {
  const QStringList parts = QString::fromUtf8(pairs).split(u'|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString desc = parts[i];
#ifndef Q_OS_WIN
    // The toolkit's own dialog takes the patterns from the parentheses, where
    // "*.*" would miss names without a dot; the Windows dialog matches them all.
    desc.replace(QStringLiteral("(*.*)"), QStringLiteral("(*)"));
#endif
    out << desc;
  }
  return out.join(QStringLiteral(";;"));
}

std::string App::askPath() {
  QString dir = s ? QFileInfo(qs(s->Path())).absolutePath() : QString();
  QString p = QFileDialog::getOpenFileName(
      owner(), QString::fromUtf8("Открыть файл Quillmerton"), dir,
      fileFilter("Файлы Quillmerton (*.qmt)|*.qmt|Все файлы (*.*)|*.*"));
  return p.toStdString();
}

std::string App::askNewPath() {
  QString dir = s ? QFileInfo(qs(s->Path())).absolutePath() : QString();
  // The dialog need not ask about overwriting, because newBookPath refuses a name that is taken.
  QString p = QFileDialog::getSaveFileName(owner(), QString::fromUtf8("Создать файл Quillmerton"),
                                           dir, fileFilter("Файлы Quillmerton (*.qmt)|*.qmt"),
                                           nullptr, QFileDialog::DontConfirmOverwrite);
  if (p.isEmpty()) return {};
  auto made = newBookPath(p.toStdString());
  if (!made) {
    errBox(owner(), made.error());
    return {};
  }
  return *made;
}

void App::openDialog() {
  if (std::string p = askPath(); !p.empty()) open(p);
}

void App::createDialog() {
  if (std::string p = askNewPath(); !p.empty()) open(p);
}

std::string App::welcome() {
  welcomeScreen w(*this, owner());
  w.setWindowIcon(QApplication::windowIcon());
  keepOwnerActive(&w, owner());
  applyProgramFont(&w);
  w.heading->setFont(scaledFont(QFont::Bold, 15.0 / 9.0));
  runFontHooks();
  themeForm(&w);
  // A zero timer fires only once exec runs its event loop, so this work waits until the dialog is
  // being executed. Passing &w as the context drops the call if the dialog is gone, which the
  // captured reference depends on.
  QTimer::singleShot(0, &w, [&w] {
    queueFitCombos();
    w.start();
    if (qEnvironmentVariableIsEmpty("QUILLMERTON_SHOT")) return;
    const QByteArray page = qgetenv("QUILLMERTON_SHOT_PAGE");
    if (page == "file") w.showFile();
    if (page == "cloud" || page == "signin") w.showCloud();
    // Rejecting ends exec, so a run that takes a screenshot returns "" like a cancelled one.
    debugShot(&w, [&w] { w.reject(); });
  });
  if (w.exec() != QDialog::Accepted) return {};
  return w.chosen;
}

raru::Result<std::string> App::newBookPath(const std::string& chosen) {
  std::string path = chosen;
  // Only the text after the last dot counts: "home.QMT" stays as it is, while "home.old" becomes
  // "home.old.qmt".
  if (QFileInfo(qs(path)).suffix().compare(QStringLiteral("qmt"), Qt::CaseInsensitive) != 0) {
    path += ".qmt";
  }
  QFileInfo info(qs(path));
  // exists() follows links and is false for one whose target is missing, so links are tested
  // separately.
  if (info.exists() || info.isSymLink()) {
    return raru::Fail("создание " + path + ": file already exists");
  }
  if (auto st = raru::Create(path); !st) return raru::Fail(st.error());
  return path;
}

std::string App::exportFileName(const std::string& chosen, const std::string& format) {
  // The dot is part of the test: "a.XLSX" is kept, "a" becomes "a.xlsx", and a file called just
  // "xlsx" becomes "xlsx.xlsx".
  if (qs(chosen).endsWith(qs("." + format), Qt::CaseInsensitive)) return chosen;
  return chosen + "." + format;
}

raru::Status App::exportTo(const std::string& path, const std::string& format) {
  if (!s) return raru::Fail("нет открытой книги");
  // The whole file is written inside Read, from the one Data handed to it. Any format other than
  // "xml" is written as a workbook.
  return s->Read([&](const raru::DataPtr& data) -> raru::Status {
    return raru::WriteFileSafely(path, [&](raru::Sink& out) -> raru::Status {
      return format == "xml" ? raru::WriteXML(*data, out) : raru::WriteXLSX(*data, out);
    });
  });
}

void App::exportBook(const std::string& format) {
  if (!s) return;
  QFileInfo book(qs(s->Path()));
  // Proposes a name beside the book and replaces only the last extension: "home.old.qmt" gives
  // "home.old.xlsx".
  QString proposed = book.absoluteDir().filePath(book.completeBaseName() + "." + qs(format));
  QString chosen = QFileDialog::getSaveFileName(
      mw, QString::fromUtf8("Экспорт"), proposed,
      fileFilter(format == "xlsx" ? "Книга Excel (*.xlsx)|*.xlsx" : "XML (*.xml)|*.xml"), nullptr,
      QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return;
  // The extension is settled here, after the dialog, so the path written and reported may differ
  // from the one chosen there.
  std::string path = exportFileName(chosen.toStdString(), format);
  if (auto st = exportTo(path, format); !st) {
    errBox(mw, st.error());
    return;
  }
  sbInfo->setText(QString::fromUtf8("Сохранено: ") + qs(path));
}

}  // namespace gui
