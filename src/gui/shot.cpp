#include "gui/shot.h"

#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "gui/diag.h"

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
// clang-format on
#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif
#elif defined(QMT_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace gui {

namespace {

QImage opaque(const QImage& img) {
  // RGB32 has no alpha channel: whatever the window left translucent (its
  // rounded corners, say) comes out solid.
  return img.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
}

#if !defined(Q_OS_WIN) && defined(QMT_HAVE_XCB)

// The window the window manager put around `id` (the child of the root
// that holds it), or `id` itself when no manager reparented it.
xcb_window_t frameOf(xcb_connection_t* c, xcb_window_t id) {
  xcb_window_t w = id;
  for (int depth = 0; depth < 16; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!tree) return id;
    const xcb_window_t parent = tree->parent;
    const xcb_window_t root = tree->root;
    std::free(tree);
    if (parent == root || parent == XCB_WINDOW_NONE) return w;
    w = parent;
  }
  return id;
}

// The picture of the frame and all it holds, read from the screen, or a
// null pixmap when the platform is not X or nothing frames the window. The
// frame window's own contents would leave out its border, so the screen
// rectangle the border encloses is taken instead.
QPixmap grabFrame(QWidget* window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  QScreen* screen = window->screen();
  if (!c || !screen) return {};
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_window_t frame = frameOf(c, id);
  if (frame == id) return {};
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
  if (!g) return {};
  // The frame is a child of the root: its position is on the screen.
  const QRect outer(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
  std::free(g);
  const qreal ratio = screen->devicePixelRatio();
  const QRect logical(qRound(outer.x() / ratio), qRound(outer.y() / ratio),
                      qRound(outer.width() / ratio), qRound(outer.height() / ratio));
  return screen->grabWindow(0, logical.x() - screen->geometry().x(),
                            logical.y() - screen->geometry().y(), logical.width(),
                            logical.height());
}

#endif

}  // namespace

#ifdef Q_OS_WIN

raru::Result<QImage> captureWindow(QWidget* window) {
  if (!window) return raru::Fail("нет окна");
  const HWND hwnd = reinterpret_cast<HWND>(window->winId());
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return raru::Fail("GetWindowRect");
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = screen ? CreateCompatibleDC(screen) : nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = mem ? CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  raru::Result<QImage> out = raru::Fail("CreateDIBSection");
  if (dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    if (PrintWindow(hwnd, mem, PW_RENDERFULLCONTENT)) {
      GdiFlush();
      // Blue, green, red, unused in memory: read as 0xAARRGGBB words, with
      // the unused byte set to an opaque alpha.
      QImage img(w, h, QImage::Format_ARGB32);
      const auto* src = static_cast<const quint32*>(bits);
      for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = src[y * w + x] | 0xff000000u;
      }
      out = img;
    } else {
      out = raru::Fail("PrintWindow");
    }
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  if (screen) ReleaseDC(nullptr, screen);
  return out;
}

#else

raru::Result<QImage> captureWindow(QWidget* window) {
  if (!window) return raru::Fail("нет окна");
#ifdef QMT_HAVE_XCB
  if (QPixmap frame = grabFrame(window); !frame.isNull()) return opaque(frame.toImage());
#endif
  // No frame to be had (no window manager, or a platform that draws none):
  // the window's own contents.
  QPixmap pm = window->grab();
  if (pm.isNull()) return raru::Fail("grab");
  return opaque(pm.toImage());
}

#endif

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
      const bool written = img->save(&f, "PNG") && f.flush();
      f.close();
      // Half a picture is worse than none.
      if (!written) {
        debugf("shot: %s", "PNG");
        f.remove();
      }
    }
    done();
  });
}

}  // namespace gui
