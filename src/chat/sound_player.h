#pragma once

#include <QString>

namespace qz::chat {

// Plays a short sound file without waiting for it. A file that is missing or
// cannot be played is silent.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString &path) = 0;
};

// Plays through the desktop's command-line player (paplay for PulseAudio and
// PipeWire, else aplay for ALSA), started detached. With neither installed,
// or with no such file, nothing plays.
class ProcessSoundPlayer final : public SoundPlayer
{
public:
    void play(const QString &path) override;
};

} // namespace qz::chat
