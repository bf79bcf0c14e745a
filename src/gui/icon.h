// The program's icon, painted at every size the system asks for.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace gui {

// The icon with images of 16, 20, 24, 32, 40, 48, 64, 128 and 256 pixels.
QIcon appIcon();
// One image of the icon, `size` pixels square.
QPixmap appIconImage(int size);

}  // namespace gui
