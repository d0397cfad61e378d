// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/sound_cues.hpp"

#include "gui/guarded.hpp"
#include "gui/info_formats.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"

#ifdef ZEMRAK_QT_MULTIMEDIA
#include <QSoundEffect>
#include <QUrl>
#elif defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>
#endif

namespace zemrak::gui {
namespace {

// Plays the window's cues by name from WAV files. setup_sounds fills `sounds`, keyed by base name,
// and play_sound looks the name up there, so setup must run first; an unknown name is silently
// ignored. The pair is built in one of two ways: with QSoundEffect objects that load ahead, or
// with file paths checked at play time. In both, the recorder is asked only after the readiness or
// file check, so a cue that fails it is logged and not recorded.
SoundRecorder* active_recorder = nullptr;

#ifdef ZEMRAK_QT_MULTIMEDIA
QUrl local_file_url(const std::filesystem::path& path) {
#ifdef _WIN32
    // Windows paths are wide; string() would go through the ANSI code page and could lose
    // characters.
    return QUrl::fromLocalFile(QString::fromStdWString(path.wstring()));
#else
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
#endif
}
#endif

}  // namespace

SoundRecorder::SoundRecorder() {
    if (active_recorder) qFatal("SoundRecorder: only one may be active");
    active_recorder = this;
}

SoundRecorder::~SoundRecorder() { active_recorder = nullptr; }

bool SoundRecorder::take(const QString& name) {
    if (!active_recorder) return false;
    active_recorder->played_ << name;
    return true;
}

#ifdef ZEMRAK_QT_MULTIMEDIA
void BotGUI::setup_sounds() {
    // Qt loads each file in the background; nothing waits for it here. No
    // audio device is no failure: the effects load and play to nowhere.
    try {
        for (const char* name : {text::kSoundSuccess, text::kSoundError, text::kSoundGogo}) {
            auto* effect = new QSoundEffect(this);
            effect->setObjectName(QString::fromUtf8(name));
            effect->setSource(local_file_url(get_resource_path(std::string(name) + ".wav")));
            sounds_[QString::fromUtf8(name)] = effect;
        }
        sound_available_ = true;
    } catch (const std::exception&) {
        sound_available_ = false;
    }
}

void BotGUI::play_sound(const QString& sound_name) {
    guarded(log_emitter_, "play_sound", [&] {
        if (!sound_available_) return;
        auto found = sounds_.find(sound_name);
        if (found == sounds_.end()) return;
        QSoundEffect* effect = found->second;
        if (effect->status() != QSoundEffect::Ready) {
            log({LogEntry{"INFO", check_text::fill(text::kSoundMissing, "name", sound_name.toStdString())}});
            return;
        }
        if (SoundRecorder::take(sound_name)) return;
        effect->play();
    });
}
#else
// Without Qt Multimedia (the Windows package) the system plays the WAV file
// itself (PlaySound, in the background); elsewhere there is no sound.
void BotGUI::setup_sounds() {
    for (const char* name : {text::kSoundSuccess, text::kSoundError, text::kSoundGogo}) {
        sounds_[QString::fromUtf8(name)] = get_resource_path(std::string(name) + ".wav");
    }
#ifdef _WIN32
    sound_available_ = true;
#endif
}

void BotGUI::play_sound(const QString& sound_name) {
    guarded(log_emitter_, "play_sound", [&] {
        if (!sound_available_) return;
        auto found = sounds_.find(sound_name);
        if (found == sounds_.end()) return;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(found->second, ec)) {
            log({LogEntry{"INFO", check_text::fill(text::kSoundMissing, "name", sound_name.toStdString())}});
            return;
        }
        if (SoundRecorder::take(sound_name)) return;
#ifdef _WIN32
        PlaySoundW(found->second.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
#endif
    });
}
#endif

}  // namespace zemrak::gui
