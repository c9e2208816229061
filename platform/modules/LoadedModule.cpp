#include "platform/modules/LoadedModule.h"

#ifdef _WIN32
#include <windows.h>

const char* const kAudioEngineModuleName = "bass.dll";

TLoadedModule::TLoadedModule(const std::string& fileName) {
    // Without a reference of our own: the host keeps the library loaded
    // for as long as it uses its channels.
    FHandle = reinterpret_cast<void*>(GetModuleHandleA(fileName.c_str()));
}

TLoadedModule::~TLoadedModule() = default;

void* TLoadedModule::Function(const char* exportName) const {
    if (!FHandle) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(FHandle), exportName));
}
#else
#include <dlfcn.h>

const char* const kAudioEngineModuleName = "libbass.so";

TLoadedModule::TLoadedModule(const std::string& fileName) {
    // RTLD_NOLOAD: only a library already in the process is found.
    FHandle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

TLoadedModule::~TLoadedModule() {
    // Drops the reference that the lookup took.
    if (FHandle) dlclose(FHandle);
}

void* TLoadedModule::Function(const char* exportName) const {
    return FHandle ? dlsym(FHandle, exportName) : nullptr;
}
#endif
