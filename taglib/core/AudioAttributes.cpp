// Each property asks the header readers first, then walks the load priority
// (the merge's order of trust) over the codec objects; PlayTime has an order
// of its own.
#include "taglib/core/AudioAttributes.h"

#include "taglib/core/Tags.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

enum class TProperty { BitRate, SamplesPerSec, Channels, BitsPerSample, SampleCount };

// No value: the source does not know; the walk goes on.
using TAnswer = std::optional<std::int64_t>;

// Turns a 0 into no value so that the walk goes on. A case that returns a bare 0 instead ends the
// walk with 0. Negative numbers pass here and are cut off by the public getters.
TAnswer NonZero(std::int64_t value) { return value != 0 ? TAnswer(value) : std::nullopt; }

// Nearest whole number, a value exactly halfway going to the even one; 0 for
// what no 64-bit integer holds (NaN, infinities, huge values).
std::int64_t RoundHalfEven(double value) {
    constexpr double kLimit = 9.0e18;
    if (!std::isfinite(value) || value >= kLimit || value <= -kLimit) return 0;
    // floor goes towards minus infinity, which keeps rest from being negative for values below
    // zero: -2.5 gives -3 and 0.5.
    const double floor = std::floor(value);
    const double rest = value - floor;
    auto whole = static_cast<std::int64_t>(floor);
    // 2.5 stays at 2 and 3.5 goes to 4. The test is != 0 because an odd negative number leaves -1,
    // so -2.5 goes from -3 to -2.
    if (rest > 0.5 || (rest == 0.5 && whole % 2 != 0)) ++whole;
    return whole;
}

// A duration worth reporting: positive and finite.
double UsableSeconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }

