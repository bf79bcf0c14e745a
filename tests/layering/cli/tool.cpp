// A command-line source that reaches the shell: the layering check must refuse it.
#include "gui/app.h"
