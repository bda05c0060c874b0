// Replaces the global allocation functions of the test binary that links it, so that a test can
// make one allocation fail (an out-of-memory that the code under test cannot tell from a real
// one), and see each block as it is freed.
#pragma once

// Lets `allowed` allocations succeed and fails the next one, once; a negative value disarms.
void failAllocationAfter(long allowed);

// True when the armed failure has not come yet.
bool allocationFailurePending();

// Calls watch with every block about to be freed, from now on; nullptr stops it. watch must not
// free what it is given.
void watchFrees(void (*watch)(void* block) noexcept);
