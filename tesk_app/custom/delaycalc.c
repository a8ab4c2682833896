/*
 * Holds the stage delays, sample-rate texts and a flag in file-level variables that the setters
 * overwrite. The total delay and the signal-path text are computed from them at each request, so
 * they reflect the latest calls.
 */
#include "delaycalc.h"

#include <stdio.h>
#include <string.h>

/* The DSP module's own processing delay, whatever runs in it. */
#define QDM_BASE_DELAY_MS 55

static int QDM_dolbyDelayMs;
static int QDM_dtsDelayMs;
static int QDM_auroDelayMs;
static int QDM_sorelDelayMs;
static char QDM_DecSRate[QDM_SRATE_TEXT_LENGTH + 1] = "none";
static char QDM_EncSRate[QDM_SRATE_TEXT_LENGTH + 1] = "none";
static bool QDM_SRC;
static bool QDM_ZaphActive;

int64_t getQdmDelayMs(void)
{
    /* The cast widens the whole sum to 64 bits before adding; delays of 10, 0, 5 and 20 give 90. */
    return (int64_t)QDM_dolbyDelayMs + QDM_dtsDelayMs + QDM_sorelDelayMs + QDM_auroDelayMs
        + QDM_BASE_DELAY_MS;
}

void setQdmSurroundDelays(int dolbyDelayMs, int dtsDelayMs, int auroDelayMs)
{
    QDM_dolbyDelayMs = dolbyDelayMs;
    QDM_dtsDelayMs = dtsDelayMs;
    QDM_auroDelayMs = auroDelayMs;
}

void setQdmSorelDelays(int delayMs)
{
    QDM_sorelDelayMs = delayMs;
}

static void set_srate(char* target, const char* text)
{
    snprintf(target, QDM_SRATE_TEXT_LENGTH + 1, "%s", text);
    /* Runs after the store, so either setter refreshes the result. Both texts start as "none":
       setting only the decoder's to "48000" turns this on until the encoder's matches. */
    QDM_SRC = strncmp(QDM_DecSRate, QDM_EncSRate, QDM_SRATE_TEXT_LENGTH) != 0;
}

void setQdmDecSRate(const char* text)
{
    set_srate(QDM_DecSRate, text);
}

void setQdmEncSRate(const char* text)
{
    set_srate(QDM_EncSRate, text);
}

void setQdmZaphActive(bool active)
{
    QDM_ZaphActive = active;
}

bool getQdmZaphActive(void)
{
    return QDM_ZaphActive;
}

void setSignalPath(char* buffer)
{
    /* Every piece ends with a space, the last one included. The DTS decoder
     * is not named. */
    snprintf(buffer, QDM_SIGNAL_PATH_SIZE, "Zaph Timed Endpoint Sound Kit %s%s%s%sAnalog Output ",
        QDM_auroDelayMs != 0 ? "AuroMatic " : "", QDM_SRC ? "SRC " : "",
        QDM_dolbyDelayMs != 0 ? "Dolby Surround " : "", QDM_sorelDelayMs != 0 ? "Sorel RC " : "");
}
