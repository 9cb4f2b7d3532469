// The one mark of a test seam.
//
// A seam is a weak, hidden reference to a function that only a test program
// defines.  In libdme.so the reference resolves to null at link time, and
// being hidden, no other object (a host, a plugin) can supply it; in a test
// program that defines the function it is live.  Code asks a seam only
// after checking that it is not null.
#ifndef MRVN_TEST_HOOK_H
#define MRVN_TEST_HOOK_H

#define MRVN_TEST_HOOK __attribute__((weak, visibility("hidden")))

#endif
