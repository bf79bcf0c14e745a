// Dark mode for the toolkit's own controls: the Qt counterpart of the native
// dark hooks. In the light theme every operation here does nothing.
#pragma once

class QMainWindow;
class QWidget;

namespace gui {

// Switches the whole application to a palette built from the dark colours
// (Fusion style, so that every native control follows it).
void enableDarkApp();
// Gives a window and all its children the dark background and text colours.
void themeForm(QWidget* w);
// Paints the main window's menu bar in `plane` with `raised` hot items.
void darkMenuBar(QMainWindow* mw);

}  // namespace gui
