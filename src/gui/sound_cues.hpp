// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace zemrak::gui {

// While one exists, play_sound hands every sound it would play to it instead
// of the speaker, so that tests see which cues a run gave. Window thread
// only; one at a time.
class SoundRecorder {
public:
    SoundRecorder();
    ~SoundRecorder();
    SoundRecorder(const SoundRecorder&) = delete;
    SoundRecorder& operator=(const SoundRecorder&) = delete;

    const QStringList& played() const { return played_; }
    void clear() { played_.clear(); }

    // Used by play_sound: true when a recorder took the sound.
    static bool take(const QString& name);

private:
    QStringList played_;
};

}  // namespace zemrak::gui
