// The alarm sounds behind one small interface: the program plays them with
// Qt Multimedia, tests put a fake in its place.
#pragma once

class QObject;

class AlarmSound {
public:
    virtual ~AlarmSound() = default;
    // The emergency sound, repeated until stopSiren. Asked again while it
    // plays: nothing. One that cannot play (no device yet) is a failure
    // that takeFailure tells right after, so the caller asks again later.
    virtual void startSiren() = 0;
    virtual void stopSiren() = 0;
    // The short chime of a process alarm, once.
    virtual void chime() = 0;
    // True when a sound asked for since the last call could not be played
    // (no sound device, a sound that would not load).
    virtual bool takeFailure() = 0;
};

// Qt Multimedia's QSoundEffect on the WAVs of the resources. The object is
// a child of parent (the application object), so that the sound effects
// end while Qt still runs.
AlarmSound* MakeQtAlarmSound(QObject* parent);
