// Screenshot mode: the welcome screen photographed into a PNG file without a
// user, for documentation and visual checks. GUI thread only.
#pragma once

#include <QImage>
#include <functional>

#include "raru/error.h"

class QWidget;

namespace gui {

// When "QUILLMERTON_SHOT" is set: 1.5 seconds on, the window is captured
// into that file as a PNG and `done` runs (also when the capture or the file
// failed; nothing is shown then). Otherwise nothing.
void debugShot(QWidget* window, std::function<void()> done);

// The window's picture, fully opaque.
raru::Result<QImage> captureWindow(QWidget* window);

}  // namespace gui
