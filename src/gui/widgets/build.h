// The building operations every page and dialog makes its widgets with, in
// the program's sizes (Scale, ctlHeight) and colours (the current palette).
// Each maker creates its widget as a child of `parent` and, when the parent
// has a box layout, appends it there; in a grid the caller places it.
// GUI thread only.
#pragma once

#include <QBoxLayout>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QWidget;

namespace gui {

class dateField;

// A container with a box layout running in `dir`, spacing 6, its margins 0
// unless `keepMargins`.
QWidget* box(QWidget* parent, QBoxLayout::Direction dir, bool keepMargins);
// box(parent, left-to-right or top-to-bottom, no margins).
QWidget* hbox(QWidget* parent);
QWidget* vbox(QWidget* parent);
// A page's own layout: `page` goes into the layout of its tab `tp` (when
// it has one) and gets a top-to-bottom one, no margins, rows 6 apart.
QVBoxLayout* pageColumn(QWidget* page, QWidget* tp);
// Takes the spare room of the parent's box layout (nothing without one).
void spacer(QWidget* parent);
// Stretch factor 1000 for `w` in the parent's box layout.
void grow(QWidget* parent, QWidget* w);

// A label in the palette's `ink`.
QLabel* label(QWidget* parent, const QString& text);
// A push button; `onClick` may be empty. It never takes Enter from the
// dialog's default button.
QPushButton* button(QWidget* parent, const QString& text, std::function<void()> onClick = {});
// A check box whose text follows the theme.
QCheckBox* checkbox(QWidget* parent, const QString& text, bool checked);
// A single-line field exactly one control height high, in the input colours.
QLineEdit* lineEdit(QWidget* parent, const QString& text);
// A drop-down list without free typing. `preset` is applied when it is an
// index of `items`; `onChange` gets each newly current index (also one the
// program sets later). The box is fitted to the control height.
QComboBox* dropdown(QWidget* parent, const QStringList& items, int preset,
                    std::function<void(int)> onChange = {});
// A date field one control height high and at least Scale × 120 / 100 wide,
// showing naive seconds `t` (setPicker); `emptiable` gives it the box that
// switches the date off.
dateField* dateEdit(QWidget* parent, int64_t t, bool emptiable);

// One entry of a context menu; an entry without a handler is a separator.
struct menuItem {
  QString text;
  std::function<void()> handler;
};
// Attaches a context menu with `items` to `w` and returns it, so that more
// entries can be appended. The menu belongs to `w`.
QMenu* contextMenu(QWidget* w, const std::vector<menuItem>& items);

// Shows `w` without activating it, or hides it, then asks its parent (or `w`
// itself at top level) for a new layout.
void setVisible(QWidget* w, bool visible);
// Takes the frame off a framed widget (a frame, field, spin box or
// drop-down), so that it sits flush inside its container.
void flatEdges(QWidget* w);
// Window flags = add plus the old flags without `remove`; the window keeps
// its place, size and visibility.
void setStyle(QWidget* w, Qt::WindowFlags add, Qt::WindowFlags remove);
// The input colours: in the dark theme background `raised` and text `ink`;
// in the light theme the system's colours stay.
void inputColors(QWidget* edit);
// In the dark theme the text of a check box or radio button in `ink`
// (`muted` while disabled); themeControl's treatment of those controls.
void darkText(QWidget* w);

}  // namespace gui
