// Run: the desktop program from start-up to exit.
#pragma once

#include <functional>
#include <string>

namespace gui {

class App;

// Start-up: the application object, "settings.ini", palette, scale and
// fonts, the main window, the book (`path`, else LastFile when that file
// exists, else the one chosen on the welcome screen), then the event loop.
// When the loop ends the book is closed and the settings are saved. Returns
// the process exit code. `argc` and `argv` must outlive the call.
//
// `onShown`, when set, runs once from the event loop after the window was
// shown (the tests drive the program through it).
int Run(const std::string& path, bool readOnly, int& argc, char** argv,
        const std::function<void(App&)>& onShown = {});

}  // namespace gui