// Fits a walk's result into an unsigned type T without wrapping: for 16 bits, -1 gives 0 and
// 70,000 gives 65,535.
template <typename T>
T Clamp(std::int64_t value) {
    // Has to come first, as the cast to unsigned below would turn a negative number into a huge
    // one and so into T's maximum.
    if (value < 0) return 0;
    if (static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// Only a sample size of 0 lets the walk go on. For the other properties the reader's 0 is final,
// so a stream of unknown length reports no samples and no tag is asked.
TAnswer AskWavPack(const TWAVPackfile& r, TProperty p) {
    switch (p) {
        case TProperty::BitRate: return RoundHalfEven(r.Bitrate());
        case TProperty::SamplesPerSec: return r.SampleRate();
        case TProperty::Channels: return r.Channels();
        case TProperty::BitsPerSample: return NonZero(r.Bits());
        case TProperty::SampleCount: return r.Samples();
    }
    return std::nullopt;
}

// Answers all five properties, so once this reader is asked the walk never gets to Monkey's Audio
// or the tags.
TAnswer AskMusepack(const TMPEGplus& r, TProperty p) {
    switch (p) {
        case TProperty::BitRate: return r.BitRate();
        case TProperty::SamplesPerSec: return r.SampleRate();
        // Versions before 8 do not store a channel count: always stereo.
        case TProperty::Channels: return r.ChannelCount() != 0 ? r.ChannelCount() : 2;
        // A bare 0 and not NonZero: no sample size is the answer itself, and the walk stops here.
        case TProperty::BitsPerSample: return 0;
        case TProperty::SampleCount: return r.SampleCount();
    }
    return std::nullopt;
}

TAnswer AskMonkey(const TMonkey& r, TProperty p) {
    switch (p) {
        case TProperty::BitRate: return RoundHalfEven(r.Bitrate());
        case TProperty::SamplesPerSec: return r.SampleRate();
        case TProperty::Channels: return r.Channels();
        case TProperty::BitsPerSample: return NonZero(r.Bits());
        case TProperty::SampleCount: return r.TotalSamples();
    }
    return std::nullopt;
}

// Walk does not check Valid before it asks, so a 0 has to count as not known here; otherwise a tag
// object without a stream would block the formats after it.
TAnswer AskFlac(const TFlacTag& f, TProperty p) {
    switch (p) {
        case TProperty::BitRate: return NonZero(f.Bitrate());
        case TProperty::SamplesPerSec: return NonZero(f.SampleRate());
        case TProperty::Channels: return NonZero(f.Channels());
        case TProperty::BitsPerSample: return NonZero(f.BitsPerSample());
        case TProperty::SampleCount: return NonZero(f.SampleCount());
    }
    return std::nullopt;
}

TAnswer AskID3v2MPEG(const TID3v2Tag& t, TProperty p) {
    const TMPEGHeader& h = t.MPEGInfo;
    switch (p) {
        case TProperty::BitRate: return NonZero(t.BitRate());
        case TProperty::SamplesPerSec: return NonZero(h.SampleRate);
        case TProperty::Channels:
            // The mode is a kind, not a number of channels: the three two-channel modes all give
            // 2, and any other value leaves the question to the next format.
            switch (h.ChannelMode) {
                case tmpegcmMono: return 1;
                case tmpegcmDualChannel:
                case tmpegcmJointStereo:
                case tmpegcmStereo: return 2;
                default: return std::nullopt;
            }
        // Decoded MPEG audio has no stored sample size: 0, and no later
        // format is asked.
        case TProperty::BitsPerSample: return h.SampleRate != 0 ? TAnswer(0) : std::nullopt;
        case TProperty::SampleCount: return NonZero(t.SampleCount());
    }
    return std::nullopt;
}

TAnswer AskID3v2Wave(const TID3v2Tag& t, TProperty p) {
    const TWaveFmt& f = t.WAVInfo;
    switch (p) {
        case TProperty::BitRate: return NonZero(t.BitRate());
        case TProperty::SamplesPerSec: return NonZero(f.SamplesPerSec);
        case TProperty::Channels: return NonZero(f.Channels);
        case TProperty::BitsPerSample: return NonZero(f.BitsPerSample);
        case TProperty::SampleCount: return NonZero(t.SampleCount());
    }
    return std::nullopt;
}

TAnswer AskID3v2AIFF(const TID3v2Tag& t, TProperty p) {
    const TAIFFInformation& f = t.AIFFInfo;
    switch (p) {
        case TProperty::BitRate: return NonZero(t.BitRate());
        // Rounded before the zero test, so that a rate between 0 and 0.5, NaN or infinity ends up
        // as 0 and counts as not known.
        case TProperty::SamplesPerSec: return NonZero(RoundHalfEven(f.SampleRate));
        case TProperty::Channels: return NonZero(f.Channels);
        case TProperty::BitsPerSample: return NonZero(f.SampleSize);
        case TProperty::SampleCount: return NonZero(f.SampleFrames);
    }
    return std::nullopt;
}

TAnswer AskID3v2DSF(const TID3v2Tag& t, TProperty p) {
    const TDSFInfo& f = t.DSFInfo;
    switch (p) {
        case TProperty::BitRate: return NonZero(f.BitRate());
        case TProperty::SamplesPerSec: return NonZero(f.SamplingFrequency);
        case TProperty::Channels: return NonZero(f.ChannelNumber);
        case TProperty::BitsPerSample: return NonZero(f.BitsPerSample);
        // Capped before the cast: a count of 2^63 or more would turn negative, and SampleCount
        // would then report 0.
        case TProperty::SampleCount: return NonZero(static_cast<std::int64_t>(std::min<std::uint64_t>(f.SampleCount, INT64_MAX)));
    }
    return std::nullopt;
}

TAnswer AskID3v2DFF(const TID3v2Tag& t, TProperty p) {
    const TDFFInfo& f = t.DFFInfo;
    switch (p) {
        case TProperty::BitRate: return NonZero(f.BitRate);
        case TProperty::SamplesPerSec: return NonZero(f.SampleRate);
        case TProperty::Channels: return NonZero(f.ChannelNumber);
        // One-bit samples.
        case TProperty::BitsPerSample: return 1;
        case TProperty::SampleCount: return NonZero(static_cast<std::int64_t>(std::min<std::uint64_t>(f.SampleCount, INT64_MAX)));
    }
    return std::nullopt;
}

// The host kind the tag was found in decides which of its probes answers.
TAnswer AskID3v2(const TID3v2Tag& t, TProperty p) {
    // RF64 shares the wave fields. A host kind without a probe of its own gives no value, and the
    // walk goes on to the next tag type.
    switch (t.SourceFileType()) {
        case sftMPEG: return AskID3v2MPEG(t, p);
        case sftWAVE:
        case sftRF64: return AskID3v2Wave(t, p);
        case sftAIFF: return AskID3v2AIFF(t, p);
        case sftDSF: return AskID3v2DSF(t, p);
        case sftDFF: return AskID3v2DFF(t, p);
        default: return std::nullopt;
    }
}

TAnswer AskOgg(const TOpusTag& o, TProperty p) {
    const bool opus = o.Format == ofOpus;
    if (!opus && o.Format != ofVorbis) return std::nullopt;
    const TFileInfo& info = o.Info;
    const std::int64_t channels = opus ? info.OpusParameters.ChannelCount : info.VorbisParameters.ChannelMode;
    switch (p) {
        // A Vorbis header without a nominal rate still answers: 0.
        case TProperty::BitRate: return opus ? NonZero(info.BitRate) : TAnswer(info.BitRate);
        case TProperty::SamplesPerSec:
            return NonZero(opus ? static_cast<std::int64_t>(info.OpusParameters.SampleRate)
                                : info.VorbisParameters.SampleRate);
        case TProperty::Channels: return NonZero(channels);
        // Lossy streams have no sample size.
        case TProperty::BitsPerSample: return channels != 0 ? TAnswer(0) : std::nullopt;
        case TProperty::SampleCount: return NonZero(info.SampleCount);
    }
    return std::nullopt;
}

TAnswer AskWAV(const TWAVTag& w, TProperty p) {
    switch (p) {
        case TProperty::BitRate: return NonZero(w.BitRate);
        case TProperty::SamplesPerSec: return NonZero(w.Attributes.SamplesPerSec);
        case TProperty::Channels: return NonZero(w.Attributes.Channels);
        case TProperty::BitsPerSample: return NonZero(w.Attributes.BitsPerSample);
        case TProperty::SampleCount: return NonZero(static_cast<std::int64_t>(std::min<std::uint64_t>(w.SampleCount, INT64_MAX)));
    }
    return std::nullopt;
}

TAnswer AskMP4(const TMP4Tag& m, TProperty p) {
    switch (p) {
        // Known as soon as mdatAtomSize is not 0; from then on a rate of 0 is an answer too and
        // ends the walk.
        case TProperty::BitRate: return m.mdatAtomSize() != 0 ? TAnswer(m.BitRate()) : std::nullopt;
        case TProperty::SamplesPerSec: return NonZero(m.AudioSampleRate());
        case TProperty::Channels: return NonZero(m.AudioChannelCount());
        case TProperty::BitsPerSample: return NonZero(m.AudioResolution());
        case TProperty::SampleCount: return std::nullopt;
    }
    return std::nullopt;
}

TAnswer AskWMA(const TWMATag& w, TProperty p) {
    switch (p) {
        case TProperty::BitRate: return NonZero(w.BitRate());
        case TProperty::SampleCount: return NonZero(w.NumberOfFrames());
        default: return std::nullopt;
    }
}

// Gives the first answer as a raw 64-bit number. The readers come first in a fixed order, and each
// is asked only while there is no answer yet. The result 0 can mean a stored 0 or that no source
// knew, and callers cannot tell these apart.
std::int64_t Walk(const TSourceAudioAttributes& a, TProperty p) {
    TAnswer answer;
    if (a.WAVPackAttributes) answer = AskWavPack(*a.WAVPackAttributes, p);
    if (!answer && a.MusePackAttributes) answer = AskMusepack(*a.MusePackAttributes, p);
    if (!answer && a.MonkeyAttributes) answer = AskMonkey(*a.MonkeyAttributes, p);
    if (answer) return *answer;
    const TTags* tags = a.Parent;
    if (!tags) return 0;
    // The answer is empty at the start of each pass, because a found one returns at once. Tag
    // types that fall to default therefore cannot pass on an earlier value.
    for (const TTagType type : tags->TagLoadPriority) {
        switch (type) {
            case ttFlac: answer = AskFlac(tags->FlacTag, p); break;
            case ttID3v2: answer = AskID3v2(tags->ID3v2Tag, p); break;
            case ttOpusVorbis: answer = AskOgg(tags->OggVorbisAndOpusTag, p); break;
            case ttWAV: answer = AskWAV(tags->WAVTag, p); break;
            case ttMP4: answer = AskMP4(tags->MP4Tag, p); break;
            case ttWMA: answer = AskWMA(tags->WMATag, p); break;
            default: break;
        }
        if (answer) return *answer;
    }
    return 0;
}

}  // namespace

std::uint16_t TSourceAudioAttributes::Channels() const { return Clamp<std::uint16_t>(Walk(*this, TProperty::Channels)); }

std::uint32_t TSourceAudioAttributes::SamplesPerSec() const {
    return Clamp<std::uint32_t>(Walk(*this, TProperty::SamplesPerSec));
}

std::uint16_t TSourceAudioAttributes::BitsPerSample() const {
    return Clamp<std::uint16_t>(Walk(*this, TProperty::BitsPerSample));
}

std::int64_t TSourceAudioAttributes::SampleCount() const { return std::max<std::int64_t>(0, Walk(*this, TProperty::SampleCount)); }

std::int32_t TSourceAudioAttributes::BitRate() const {
    const std::int64_t rate = Walk(*this, TProperty::BitRate);
    // Limited while still 64 bits wide, as the cast to 32 bits could otherwise turn a large rate
    // negative.
    return rate <= 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(rate, std::numeric_limits<std::int32_t>::max()));
}

