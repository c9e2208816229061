// Audio properties of the file last loaded into a container.
#pragma once

#include "taglib/core/AudioReaders.h"

#include <cstdint>
#include <memory>

class TTags;

// Holds no values of its own: each property asks the header readers a load
// made, then the codec objects of its container, and gives the first usable
// answer (0 when none has one).
class TSourceAudioAttributes {
public:
    explicit TSourceAudioAttributes(TTags* parent) : Parent(parent) {}

    std::uint16_t Channels() const;
    std::uint32_t SamplesPerSec() const;
    std::uint16_t BitsPerSample() const;
    // Seconds; 0 when no source knows it.
    double PlayTime() const;
    std::int64_t SampleCount() const;
    // Kilobits per second.
    std::int32_t BitRate() const;

    // Frees the header readers (the container's Clear).
    void FreeReaders();

    // Made by a load only for a stream the reader recognised.
    std::unique_ptr<TWAVPackfile> WAVPackAttributes;
    std::unique_ptr<TMPEGplus> MusePackAttributes;
    std::unique_ptr<TMonkey> MonkeyAttributes;
    TTags* Parent;
};
