// Runs one save or removal of a file with the fault shim armed around it
// (when it is preloaded) and prints the result.
#include "taglib/core/Tags.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
void CallShim(const char* name) {
    using TShimCall = void (*)();
    if (auto call = reinterpret_cast<TShimCall>(dlsym(RTLD_DEFAULT, name))) call();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s grow|remove|shrink file\n", argv[0]);
        return 2;
    }
    const std::string operation = argv[1];
    const std::filesystem::path file = argv[2];
    int result = 0;
    if (operation == "remove") {
        CallShim("faultshim_arm");
        result = RemoveTagFromFile(file, ttAutomatic);
        CallShim("faultshim_disarm");
    } else {
        TTags tags;
        if (tags.LoadFromFile(file) != 0) return 3;
        // Growing: every tag gets larger than its old room (the ID3v2
        // padding included); shrinking: a short title in every tag.
        const std::u16string title = operation == "grow" ? std::u16string(9000, u'T') : u"short";
        tags.SetText(u"TITLE", title);
        tags.SetText(u"ARTIST", operation == "grow" ? u"Grown artist" : u"A");
        CallShim("faultshim_arm");
        result = tags.SaveToFile(file, ttAutomatic);
        CallShim("faultshim_disarm");
    }
    std::printf("%d\n", result);
    return 0;
}
