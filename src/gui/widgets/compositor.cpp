// Whether the display composites translucent windows.
#include <QGuiApplication>
#include <optional>

#include "gui/widgets/popup.h"

#if defined(QMT_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#endif

namespace gui {

namespace {

// While this holds a value, compositorRunning returns it without asking the platform; nullopt
// brings detection back.
std::optional<bool> forced;

#if defined(QMT_HAVE_XCB)
// A compositing manager owns the selection _NET_WM_CM_S<screen>.
bool x11Composited() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  std::string name = "_NET_WM_CM_S0";
  // Asks in two round trips, first the atom for the name, then the owner of that selection. xcb
  // replies are allocated with malloc and belong to the caller, hence the free calls; a failed
  // reply counts as no compositor.
  xcb_intern_atom_cookie_t ac = xcb_intern_atom(c, 0, name.size(), name.c_str());
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, ac, nullptr);
  if (!atom) return false;
  xcb_get_selection_owner_cookie_t oc = xcb_get_selection_owner(c, atom->atom);
  free(atom);
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, oc, nullptr);
  if (!owner) return false;
  bool has = owner->owner != XCB_NONE;
  free(owner);
  return has;
}
#endif

}  // namespace

void overrideCompositor(std::optional<bool> v) { forced = v; }

bool compositorRunning() {
  if (forced) return *forced;
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return true;
#else
  const QString platform = QGuiApplication::platformName();
  if (platform.startsWith(QLatin1String("wayland"))) return true;
#if defined(QMT_HAVE_XCB)
  if (platform == QLatin1String("xcb")) return x11Composited();
#endif
  // Any other platform, and xcb in a build without QMT_HAVE_XCB, counts as not compositing.
  return false;
#endif
}

}  // namespace gui
