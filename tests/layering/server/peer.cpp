// A service source that reaches the cloud client: the layering check must refuse it.
#include "cloud/client.h"
