// Replaces the global allocation functions of the test binary that links it, so that a test can
// make one allocation fail: an out-of-memory that the code under test cannot tell from a real one.
#pragma once

// Lets `allowed` allocations succeed and fails the next one, once; a negative value disarms.
void failAllocationAfter(long allowed);

// True when the armed failure has not come yet.
bool allocationFailurePending();
