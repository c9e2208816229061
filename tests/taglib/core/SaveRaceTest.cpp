// Two processes saving and removing the tags of one file at the same time:
// every round must end with the file one of the two operations (or their
// steps) would have made one after the other, never a mix of both, and both
// must report success.
#include "taglib/core/Tags.h"

#include "support/TestSupport.h"
#include "taglib/containers/Flac.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <span>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A save loads the file, sets its own title (as long as the old one, so that
// it fits in place) and saves; a removal removes every tag. A codec save does
// a save's steps through the FLAC codec alone.
struct TRacer {
    enum TKind { Save, Remove, CodecSave } Kind;
    std::u16string Title;
    bool Saves() const { return Kind != Remove; }
};

// What a racer holds between its load and its save.
struct TLoaded {
    TTags Tags;
    TFlacTag Flac;
};

int LoadStep(const TRacer& r, TLoaded& loaded, const fs::path& file) {
    return r.Kind == TRacer::CodecSave ? loaded.Flac.LoadFromFile(file) : loaded.Tags.LoadFromFile(file);
}

int SaveStep(const TRacer& r, TLoaded& loaded, const fs::path& file) {
    if (r.Kind == TRacer::CodecSave) {
        loaded.Flac.SetText(u"TITLE", r.Title);
        return loaded.Flac.SaveToFile(file);
    }
    loaded.Tags.SetText(u"TITLE", r.Title);
    return loaded.Tags.SaveToFile(file);
}

// The steps of one racer: a save's load and its save are apart (the load
// takes no lock), a removal is one step.
struct TStep {
    int Racer;
    enum { Load, Save, Remove } Kind;
};

std::vector<TStep> StepsOf(int racer, const TRacer& r) {
    if (!r.Saves()) return {{racer, TStep::Remove}};
    return {{racer, TStep::Load}, {racer, TStep::Save}};
}

// Every order in which the steps of both racers can follow one another.
void Interleavings(const std::vector<TStep>& a, const std::vector<TStep>& b, std::vector<TStep>& prefix,
                   std::vector<std::vector<TStep>>& out, std::size_t i = 0, std::size_t j = 0) {
    if (i == a.size() && j == b.size()) {
        out.push_back(prefix);
        return;
    }
    for (int side = 0; side < 2; ++side) {
        const std::vector<TStep>& steps = side == 0 ? a : b;
        const std::size_t at = side == 0 ? i : j;
        if (at == steps.size()) continue;
        prefix.push_back(steps[at]);
        Interleavings(a, b, prefix, out, i + (side == 0), j + (side == 1));
        prefix.pop_back();
    }
}

// The files the two racers can leave when their steps run one at a time.
std::set<std::vector<std::uint8_t>> SerialOutcomes(const std::vector<std::uint8_t>& original, const std::string& name,
                                                   const TRacer (&racers)[2]) {
    std::vector<std::vector<TStep>> orders;
    std::vector<TStep> prefix;
    Interleavings(StepsOf(0, racers[0]), StepsOf(1, racers[1]), prefix, orders);
    std::set<std::vector<std::uint8_t>> outcomes;
    for (const auto& order : orders) {
        TempCopy f(name, original);
        TLoaded loaded[2];
        for (const TStep& step : order) {
            const TRacer& r = racers[step.Racer];
            if (step.Kind == TStep::Remove) {
                EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), 0);
            } else if (step.Kind == TStep::Load) {
                EXPECT_EQ(LoadStep(r, loaded[step.Racer], f.Path()), 0);
            } else {
                EXPECT_EQ(SaveStep(r, loaded[step.Racer], f.Path()), 0);
            }
        }
        outcomes.insert(ReadFileBytes(f.Path()));
    }
    return outcomes;
}

