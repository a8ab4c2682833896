/*
 * Uploads a fixed filter set over the console queue from a worker thread that waits on a semaphore
 * between runs. Text commands and binary coefficient blocks take the same path: sendFrom traces
 * the call site, then dtSendBufferToQdm opens the queue if needed and sends one message. The
 * transfer functions build the messages, and the thread function sets their order. Send results
 * are dropped along the way, so a run carries on to its end after a failed send.
 */
#include "sorelTestCode.h"

#include "qelTrace.h"
#include "sorelTest.h"
#include "unit_queues.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <semaphore.h>

namespace {

constexpr char kConsoleQueue[] = UNIT_QUEUE_CONSOLE_NAME;
constexpr unsigned kConsolePriority = UNIT_QUEUE_CONSOLE_PRIORITY;

// One "sorelx" block: "sorelx", 0, pad, the value count and the index of
// the first value (16 bits each, little-endian), then the values. The send
// buffer holds 253 32-bit words.
constexpr int kBlockHeader = 12;
constexpr int kBlockWords = 253;
// The header and a full block fill this exactly: 12 + 250 * 4 = 1012 bytes. Raising
// kValuesPerBlock needs a higher kBlockWords, and the queue must accept messages of this length.
constexpr int kBlockBytes = kBlockWords * 4;
constexpr int kValuesPerBlock = 250;
constexpr int kCheckTextSize = 40;

// -1 is also what mq_open returns on failure, so after a failed open the next send tries again.
mqd_t sConsoleQueueId = static_cast<mqd_t>(-1);
sem_t sSorelSem;
int sNumChans = 0;

// 750 (0x02EE) is stored as EE 02; bits above the low 16 are lost.
void putLe16(unsigned char* at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The check byte of the check commands: the XOR of every byte of the values.
unsigned checkByte(const float* values, int count)
{
    // Runs over the floats as they lie in memory, the same bytes sendBlock copies. A single 1.0F
    // (bytes 3F, 80 and two zeros) gives 0xBF.
    unsigned char check = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count) * sizeof(float); ++i) {
        check ^= bytes[i];
    }
    return check;
}

// The trace that names the call site of every send, then the send.
int sendFrom(const char* function, int site, const char* cmd, unsigned numBytes)
{
    qelTrace(qelTrace_HOST, "\033[35mFrom %s.%d: dtSendBufferToQdm('%s', %d bytes)\033[0m\n\r", function, site, cmd,
        static_cast<int>(numBytes));
    return dtSendBufferToQdm(cmd, numBytes);
}

int sendText(const char* function, int site, const char* text)
{
    // The length leaves out the terminator, so the receiver gets the characters alone.
    return sendFrom(function, site, text, static_cast<unsigned>(std::strlen(text)));
}

void sendBlock(unsigned char* block, const float* values, int count, int offset, int site)
{
    std::memcpy(block, "sorelx", 6);
    // This zero also ends the string for the traces that print the command with %s: they show
    // "sorelx" and stop before the binary part.
    block[6] = 0;
    block[7] = 0;
    putLe16(block + 8, static_cast<unsigned>(count));
    putLe16(block + 10, static_cast<unsigned>(offset));
    std::memcpy(block + kBlockHeader, values + offset, static_cast<std::size_t>(count) * sizeof(float));
    // 250 values make 1012 bytes, 75 make 312. Only this much of the block is sent, whatever an
    // earlier use left behind it.
    const unsigned length = static_cast<unsigned>(kBlockHeader) + static_cast<unsigned>(count) * sizeof(float);
    (void)sendFrom("transferFilterCellToQDM", site, reinterpret_cast<const char*>(block), length);
}

