// Pictures of the cloud parts of the window, for looking at them:
// cloud_shots OUTDIR light|dark SCALE. Run by scripts/cloud-shots for both
// themes at 100 and 150. No service runs: the sign-in dialog shows the
// refusal of an address where nothing listens, and the window a replica of
// another account with its status label and the menu "О&блако".
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "../modal.h"
#include "cloud/replica.h"
#include "gui/app.h"
#include "gui/cloud/cloud_ui.h"
#include "gui/font_hooks.h"
#include "gui/main_window.h"
#include "gui/theme.h"
#include "raru/book.h"
#include "shot_env.h"

int main(int argc, char** argv) {
  if (!gui::test::shotArgs(argc, "cloud_shots OUTDIR light|dark SCALE")) return 2;
  QApplication qapp(argc, argv);
  gui::test::shotEnv env(argv);
  env.settings.put("CloudURL", "http://127.0.0.1:1");
  env.settings.put("CloudEmail", "ann@example.com");

  // A replica of another account's book, as if made on this computer.
  const std::string plain = env.tmp.filePath("plain.qmt").toStdString();
  if (!raru::Create(plain)) return 1;
  QFile f(QString::fromStdString(plain));
  if (!f.open(QIODevice::ReadOnly)) return 1;
  const QByteArray bytes = f.readAll();
  const auto replica =
      cloud::ReplicaPath(env.tmp.filePath("cloud").toStdString(), "http://127.0.0.1:1",
                         "bob@example.com", 7, "Семейный бюджет");
  if (!cloud::Place(replica, raru::Blob(bytes.begin(), bytes.end()),
                    {"http://127.0.0.1:1", "bob@example.com", 7, "Семейный бюджет", 3})) {
    return 1;
  }

  gui::App app(false, &env.settings);
  if (!gui::test::showOn(app, replica.string(), gui::scaled(900), gui::scaled(560))) return 1;
  QApplication::processEvents();
  env.save(app.mw->grab(), "window-other-account");
  app.cloud->status->setText(QString::fromUtf8("☁ Нет связи — правок в очереди: 12"));
  QApplication::processEvents();
  env.save(app.mw->grab(), "window-offline");

  QMenu* menu = nullptr;
  for (QAction* a : app.mw->menuBar()->actions()) {
    if (a->text() == QString::fromUtf8("О&блако")) menu = a->menu();
  }
  if (menu) {
    menu->popup(app.mw->mapToGlobal(QPoint(0, 0)));
    QApplication::processEvents();
    env.save(menu->grab(), "menu");
    menu->hide();
  }

  gui::test::whenModal([&](QDialog* d) {
    QApplication::processEvents();
    env.save(d->grab(), "signin");
    d->findChild<QLineEdit*>("cloudSignInPassword")->setText("secret");
    d->findChild<QPushButton*>("ok")->click();
    QApplication::processEvents();
    env.save(d->grab(), "signin-error");
    d->reject();
  });
  (void)app.cloud->login(app.mw);
  app.cloud->closing();
  (void)app.s->Close();
  delete app.mw;
  return 0;
}
