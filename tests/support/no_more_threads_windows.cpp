/*
 * Reports that thread creation cannot be made to fail on this platform.
 */
#include "support/no_more_threads.h"

namespace elvo::test {

bool can_forbid_new_threads() { return false; }

bool forbid_new_threads() { return false; }

}  // namespace elvo::test
