// Sample rate of the processor's I2S audio interface, read from the audio
// driver's sysfs attribute. When the rate changes the main loop re-routes the
// QDM module's input.
#pragma once

class ALSAI2S {
public:
    // The rate in Hz; 0 for an attribute that holds no number, and 1 when the
    // attribute cannot be opened (the audio driver is not loaded). The first
    // ten failed opens are reported, the later ones are not.
    static int getRate();

    // Posts AppEvent_ALSA_NEW_RATE when the rate differs from `inRate`, the
    // rate the caller keeps. The rate is not stored here: the handler of the
    // event reads it again and keeps it.
    static void serviceRate(int inRate);
};
