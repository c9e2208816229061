// Audio properties of the file last loaded into a container.
#pragma once

class TTags;

// Holds no values of its own; it asks the codec objects of its container.
class TSourceAudioAttributes {
public:
    explicit TSourceAudioAttributes(TTags* parent) : Parent(parent) {}
    // Duration in seconds. No codec measures the audio stream yet, so 0.
    double PlayTime() const { return 0.0; }
    TTags* Parent;
};
