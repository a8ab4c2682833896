// A self-test of the room-correction filter upload: a worker thread that,
// each time it is released, posts one complete three-channel filter set to
// /mq__console in the order the room-correction server uploads one (slot
// set-up, per channel the FIR taps and biquads as "sorelx" blocks each
// followed by its "xfir"/"xiir" check command, the gains and delays, the
// closing "sorel complete"). The controller forwards them to the QDM.
//
// Nothing in the program starts it. The thread is the program's only
// second thread and touches nothing but the console queue, which
// serialises it with the main loop.
#pragma once

// Releases one test run; the first call creates the thread and releases
// two (the semaphore starts at 1 and is posted too). `numChans` is kept but
// a run always sends three channels.
void startSorelTestThread(int numChans);

// Sends `numBytes` bytes as one message (priority 1) on the test's write end
// of /mq__console, opening it (write-only, blocking) on first use. 0 sent,
// 1 the queue is not open, 2 the send failed.
int dtSendBufferToQdm(const char* cmd, unsigned numBytes);

void transferSlotInfoToQDM(int slot, int sampleRate, const char (*speakerMnemonic)[16], unsigned chCount);
// One filter cell: 1000 FIR taps in four blocks and "xfir", then 75 biquad
// values in one block and "xiir".
void transferFilterCellToQDM(int slot, const char* chMnemonic, const float* fir, const float* biquads);
void transferGainDelayToQDM(int slot, const char* chMnemonic, float gain, float delay);
