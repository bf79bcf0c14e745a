// The dark theme of the toolkit's native controls that are not inputs:
// lists and trees on `surface`, their headers in `ink2`, scroll bars, menus
// with a `raised` hot item, check boxes and radio buttons in `ink`, and the
// dark title bar on Windows. Input fields take their colours from
// inputColors (build.h). In the light theme every operation here does
// nothing, so the controls keep the system look. GUI thread only.
#pragma once

#include <QPalette>

class QAbstractItemView;
class QWidget;

namespace gui {

// The palettes the dark theme gives each kind of control, built from the
// current palette.
QPalette darkListPalette();
QPalette darkHeaderPalette();
QPalette darkScrollBarPalette();
QPalette darkMenuPalette();

// A list or tree view: `ink` on `surface`, its headers and scroll bars.
void themeItemView(QAbstractItemView* v);
// One control by its kind (item view, header, scroll bar, menu, check box,
// radio button); anything else is left alone.
void themeControl(QWidget* w);
// themeControl for a window's children, recursively.
void themeChildren(QWidget* w);
// Makes menus and scroll bars made later dark as well (application-wide
// palettes by class); called once when the dark theme is switched on.
void enableDarkControls();
// The immersive dark title bar (DWM attribute 20) under Windows; nothing
// elsewhere, where the window manager draws the frame.
void darkTitleBar(QWidget* window);

}  // namespace gui
