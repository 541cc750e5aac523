// The image fixture makers of the platform tests, built into this test binary as well.
#include "../platform/ImageFixtures.cpp"
