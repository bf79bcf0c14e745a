#include "gui/shot.h"

#include <QFile>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "gui/diag.h"

namespace gui {

raru::Result<QImage> captureWindow(QWidget* window) {
  if (!window) return raru::Fail("нет окна");
  QPixmap pm = window->grab();
  if (pm.isNull()) return raru::Fail("grab");
  // The window's own translucent corners would otherwise leave holes.
  QImage img = pm.toImage().convertToFormat(QImage::Format_RGB32);
  return img.convertToFormat(QImage::Format_ARGB32);
}

void debugShot(QWidget* window, std::function<void()> done) {
  const QString path = qEnvironmentVariable("QUILLMERTON_SHOT");
  if (path.isEmpty()) return;
  QPointer<QWidget> w(window);
  QTimer::singleShot(1500, window, [w, path, done = std::move(done)] {
    if (!w) return;
    auto img = captureWindow(w);
    if (!img) {
      debugf("shot: %s", img.error().Text().c_str());
      done();
      return;
    }
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      if (!img->save(&f, "PNG")) debugf("shot: %s", "PNG");
      f.close();
    }
    done();
  });
}

}  // namespace gui