// A reader that exists decides alone: if its duration is unusable the result is 0 and no tag is
// asked. Without readers the order is the one written here and not TagLoadPriority, and each
// source is tried only while seconds is still 0.
double TSourceAudioAttributes::PlayTime() const {
    if (WAVPackAttributes) return UsableSeconds(WAVPackAttributes->Duration());
    if (MusePackAttributes) return UsableSeconds(MusePackAttributes->Duration());
    if (MonkeyAttributes) return UsableSeconds(MonkeyAttributes->Duration());
    if (!Parent) return 0;
    const TTags& t = *Parent;
    const TID3v2Tag& id3v2 = t.ID3v2Tag;
    const TSourceFileType host = id3v2.SourceFileType();
    double seconds = 0;
    // UsableSeconds gives an exact 0.0 for anything unusable, so the tests for seconds == 0 below
    // need no tolerance.
    if (t.FlacTag.Valid()) seconds = UsableSeconds(t.FlacTag.Playtime());
    if (seconds == 0) seconds = UsableSeconds(t.OggVorbisAndOpusTag.Info.PlayTime);
    if (seconds == 0) seconds = UsableSeconds(t.WAVTag.PlayTime);
    if (seconds == 0) seconds = UsableSeconds(t.MP4Tag.Playtime());
    // The ID3v2 play time is tied to the host kind, and each kind has its own place in the order:
    // MPEG before WMA, wave and AIFF after it.
    if (seconds == 0 && host == sftMPEG) seconds = UsableSeconds(id3v2.PlayTime());
    // Milliseconds.
    if (seconds == 0 && t.WMATag.Duration() != 0) seconds = UsableSeconds(static_cast<double>(t.WMATag.Duration()) / 1000.0);
    if (seconds == 0 && (host == sftWAVE || host == sftRF64)) seconds = UsableSeconds(id3v2.PlayTime());
    // Whole seconds for AIFF, halves going to the even number: 2.5 gives 2 and 182.6 gives 183.
    if (seconds == 0 && host == sftAIFF) seconds = static_cast<double>(RoundHalfEven(UsableSeconds(id3v2.PlayTime())));
    if (seconds == 0 && host == sftDSF) seconds = UsableSeconds(id3v2.DSFInfo.PlayTime);
    if (seconds == 0 && host == sftDFF) seconds = UsableSeconds(id3v2.DFFInfo.PlayTime);
    return seconds;
}

// Afterwards the properties rest on Parent's codec objects alone. Calling it with no readers does
// nothing.
void TSourceAudioAttributes::FreeReaders() {
    WAVPackAttributes.reset();
    MusePackAttributes.reset();
    MonkeyAttributes.reset();
}
