// The old name of test_store.h, for the tests that still include it.
#ifndef CORVANE_STORE_TESTUTIL_H_
#define CORVANE_STORE_TESTUTIL_H_

#include "core/internal/store/test_store.h"

#endif  // CORVANE_STORE_TESTUTIL_H_
