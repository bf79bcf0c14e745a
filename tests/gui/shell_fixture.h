// A main window on a real book in a temporary folder, with the page refresh
// trace going to a file the tests read back.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "gui/app.h"
#include "gui/main_window.h"
#include "gui/settings_store.h"
#include "raru/book.h"
#include "raru/store.h"

namespace gui::test {

class shellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    book = path("book.qmt");
    auto made = raru::Create(book);
    ASSERT_TRUE(made) << made.error().Text();
    trace = path("trace.log");
    qputenv("QUILLMERTON_DEBUG", QByteArray::fromStdString(trace));
    settings = std::make_unique<settingsStore>(path("cfg/settings.ini"));
  }
  void TearDown() override {
    if (app) {
      if (app->s) (void)app->s->Close();
      delete app->mw;
      app.reset();
    }
    qunsetenv("QUILLMERTON_DEBUG");
  }

  std::string path(const char* name) const {
    return dir.filePath(QString::fromUtf8(name)).toStdString();
  }

  // Builds the window, opens the book (unless told not to) and shows it.
  void start(bool readOnly = false, bool openBook = true) {
    app = std::make_unique<App>(readOnly, settings.get());
    app->build();
    if (openBook) {
      ASSERT_TRUE(app->open(book));
    } else {
      app->showNoBook();
    }
    app->show();
    QApplication::processEvents();
  }

  // The type names of the pages refreshed since the last call, in order.
  std::vector<std::string> refreshed() {
    std::vector<std::string> names;
    QFile f(QString::fromStdString(trace));
    if (!f.open(QIODevice::ReadWrite)) return names;
    static const QRegularExpression line(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d refresh (\\w+): [0-9.]+(ns|µs|ms|s)$"));
    for (const QByteArray& raw : f.readAll().split('\n')) {
      if (raw.isEmpty()) continue;
      auto m = line.match(QString::fromUtf8(raw));
      EXPECT_TRUE(m.hasMatch()) << "trace line: " << raw.toStdString();
      if (m.hasMatch()) names.push_back(m.captured(1).toStdString());
    }
    f.resize(0);
    return names;
  }

  // What `quillmerton <command> BOOK --json` prints: the book as the
  // command-line tool reads it from the file.
  QJsonObject cliJson(const char* command) {
#ifndef QMT_CLI
    ADD_FAILURE() << "the command-line tool is not built, for " << command;
    return {};
#else
    QProcess p;
    p.start(QStringLiteral(QMT_CLI), {command, QString::fromStdString(book), "--json"});
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
#endif
  }

  raru::Store& store() { return dynamic_cast<raru::Store&>(*app->s); }
  raru::Id classifierID(size_t i = 0) { return app->d->Classifiers.at(i).ID; }
  QStringList titles() const { return app->tabs->titles; }

  // A change of the default classifier's plural name, as one undo step.
  std::function<raru::Status()> renameTo(const std::string& plural,
                                         std::string label = "Добавить операцию") {
    raru::Id id = classifierID();
    return [this, id, plural, label] {
      return store().Mutate(label, [&](raru::Db& tx, const raru::Data&) {
        return tx.Exec("UPDATE Classifiers SET PluralName=? WHERE Id=?",
                       {raru::Value(plural), raru::Value(id)});
      });
    };
  }

  void activate() {
    QEvent e(QEvent::WindowActivate);
    QApplication::sendEvent(app->mw, &e);
  }

  QTemporaryDir dir;
  std::string book;
  std::string trace;
  std::unique_ptr<settingsStore> settings;
  std::unique_ptr<App> app;
};

}  // namespace gui::test
