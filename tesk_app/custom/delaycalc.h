/* delaycalc: the audio DSP module's processing delays and sample-rate texts,
 * and the one-line signal-path text composed from them. */
#ifndef TESK_APP_DELAYCALC_H
#define TESK_APP_DELAYCALC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The longest signal-path text is 82 characters; with its NUL it needs
 * this many bytes. */
#define QDM_SIGNAL_PATH_SIZE 83
/* Sample-rate texts keep at most this many characters. */
#define QDM_SRATE_TEXT_LENGTH 24

/* The decoder, encoder and room-correction delays plus the module's own
 * 55 ms, in milliseconds. */
int64_t getQdmDelayMs(void);
void setQdmSurroundDelays(int dolbyDelayMs, int dtsDelayMs, int auroDelayMs);
void setQdmSorelDelays(int delayMs);
/* Both note whether the decoder's and the encoder's texts now differ. */
void setQdmDecSRate(const char* text);
void setQdmEncSRate(const char* text);
void setQdmZaphActive(bool active);
bool getQdmZaphActive(void);
/* Writes the text into buffer, which holds QDM_SIGNAL_PATH_SIZE bytes. */
void setSignalPath(char* buffer);

#ifdef __cplusplus
}
#endif

#endif
