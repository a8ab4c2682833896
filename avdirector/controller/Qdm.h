// QdmClass: the one link to the QDM audio module. Everything else in the
// controller talks to the module by building a text and handing it to
// sendCommandToQDM; this class owns the framing on I2C bus 2, the wait on
// the module's busy line with its give-up and reboot request, the reading of
// the status messages that the module announces on notification line A,
// and a few setters that remember what they sent so that they need not
// send it again.
#pragma once

#include "QdmTypes.h"
#include "qelErrors.h"
#include "qelTypes.h"

// The module's model number and build, learned from its version text.
extern int gQdmVersion;
extern int gQdmBuild;

class QdmClass {
public:
    static QdmClass* getInstance();
    virtual ~QdmClass();
    QdmClass(const QdmClass&) = delete;
    QdmClass& operator=(const QdmClass&) = delete;

    // Forgets the channel allocation sent last, so that the next one goes
    // out whatever it is. Returns 0.
    INT16 initialize();

    // Sends txLen bytes (a byte count: blocks with zero bytes inside pass
    // whole) as one command and places the reply, cut to rxMaxLen - 1 bytes
    // and zero-terminated, in rxString. Returns 0 or an ErrorCode_t.
    // With rxLength, it also gives the reply's length as the module's header
    // states it (more than rxString took when the reply was cut), or -1 when
    // there is no reply: the exchange failed, or it was skipped (QDM not up,
    // serial mode) although the result says 0. A caller that takes the reply
    // as a binary record checks the length against the record's size.
    [[nodiscard]] INT16 sendCommandToQDM(
        const char* txString, int txLen, char* rxString, int rxMaxLen, int* rxLength = nullptr);

    // Reads one status message while notification line A is asserted and
    // acts on it; a stream status is copied into `status`. Returns 1 after a
    // failed read (a reboot has been requested), else 0.
    INT16 getNicStatus(streamInfo_t& status);

    // Reads `len` bytes of the module's memory type `type` at `offset`, as
    // the fast start does to see the module answer after its reboot.
    ErrorCode_t readFromQDM(UINT8 type, UINT16 offset, UINT8* msg, UINT16 len)
    {
        return readI2CfromQDM(type, offset, msg, len);
    }

    // The setters send with a 2-byte reply buffer and ignore the reply.
    [[nodiscard]] INT16 setDaeibConfig(DaeibConfig_t config);
    [[nodiscard]] INT16 setIbConfig(IbConfig_t config);
    // Sends "rmute on" and "sic" unless the three codes are those sent last.
    [[nodiscard]] INT16 setInputConfig(UINT8 daeInput, UINT8 sampleRate, UINT8 masterFrameRatio);
    [[nodiscard]] INT16 setInput(UINT8 input);
    // Sends "mch" unless the code is the one sent last or manual mch is on.
    [[nodiscard]] INT16 setHdmiMchPcmConfig(UINT8 chAlloc);
    // Moves the remembered rate to a value that differs from it, so that the
    // next setInputConfig sends.
    INT16 invalidateLastRate();
    // The module offers none of these over the link: they return 0 and do
    // nothing.
    INT16 setDspMuteState(UINT8 state);
    INT16 getCpuLoad(DaeCpuLoadStatus_t& status);
    INT16 getVersionInfo(DaeVersionInfo_t& info);

    // Every wait of the link (the busy-line back-off, the serial mode's
    // pauses) goes through this function, TIMER_Wait_ms unless replaced.
    // Tests put one here that moves a simulated clock instead of sleeping;
    // the program never calls this. Null restores TIMER_Wait_ms.
    using Wait_t = void (*)(UINT32 ms);
    static void setWaitFunction(Wait_t wait);

protected:
    QdmClass() = default;

private:
    ErrorCode_t writeI2CtoQDM(UINT8 type, UINT16 offset, const UINT8* msg, UINT16 len);
    ErrorCode_t readI2CfromQDM(UINT8 type, UINT16 offset, UINT8* msg, UINT16 len);
    void writeUARTtoQDM(UINT8 type, UINT16 offset, const UINT8* msg, UINT16 len);
    void bangUARTByte(UINT8 chr);
    ErrorCode_t waitWhileBusy(char* rxString);
    // Sends a text with a 2-byte reply buffer, as every setter does.
    [[nodiscard]] INT16 sendText(const char* text);

    static QdmClass* _qdmInstance;
    // The codes sent last. 0xFF is none of the module's codes, so the first
    // call of each setter always sends.
    UINT8 _lastInput = 0xFF;
    UINT8 _lastRate = 0xFF;
    UINT8 _lastMfr = 0xFF;
    UINT8 _lastChAlloc = 0xFF;
};