void* SorelTestThread(void* /*unused*/)
{
    static const char kSpeakers[3][16] = {"lf", "rf", "sub"};
    for (;;) {
        // A signal can interrupt the wait without a post; waiting again keeps that from starting a
        // run.
        while (sem_wait(&sSorelSem) != 0 && errno == EINTR) {
        }
        qelTrace(qelTrace_CONSOLE, "\033[36mBegin Sorel Test with 3 channels.\033[0m\n");
        // A run's results are not looked at: each send traces its own failure.
        (void)sendText("SorelTestThread", 1, "#Begin Sorel Test with 3 channels.");
        // The slot is set up before the cells that refer to it, and 48000 is the rate the test
        // coefficients are computed for.
        transferSlotInfoToQDM(0, 48000, kSpeakers, 3);
        transferFilterCellToQDM(0, "lf", testSorelLfFir.data(), testSorelLfIir.data());
        transferFilterCellToQDM(0, "rf", testSorelRfFir.data(), testSorelRfIir.data());
        transferFilterCellToQDM(0, "sub", testSorelSubFir.data(), testSorelSubIir.data());
        transferGainDelayToQDM(0, "lf", -2.56024F, 3.916667F);
        transferGainDelayToQDM(0, "rf", 0.0F, 3.1875F);
        transferGainDelayToQDM(0, "sub", -2.56024F, 3.916667F);
        // The command without the sentence's final point.
        (void)sendFrom("SorelTestThread", 2, "sorel complete 0.", 16);
        (void)sendText("SorelTestThread", 3, "#END Sorel Test with 3 channels.");
    }
    return nullptr;
}

} // namespace

int dtSendBufferToQdm(const char* cmd, unsigned numBytes)
{
    if (sConsoleQueueId == static_cast<mqd_t>(-1)) {
        // There is no O_CREAT, so the queue must already exist. Once open, the descriptor is kept
        // for later sends.
        sConsoleQueueId = mq_open(kConsoleQueue, O_WRONLY);
    }
    if (sConsoleQueueId == static_cast<mqd_t>(-1)) {
        qelTrace(qelTrace_ERROR, "dtSendBufferToQdm: UI queue not open. Failed sending %s to QDM.\n\r", cmd);
        return 1;
    }
    qelTrace(qelTrace_HOST, "dtSendBufferToQdm: Send %d bytes to queue %d\n", static_cast<int>(numBytes),
        static_cast<int>(sConsoleQueueId));
    if (mq_send(sConsoleQueueId, cmd, numBytes, kConsolePriority) != 0) {
        // Saved at once, because the calls that follow may change errno.
        const int err = errno;
        qelTrace(qelTrace_ERROR, "mq_send failed sending %d bytes (%s) to QDM.  Errno %d (%s).\n\r",
            static_cast<int>(numBytes), cmd, err, std::strerror(err));
        return 2;
    }
    return 0;
}

void transferSlotInfoToQDM(int slot, int sampleRate, const char (*speakerMnemonic)[16], unsigned chCount)
{
    qelTrace(qelTrace_SYSTEM, "\033[32mIn transferSlotInfoToQDM().\n\r");
    qelTrace(qelTrace_SYSTEM, "Slot Info:\n\r");
    qelTrace(qelTrace_SYSTEM, "  slot: %d.  Srate: %d.\n\r", slot, sampleRate);
    qelTrace(qelTrace_SYSTEM, "  Speakers (%d):\n\r", static_cast<int>(chCount));
    char command[132];
    int length = std::snprintf(command, sizeof command, "sorel slotInit %d %d", slot, sampleRate);
    for (unsigned i = 0; i < chCount; ++i) {
        qelTrace(qelTrace_SYSTEM, " %.16s", speakerMnemonic[i]);
        // snprintf returns the length it wanted, which can pass the buffer's end. Without this
        // test the remaining size would wrap round to a huge value. A list that is too long is
        // cut, and the cut command is still sent.
        if (length >= 0 && static_cast<std::size_t>(length) < sizeof command) {
            length += std::snprintf(command + length, sizeof command - static_cast<std::size_t>(length), " %.16s",
                speakerMnemonic[i]);
        }
    }
    qelTrace(qelTrace_SYSTEM, "\033[0m\n\r");
    (void)sendText("transferSlotInfoToQDM", 1, command);
}

