// Taking the activation back for a popup.
#include <QGuiApplication>
#include <QWidget>

#include "gui/widgets/popup.h"

#if defined(QMT_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace gui {

void takeActivationBack(QWidget* w) {
  if (!w) return;
  w->activateWindow();
#if defined(QMT_HAVE_XCB)
  // Qt's request carries the time of the last event it read, and the server
  // ignores a focus request older than the change of focus it answers; the
  // popup would stay open without the focus, deaf to Esc. Set it at the
  // server's current time as well.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c || !w->isVisible()) return;
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(w->winId()),
                      XCB_CURRENT_TIME);
  xcb_flush(c);
#endif
}

}  // namespace gui
