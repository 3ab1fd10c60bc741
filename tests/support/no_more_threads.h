// Making thread creation fail in this process, for the tests of what a failed spawn does.
#pragma once

namespace elvo::test {

// Leaves this process too little room for another thread; false where the platform offers no way.
// Only for a child process of a death test: the process cannot recover.
bool forbid_new_threads();

// Whether forbid_new_threads can work here.
bool can_forbid_new_threads();

}  // namespace elvo::test
