// The currency and the rate dialogs of the currencies page. Each saves
// through one backend call; a refusal keeps it open with the message.
#pragma once

#include "raru/data.h"

namespace gui {

class App;

// Edits `c` (a new currency when null). True when it was saved.
bool currencyDialog(App& a, const raru::Currency* c);
// Edits `r` (a new rate when null). True when it was saved.
bool rateDialog(App& a, const raru::Rate* r);

}  // namespace gui
