// The data-series dialog of the reports page: a series' name, its five
// flags, the folder whose accounts it keeps to and the category it keeps to.
#pragma once

#include "raru/data.h"

namespace gui {

class App;

// Edits `s` (a new series when null) and saves it through SaveSeries; an
// error keeps the dialog open with its message. True when it was saved;
// the caller reloads.
bool seriesDialog(App& a, const raru::Series* s);

}  // namespace gui
