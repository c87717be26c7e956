// The 80-bit number code is all inline in its header, where a step's comparisons with constants
// can fold the constants' keys. This unit compiles the header on its own, as the first include.
#include "plugin/extended_value.h"
