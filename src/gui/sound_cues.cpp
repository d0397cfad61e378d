#include "gui/sound_cues.hpp"

#include "gui/info_formats.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"

#include <QSoundEffect>
#include <QUrl>

namespace zemrak::gui {
namespace {

SoundRecorder* active_recorder = nullptr;

QUrl local_file_url(const std::filesystem::path& path) {
#ifdef _WIN32
    return QUrl::fromLocalFile(QString::fromStdWString(path.wstring()));
#else
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
#endif
}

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

void BotGUI::setup_sounds() {
    // Qt loads each file in the background; nothing waits for it here. No
    // audio device is no failure: the effects load and play to nowhere.
    try {
        for (const char* name : {text::kSoundSuccess, text::kSoundError, text::kSoundGogo}) {
            auto* effect = new QSoundEffect(this);
            effect->setObjectName(QString::fromUtf8(name));
            effect->setSource(local_file_url(get_resource_path(std::string(name) + ".wav")));
            sounds[QString::fromUtf8(name)] = effect;
        }
        is_sound_available = true;
    } catch (const std::exception&) {
        is_sound_available = false;
    }
}

void BotGUI::play_sound(const QString& sound_name) {
    guarded("play_sound", [&] {
        if (!is_sound_available) return;
        auto found = sounds.find(sound_name);
        if (found == sounds.end()) return;
        QSoundEffect* effect = found->second;
        if (effect->status() != QSoundEffect::Ready) {
            log({LogEntry{"INFO", check_text::fill(text::kSoundMissing, "name", sound_name.toStdString())}});
            return;
        }
        if (SoundRecorder::take(sound_name)) return;
        effect->play();
    });
}

}  // namespace zemrak::gui
