// A library of the engine's name that lacks its tag function.
extern "C" __attribute__((visibility("default"))) int BASS_GetVersion() { return 0x02040000; }