// A child process that runs its racer's operation on the file each time it
// is told to, and answers with the result.
class TRacerProcess {
public:
    TRacerProcess(const TRacer& racer, const fs::path& file) {
        int go[2], results[2];
        if (::pipe(go) != 0 || ::pipe(results) != 0) throw std::runtime_error("pipe");
        FPid = ::fork();
        if (FPid < 0) throw std::runtime_error("fork");
        if (FPid == 0) {
            ::close(go[1]);
            ::close(results[0]);
            for (;;) {
                unsigned char pause = 0;
                if (::read(go[0], &pause, 1) != 1 || pause == 0) ::_exit(0);
                // Different head starts give different interleavings.
                ::usleep(static_cast<useconds_t>((pause - 1) * 100));
                int result;
                if (racer.Saves()) {
                    TLoaded loaded;
                    result = LoadStep(racer, loaded, file);
                    if (result == 0) result = SaveStep(racer, loaded, file);
                } else {
                    result = RemoveTagFromFile(file, ttAutomatic);
                }
                if (::write(results[1], &result, sizeof result) != sizeof result) ::_exit(1);
            }
        }
        ::close(go[0]);
        ::close(results[1]);
        FGo = go[1];
        FResults = results[0];
    }
    ~TRacerProcess() {
        const unsigned char stop = 0;
        (void)!::write(FGo, &stop, 1);
        ::close(FGo);
        ::close(FResults);
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }
    // Starts one run after `pause` (1 to 255: (pause - 1) * 100 µs).
    void Start(unsigned char pause) { (void)!::write(FGo, &pause, 1); }
    int Result() {
        int result = -1;
        if (::read(FResults, &result, sizeof result) != sizeof result) return -2;
        return result;
    }

private:
    pid_t FPid = -1;
    int FGo = -1;
    int FResults = -1;
};

// The fixture after one save through the container with a title as long as
// the racers' ones: every tag then has its full set of items and room.
std::vector<std::uint8_t> Prepared(const std::string& fixture, const std::string& name) {
    TempCopy f(name, ReadFileBytes(FixturePath(fixture)));
    TTags tags;
    EXPECT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"TITLE", u"old title A");
    EXPECT_EQ(tags.SaveToFile(f.Path()), 0);
    return ReadFileBytes(f.Path());
}

constexpr int kRoundsPerPair = 40;

const char* KindName(const TRacer& r) {
    switch (r.Kind) {
        case TRacer::Save: return "save";
        case TRacer::Remove: return "remove";
        default: return "codec save";
    }
}

// Each pair of racers, kRoundsPerPair rounds each.
void Race(const std::string& fixture, std::span<const std::pair<TRacer, TRacer>> pairs) {
    const std::string name = "song" + fs::path(fixture).extension().string();
    const auto original = Prepared(fixture, name);
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(std::string(KindName(first)) + " against " + KindName(second));
        const TRacer racers[2] = {first, second};
        const auto outcomes = SerialOutcomes(original, name, racers);
        TempDir dir;
        const fs::path file = dir / name;
        WriteFileBytes(file, original);
        TRacerProcess a(first, file), b(second, file);
        int mixed = 0;
        for (int round = 0; round < kRoundsPerPair; ++round) {
            WriteFileBytes(file, original);
            // The first racer starts at once; the second after 0 to 0.6 ms.
            a.Start(1);
            b.Start(static_cast<unsigned char>(1 + round % 7));
            EXPECT_EQ(a.Result(), 0) << "round " << round;
            EXPECT_EQ(b.Result(), 0) << "round " << round;
            if (!outcomes.contains(ReadFileBytes(file))) ++mixed;
            EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{name}) << "round " << round;
        }
        EXPECT_EQ(mixed, 0) << "rounds whose file no serial order of the two gives";
    }
}

// Every pair of save and removal.
void Race(const std::string& fixture) {
    const TRacer save1{TRacer::Save, u"new title 1"}, save2{TRacer::Save, u"new title 2"};
    const TRacer remove{TRacer::Remove, u""};
    const std::pair<TRacer, TRacer> pairs[] = {{save1, save2}, {save1, remove}, {remove, remove}};
    Race(fixture, pairs);
}

}  // namespace

TEST(SaveRace, FlacWithPaddingIsNeverMixed) { Race("flacogg/tagged.flac"); }
// The FLAC codec's own saves hold the file's lock as the library's do: two of
// them, in place or rewriting, or one against a library save, never mix.
TEST(SaveRace, FlacCodecSavesAreNeverMixed) {
    const TRacer codec1{TRacer::CodecSave, u"new title 1"}, codec2{TRacer::CodecSave, u"new title 2"};
    const TRacer codecGrows{TRacer::CodecSave, std::u16string(6000, u'g')};
    const TRacer library{TRacer::Save, u"new title 3"};
    const std::pair<TRacer, TRacer> pairs[] = {{codec1, codec2}, {codec1, codecGrows}, {codecGrows, library}};
    Race("flacogg/tagged.flac", pairs);
}
TEST(SaveRace, OggVorbisIsNeverMixed) { Race("flacogg/vorbis.ogg"); }
TEST(SaveRace, OpusIsNeverMixed) { Race("flacogg/opus.opus"); }
TEST(SaveRace, MP4IsNeverMixed) { Race("mp4/mutagen.m4a"); }
TEST(SaveRace, WMAIsNeverMixed) { Race("wma/mutagen.wma"); }
TEST(SaveRace, MP3IsNeverMixed) { Race("apev2/layered.mp3"); }
