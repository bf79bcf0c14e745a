// fontHooks: styling steps (a larger or bold font for one label, say) that
// widgets built before their window's font is applied queue here. The
// window's owner applies the program font to the whole window, which resets
// every child's font, and then runs and empties the list. GUI thread only.
#pragma once

#include <functional>
#include <vector>

class QWidget;

namespace gui {

extern std::vector<std::function<void()>> fontHooks;

// Queues a styling step.
void queueFontHook(std::function<void()> step);
// Gives `w`, every widget inside it and the tooltips the program font.
void applyProgramFont(QWidget* w);
// Runs the queued steps in order and empties the list.
void runFontHooks();

}  // namespace gui
