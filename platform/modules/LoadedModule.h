// Finding a shared library that the host process has already loaded, and a
// function in it by name. Never loads a library itself.
#pragma once

#include <string>

class TLoadedModule {
public:
    // The library of that file name when the process has it loaded;
    // otherwise an object that is not Found().
    explicit TLoadedModule(const std::string& fileName);
    ~TLoadedModule();
    TLoadedModule(const TLoadedModule&) = delete;
    TLoadedModule& operator=(const TLoadedModule&) = delete;

    bool Found() const { return FHandle != nullptr; }
    // The exported function's address, or null.
    void* Function(const char* exportName) const;

private:
    void* FHandle = nullptr;
};

// The audio playback library's file name on this platform.
extern const char* const kAudioEngineModuleName;
