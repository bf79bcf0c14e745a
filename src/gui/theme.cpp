/*
 * Maps the program's dark colours onto Qt palette roles and applies them at three levels: the
 * whole application, one window with its children, and the main window's menu bar. The three entry
 * points return early in the light theme, so the system's colours stay there. darkQtPalette makes
 * no such check itself and relies on its callers for it.
 */
#include "gui/theme.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPalette>
#include <QStyleFactory>

#include "gui/palette.h"
#include "gui/widgets/dark_controls.h"

namespace gui {

namespace {

QPalette darkQtPalette() {
  const palette& p = currentPalette();
  QPalette q;
  q.setColor(QPalette::Window, p.plane);
  q.setColor(QPalette::WindowText, p.ink);
  q.setColor(QPalette::Base, p.raised);
  q.setColor(QPalette::AlternateBase, p.group);
  q.setColor(QPalette::Text, p.ink);
  q.setColor(QPalette::PlaceholderText, p.ink2);
  q.setColor(QPalette::Button, p.raised);
  q.setColor(QPalette::ButtonText, p.ink);
  q.setColor(QPalette::BrightText, p.ink);
  q.setColor(QPalette::ToolTipBase, p.surface);
  q.setColor(QPalette::ToolTipText, p.ink);
  q.setColor(QPalette::Highlight, p.accent);
  q.setColor(QPalette::HighlightedText, p.ink);
  q.setColor(QPalette::Link, p.accent);
  q.setColor(QPalette::Light, p.axis);
  q.setColor(QPalette::Midlight, p.axis);
  q.setColor(QPalette::Mid, p.axis);
  q.setColor(QPalette::Dark, p.surface);
  q.setColor(QPalette::Shadow, p.surface);
  // setColor without a group fills the active, inactive and disabled groups alike, so the dimmed
  // text has to be written after the roles above or they would overwrite it.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    q.setColor(QPalette::Disabled, role, p.muted);
  }
  return q;
}

}  // namespace

void enableDarkApp() {
  if (!currentPalette().dark || !qApp) return;
  // create() returns null for an unknown style, and the current style then stays. Otherwise
  // setStyle takes ownership of the object.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(fusion);
  }
  QApplication::setPalette(darkQtPalette());
  enableDarkControls();
}

void themeForm(QWidget* w) {
  if (!w || !currentPalette().dark) return;
  // The children inherit it; a role a widget set for itself (the error
  // line's `neg`, a note's `ink2`) stays its own.
  w->setPalette(darkQtPalette());
  themeChildren(w);
  darkTitleBar(w->window());
}

void darkMenuBar(QMainWindow* mw) {
  if (!mw || !currentPalette().dark) return;
  const palette& p = currentPalette();
  QMenuBar* bar = mw->menuBar();
  // Starting from the bar's own palette keeps the roles that are not set here.
  QPalette q = bar->palette();
  q.setColor(QPalette::Window, p.plane);
  q.setColor(QPalette::Button, p.plane);
  q.setColor(QPalette::ButtonText, p.ink);
  q.setColor(QPalette::WindowText, p.ink);
  q.setColor(QPalette::Highlight, p.raised);
  q.setColor(QPalette::HighlightedText, p.ink);
  bar->setPalette(q);
  bar->setAutoFillBackground(true);
}

}  // namespace gui
