// The alarm sounds on Qt Multimedia.
#include "watch/AlarmSound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QObject>
#include <QSoundEffect>
#include <QUrl>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initSoundResources() { Q_INIT_RESOURCE(sounds); }

namespace {

const char* const SirenFile = "qrc:/sounds/alarm_siren.wav";
const char* const ChimeFile = "qrc:/sounds/alarm_chime.wav";

class QtAlarmSound : public QObject, public AlarmSound {
public:
    explicit QtAlarmSound(QObject* parent) : QObject(parent)
    {
        // The resource object sits in a static library; this call keeps
        // the linker from dropping it.
        initSoundResources();
        siren_.setSource(QUrl(QString::fromLatin1(SirenFile)));
        siren_.setLoopCount(QSoundEffect::Infinite);
        chime_.setSource(QUrl(QString::fromLatin1(ChimeFile)));
        // Loading goes on in the background; a sound that turns out bad
        // after it was asked for counts as a failure then.
        for (QSoundEffect* e : {&siren_, &chime_})
            QObject::connect(e, &QSoundEffect::statusChanged, this, [this, e] {
                if (e->status() == QSoundEffect::Error && asked_) failed_ = true;
            });
    }

    void startSiren() override
    {
        if (siren_.isPlaying() || !ready(siren_)) return;
        siren_.play();
    }
    void stopSiren() override { siren_.stop(); }
    void chime() override
    {
        if (ready(chime_)) chime_.play();
    }
    bool takeFailure() override
    {
        const bool f = failed_;
        failed_ = false;
        return f;
    }

private:
    // With no device QSoundEffect still says it plays (into nothing), so
    // the device is asked first. A device plugged in later is taken then.
    bool ready(QSoundEffect& e)
    {
        asked_ = true;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull() || e.status() == QSoundEffect::Error) {
            failed_ = true;
            return false;
        }
        if (e.audioDevice() != device) e.setAudioDevice(device);
        return true;
    }

    QSoundEffect siren_;
    QSoundEffect chime_;
    bool asked_ = false;
    bool failed_ = false;
};

}  // namespace

AlarmSound* MakeQtAlarmSound(QObject* parent) { return new QtAlarmSound(parent); }
