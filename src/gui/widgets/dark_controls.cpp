/*
 * Colours standard Qt controls for the dark theme with QPalettes built from the program's palette.
 * enableDarkControls registers them by class with the application, while themeControl and
 * themeChildren set them on existing widgets; item views go through themeItemView, which also
 * covers their headers and scroll bars. These functions and darkTitleBar do nothing under a light
 * palette, so the dark one must be current before they are called. The palette builders do not
 * check this themselves.
 */
#include "gui/widgets/dark_controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QMenu>
#include <QRadioButton>
#include <QScrollBar>

#include "gui/palette.h"

#if defined(Q_OS_WIN)
#include <dwmapi.h>
#include <windows.h>
#endif

namespace gui {

namespace {

// Writes the Active and Inactive groups alike, so the colours stay when the window loses the
// focus. The Disabled group is left for callers to set.
void setBoth(QPalette& q, QPalette::ColorRole role, const QColor& c) {
  q.setColor(QPalette::Active, role, c);
  q.setColor(QPalette::Inactive, role, c);
}

}  // namespace

QPalette darkListPalette() {
  const palette& p = currentPalette();
  QPalette q;
  for (auto role : {QPalette::Base, QPalette::Window, QPalette::AlternateBase}) {
    setBoth(q, role, p.surface);
  }
  for (auto role : {QPalette::Text, QPalette::WindowText}) setBoth(q, role, p.ink);
  setBoth(q, QPalette::Highlight, p.accent);
  setBoth(q, QPalette::HighlightedText, p.ink);
  q.setColor(QPalette::Disabled, QPalette::Text, p.muted);
  return q;
}

QPalette darkHeaderPalette() {
  const palette& p = currentPalette();
  QPalette q;
  for (auto role : {QPalette::Button, QPalette::Window, QPalette::Base}) setBoth(q, role, p.plane);
  for (auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
    setBoth(q, role, p.ink2);
  }
  // One colour for the light and the dark edge roles makes a style that draws bevels from them
  // draw flat lines.
  for (auto role : {QPalette::Light, QPalette::Midlight, QPalette::Mid}) setBoth(q, role, p.axis);
  for (auto role : {QPalette::Dark, QPalette::Shadow}) setBoth(q, role, p.axis);
  return q;
}

QPalette darkScrollBarPalette() {
  const palette& p = currentPalette();
  QPalette q;
  for (auto role : {QPalette::Window, QPalette::Base}) setBoth(q, role, p.surface);
  setBoth(q, QPalette::Button, p.axis);
  for (auto role : {QPalette::Light, QPalette::Midlight}) setBoth(q, role, p.axis);
  for (auto role : {QPalette::Mid, QPalette::Dark, QPalette::Shadow}) setBoth(q, role, p.surface);
  for (auto role : {QPalette::ButtonText, QPalette::WindowText}) setBoth(q, role, p.ink2);
  return q;
}

QPalette darkMenuPalette() {
  const palette& p = currentPalette();
  QPalette q;
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
    setBoth(q, role, p.surface);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    setBoth(q, role, p.ink);
  }
  setBoth(q, QPalette::Highlight, p.raised);
  setBoth(q, QPalette::HighlightedText, p.ink);
  for (auto role : {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark}) {
    setBoth(q, role, p.axis);
  }
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    q.setColor(QPalette::Disabled, role, p.muted);
  }
  return q;
}

void themeItemView(QAbstractItemView* v) {
  if (!v || !currentPalette().dark) return;
  QPalette q = darkListPalette();
  // Children inherit this palette, so the headers and scroll bars get their own ones below.
  v->setPalette(q);
  v->viewport()->setAutoFillBackground(true);
  for (QHeaderView* h : v->findChildren<QHeaderView*>()) h->setPalette(darkHeaderPalette());
  for (QScrollBar* s : v->findChildren<QScrollBar*>()) s->setPalette(darkScrollBarPalette());
}

void themeControl(QWidget* w) {
  if (!w || !currentPalette().dark) return;
  // QHeaderView is itself a QAbstractItemView, so it is excluded here and reaches its own branch
  // below.
  if (auto* v = qobject_cast<QAbstractItemView*>(w); v && !qobject_cast<QHeaderView*>(w)) {
    // Drop-down lists of combo boxes are inputs' own business.
    if (!w->window() || w->window()->inherits("QComboBoxPrivateContainer")) return;
    themeItemView(v);
  } else if (qobject_cast<QHeaderView*>(w)) {
    w->setPalette(darkHeaderPalette());
  } else if (qobject_cast<QScrollBar*>(w)) {
    w->setPalette(darkScrollBarPalette());
  } else if (qobject_cast<QMenu*>(w)) {
    w->setPalette(darkMenuPalette());
  } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
    // Starts from the widget's own palette to keep roles set earlier, such as the Text colour
    // columnChooser uses for the tick.
    QPalette q = w->palette();
    setBoth(q, QPalette::WindowText, currentPalette().ink);
    setBoth(q, QPalette::ButtonText, currentPalette().ink);
    q.setColor(QPalette::Disabled, QPalette::WindowText, currentPalette().muted);
    w->setPalette(q);
  }
}

void themeChildren(QWidget* w) {
  if (!w || !currentPalette().dark) return;
  // Finds descendants at every depth, but only those that exist now; widgets added later need
  // another call.
  for (QWidget* c : w->findChildren<QWidget*>()) themeControl(c);
}

void enableDarkControls() {
  if (!currentPalette().dark || !qApp) return;
  // Palettes registered by class name also reach menus, scroll bars and headers created later.
  QApplication::setPalette(darkMenuPalette(), "QMenu");
  QApplication::setPalette(darkScrollBarPalette(), "QScrollBar");
  QApplication::setPalette(darkHeaderPalette(), "QHeaderView");
}

void darkTitleBar(QWidget* window) {
#if defined(Q_OS_WIN)
  if (!window || !currentPalette().dark) return;
  // winId below creates the native window if there is none yet, so the attribute can be set before
  // the window is shown.
  BOOL on = TRUE;
  // 20: DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later).
  DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), 20, &on, sizeof on);
#else
  (void)window;
#endif
}

}  // namespace gui
