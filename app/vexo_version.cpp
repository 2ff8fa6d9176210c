#include "app/vexo_version.h"
