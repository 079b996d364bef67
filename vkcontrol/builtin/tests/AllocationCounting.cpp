// The counting allocation functions of the builtin test binary: the one
// source file that includes them. Tests read the count through
// testsupport/AllocationCount.h.

#include "testsupport/AllocationCounter.h"