void transferFilterCellToQDM(int slot, const char* chMnemonic, const float* fir, const float* biquads)
{
    qelTrace(qelTrace_SYSTEM, "\033[32mtransferFilterCellToQDM(%d, %s, (%d FIR taps), (%d IIR biquads).\033[0m\n\r",
        slot, chMnemonic, SOREL_TEST_FIR_TAPS, SOREL_TEST_BIQUADS);
    unsigned char block[kBlockBytes] = {};
    // Offsets 0, 250, 500 and 750. Each block takes a full 250 values, so the tap count must stay
    // a multiple of that or the last copy reads past the array.
    for (int offset = 0; offset < SOREL_TEST_FIR_TAPS; offset += kValuesPerBlock) {
        qelTrace(qelTrace_SYSTEM, "sorelx with count %d and offset %d.\n\r", kValuesPerBlock, offset);
        sendBlock(block, fir, kValuesPerBlock, offset, 1);
    }
    char check[kCheckTextSize];
    // Covers the whole set of taps, not the last block, and so follows all four.
    std::snprintf(check, sizeof check, "xfir %d %s %d 0x%x ", slot, chMnemonic, SOREL_TEST_FIR_TAPS,
        checkByte(fir, SOREL_TEST_FIR_TAPS));
    (void)sendText("transferFilterCellToQDM", 2, check);

    std::memset(block, 0, 32);
    qelTrace(qelTrace_SYSTEM, "sorelx for biquads with count %d and offset 0x%x.\n\r", SOREL_TEST_IIR_VALUES, 0);
    // The 75 values fit in one block, so no loop is needed; a set above 250 would overrun the
    // buffer.
    sendBlock(block, biquads, SOREL_TEST_IIR_VALUES, 0, 3);
    std::snprintf(check, sizeof check, "xiir %d %s %d 0x%x ", slot, chMnemonic, SOREL_TEST_IIR_VALUES,
        checkByte(biquads, SOREL_TEST_IIR_VALUES));
    (void)sendText("transferFilterCellToQDM", 4, check);
}

void transferGainDelayToQDM(int slot, const char* chMnemonic, float gain, float delay)
{
    qelTrace(qelTrace_SYSTEM, "\033[32mtransferGainDelayToQDM(%d, %s, %f, %f)\033[0m\n\r", slot, chMnemonic,
        static_cast<double>(gain), static_cast<double>(delay));
    char command[64];
    // The number comes before the channel here, unlike in the check commands: "sorel cvol 0
    // 0.000000 rf".
    std::snprintf(command, sizeof command, "sorel cvol %d %f %s", slot, static_cast<double>(gain), chMnemonic);
    (void)sendText("transferGainDelayToQDM", 1, command);
    std::snprintf(command, sizeof command, "sorel cdel %d %f %s", slot, static_cast<double>(delay), chMnemonic);
    (void)sendText("transferGainDelayToQDM", 2, command);
}

void startSorelTestThread(int numChans)
{
    // 0 means no thread yet, and a failed creation puts it back so that the next call tries again.
    // Nothing guards the test, so calls must not overlap.
    static pthread_t thread = 0;
    sNumChans = numChans;
    if (thread == 0) {
        // Must come before pthread_create, as the new thread waits on the semaphore straight away.
        sem_init(&sSorelSem, 0, 1);
        pthread_attr_t attributes;
        const int attrResult = pthread_attr_init(&attributes);
        if (attrResult != 0) {
            qelTrace(qelTrace_ERROR, "startSorelTestThread: pthread_attr_init() failed with %d\n", attrResult);
        }
        const int created = pthread_create(&thread, attrResult == 0 ? &attributes : nullptr, SorelTestThread, nullptr);
        if (created != 0) {
            qelTrace(qelTrace_ERROR, "startSorelTestThread: pthread_create() for SorelTestThread failed with %d\n",
                created);
            thread = 0;
        }
        qelTrace(qelTrace_SYSTEM, "SorelTestThread created.\n");
        if (attrResult == 0) {
            pthread_attr_destroy(&attributes);
        }
    }
    // Posts add up: a call made during a run leads to another run after it.
    sem_post(&sSorelSem);
    qelTrace(qelTrace_CONSOLE, "Posted SorelSem\n");
}
