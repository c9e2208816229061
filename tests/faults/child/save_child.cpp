// Runs one save or removal of a file with the fault shim armed around it
// (when it is preloaded) and prints the result. "sweep-reads" runs the
// operation once for every read it makes, failing that read, and prints one
// line per run; "sweep-load-reads" fails each read of the load before a save;
// "load-armed" arms the shim around the load only.
#include "taglib/core/Tags.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
void CallShim(const char* name) {
    using TShimCall = void (*)();
    if (auto call = reinterpret_cast<TShimCall>(dlsym(RTLD_DEFAULT, name))) call();
}

void ArmReads(long call) {
    using TArm = void (*)(long);
    if (auto arm = reinterpret_cast<TArm>(dlsym(RTLD_DEFAULT, "faultshim_arm_reads"))) arm(call);
}

long ShimCalls() {
    using TCalls = long (*)();
    auto calls = reinterpret_cast<TCalls>(dlsym(RTLD_DEFAULT, "faultshim_calls"));
    return calls ? calls() : 0;
}

std::vector<char> ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& file, const std::vector<char>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Growing: every tag gets larger than its old room (the ID3v2 padding
// included); shrinking: a short title in every tag; same: a title as long as
// the one the fixtures of the sweeps carry, which fits in place.
std::u16string TitleFor(const std::string& operation) {
    if (operation == "grow") return std::u16string(9000, u'T');
    if (operation == "same") return u"new title";
    return u"short";
}

// Runs the operation with `arm` called right before the part under test.
template <typename TArm>
int Run(const std::string& operation, const std::filesystem::path& file, TArm&& arm) {
    if (operation == "remove") {
        arm();
        const int result = RemoveTagFromFile(file, ttAutomatic);
        CallShim("faultshim_disarm");
        return result;
    }
    TTags tags;
    if (tags.LoadFromFile(file) != 0) return -1;
    tags.SetText(u"TITLE", TitleFor(operation));
    tags.SetText(u"ARTIST", operation == "grow" ? u"Grown artist" : u"A");
    arm();
    const int result = tags.SaveToFile(file, ttAutomatic);
    CallShim("faultshim_disarm");
    return result;
}

// Nothing but the file is left in its folder.
bool FolderHoldsOnly(const std::filesystem::path& file) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        (void)entry;
        ++count;
    }
    return count == 1;
}

// Each read of the operation fails once: prints "reads N" and then, per read,
// "i result unchanged clean".
int SweepReads(const std::string& operation, const std::filesystem::path& file) {
    const std::vector<char> original = ReadAll(file);
    const int clean = Run(operation, file, [] { ArmReads(-1); });
    const long reads = ShimCalls();
    std::printf("reads %ld %d\n", reads, clean);
    for (long i = 0; i < reads; ++i) {
        WriteAll(file, original);
        const int result = Run(operation, file, [i] { ArmReads(i); });
        std::printf("%ld %d %d %d\n", i, result, ReadAll(file) == original ? 1 : 0, FolderHoldsOnly(file) ? 1 : 0);
    }
    return 0;
}

// Each read of the load fails once, then the container saves a new title
// over the file: "reads N", then per read "i result unchanged clean".
int SweepLoadReads(const std::filesystem::path& file) {
    const std::vector<char> original = ReadAll(file);
    auto loadAndSave = [&](long failing) {
        TTags tags;
        ArmReads(failing);
        tags.LoadFromFile(file);
        CallShim("faultshim_disarm");
        tags.SetText(u"TITLE", u"new title");
        return tags.SaveToFile(file, ttAutomatic);
    };
    TTags counting;
    ArmReads(-1);
    counting.LoadFromFile(file);
    CallShim("faultshim_disarm");
    const long reads = ShimCalls();
    std::printf("reads %ld 0\n", reads);
    for (long i = 0; i < reads; ++i) {
        WriteAll(file, original);
        const int result = loadAndSave(i);
        std::printf("%ld %d %d %d\n", i, result, ReadAll(file) == original ? 1 : 0, FolderHoldsOnly(file) ? 1 : 0);
    }
    return 0;
}
// The load runs with the shim armed (its open failing, say), the save
// without it; prints the load's and the save's results.
int LoadArmedThenSave(const std::filesystem::path& file) {
    TTags tags;
    CallShim("faultshim_arm");
    const int loaded = tags.LoadFromFile(file);
    CallShim("faultshim_disarm");
    tags.SetText(u"TITLE", u"new title");
    std::printf("%d %d\n", loaded, tags.SaveToFile(file, ttAutomatic));
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "load-armed") == 0) return LoadArmedThenSave(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "sweep-reads") == 0) return SweepReads(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "sweep-load-reads") == 0) return SweepLoadReads(argv[2]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s grow|remove|shrink|same file | sweep-reads op file | sweep-load-reads file\n",
                     argv[0]);
        return 2;
    }
    const int result = Run(argv[1], argv[2], [] { CallShim("faultshim_arm"); });
    if (result == -1) return 3;
    std::printf("%d\n", result);
    return 0;
}
