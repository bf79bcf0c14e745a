// retire: lets go of a book's Data away from the GUI thread. Freeing the
// image of a large book (100 000 operations) takes tens of milliseconds,
// which would otherwise land in whichever refresh drops the last reference.
// The last reference goes to a worker thread that frees it a moment later
// (300 ms: freeing at once would contend with the allocations of the
// refresh and paint that let go); a Data that others still hold is simply
// let go here. Any thread; what is still queued at exit is freed then.
#pragma once

#include "raru/data.h"

namespace gui {

void retire(raru::DataPtr d);

}  // namespace gui
