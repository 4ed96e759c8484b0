// The layout check must refuse this: mp is not built on app.
#include "app/app.h"
