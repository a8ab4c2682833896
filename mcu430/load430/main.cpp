// load430: replaces the power microcontroller's application firmware from a
// TI-TXT file. It reads the running firmware's version, switches the
// microcontroller into its boot loader, erases and writes the application
// area frame by frame, writes the CRC record that describes the new
// program, flushes the file systems and commands a reset.
//
// The whole file is checked before the first transfer, so a file that the
// update would stop on half-way never leaves the application area partly
// erased.
#include "bsl_protocol.h"
#include "load430_bsl.h"
#include "load430_i2c.h"
#include "load430_image.h"
#include "load430_txt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kDefaultFirmwareFile[] = "Wb6PowerMCU_update.txt";
const char kDashes[] = "---------------------------------------------------------------";
// The second byte of the version request belongs to the firmware.
constexpr std::uint8_t kVersionRequestArg = 0x02;
// Segments longer than this get a word about their erase size.
constexpr std::uint32_t kLongSegment = 8192;

// Owns the parsed list from update() until finish() frees it. tTXTFile only points into that list
// as the passes walk it and must not be used once the list is gone.
tMSPMemorySegment* tFirstTXTFile = nullptr; // the parsed file
tMSPMemorySegment* tTXTFile = nullptr; // the segment being worked on

void printBanner()
{
    std::printf("\n%s", kDashes);
    std::printf("\n   load430                       QEL MSP430 I2C Linux BootLoader 03.00");
    std::printf("\n   Built %s, %s", __DATE__, __TIME__);
    std::printf("\n   Addressing I2C address 0x%x", msp430slaveAddress);
    std::printf("\n%s\n", kDashes);
}

void printProgramUsage()
{
    std::printf("\n------QEL MSP430 Linux I2C Boot Loader Usage------");
    std::printf("\n./lodr430 <firmware>");
    std::printf("\nProgram will sync and then reboot the system.\n");
}

// Every way out after the bus is open: the list freed, the bus closed.
int finish(int status)
{
    // The list is still null when update() failed at parsing.
    load430_cleanUpPointer(tFirstTXTFile);
    // Both pointers are cleared because a pass that stopped on an error leaves tTXTFile pointing
    // into the list just freed.
    tFirstTXTFile = tTXTFile = nullptr;
    load430_closeBus();
    return status;
}

// Stores the one-byte answer in version only when the transfer succeeds; on failure the caller's
// value stays as it was and the exit status tells the reason.
int readVersion(int& version)
{
    std::printf("Reading version:\n");
    const std::uint8_t request[2] = {PMCU_ADDR_REVISION, kVersionRequestArg};
    std::uint8_t answer = 0;
    if (!load430_I2CWriteRead(request, sizeof request, &answer, 1)) {
        std::printf("FATAL ERROR: Write of get version failed.\n");
        return LOAD430_EXIT_TRANSFER;
    }
    version = answer;
    return LOAD430_EXIT_DONE;
}

// A successful write shows only that the bus took the two bytes. The ACK poll is what shows that
// the boot loader now answers, so the two failures have separate exit statuses.
int enterBootLoader()
{
    if (load430_invokeBSL(qelInvokeString.data(), qelInvokeString.size()) != LOAD430_OK) {
        std::printf("Write of qelInvokeString failed.\n");
        return LOAD430_EXIT_TRANSFER;
    }
    if (!load430_waitForAck(ACK_TIMEOUT_INVOKE)) {
        std::printf("Write of qelInvokeString received no ACK.  Exit.\n");
        return LOAD430_EXIT_NO_ACK;
    }
    return LOAD430_EXIT_DONE;
}

// Prints only; the erase itself is laid out by load430_eraseSectorCount(). Lengths up to 8192 pass
// silently, longer ones get the INFO line while 256 more bytes still fit UPDATE_SIZE_LIMIT, and
// the rest get the notice.
void noteLongSegment(std::uint32_t length)
{
    if (length <= kLongSegment) {
        return;
    }
    if (length + 256 <= UPDATE_SIZE_LIMIT) {
        std::printf("INFO: Adding 256 to erase size to account for odd transfer address.\n");
    } else {
        std::printf("\33[33mNOTICE:  Block size is dangerously close to the maximum transfer size of %d "
                    "bytes.\33[0m\n",
            static_cast<int>(UPDATE_SIZE_LIMIT));
    }
}

// Erases the sectors of all accepted segments before writePass() programs anything, because
// programming flash can only clear bits. The first failure ends the pass at once, with the sectors
// before it already erased.
int erasePass()
{
    for (tTXTFile = tFirstTXTFile; tTXTFile != nullptr; tTXTFile = tTXTFile->pNextSegment) {
        const tMSPMemorySegment& s = *tTXTFile;
        // A segment that load430_passTakes() turns down is skipped and does not count as an error,
        // so the pass can still succeed.
        if (!load430_passTakes(s, "erase")) {
            continue;
        }
        if (verbosePrint) {
            std::printf("INFO: Erasing segment at 0x%x, size %d.\n", s.ui32MemoryStartAddr,
                static_cast<int>(s.ui32MemoryLength));
        }
        noteLongSegment(s.ui32MemoryLength);
        // The count covers more than the data: a segment of 300 bytes gives two sectors, because
        // the erase reaches 256 bytes past its end.
        for (std::uint32_t i = 0; i < load430_eraseSectorCount(s); ++i) {
            const std::uint32_t sector = load430_eraseSector(s, i);
            if (verbosePrint) {
                std::printf("INFO: Erasing sector at 0x%x...", sector);
            }
            // Zero means success. The code is only printed; the caller gets LOAD430_EXIT_ERASE
            // whatever the code was.
            if (const int code = load430_sendErase(sector)) {
                std::printf("FAIL!\nERROR: Erasing address 0x%x (Code 0x%x).\n", sector, code);
                return LOAD430_EXIT_ERASE;
            }
            if (verbosePrint) {
                std::printf("done.\n");
            }
        }
    }
    std::printf("Erased all memory locations successfully.\n");
    return LOAD430_EXIT_DONE;
}

// Sends the accepted segments in file order, frame by frame. Unlike erasePass(), it returns the
// code of the failed transfer itself, which travels through update() and finish() to become
// main()'s return value.
int writePass()
{
    for (tTXTFile = tFirstTXTFile; tTXTFile != nullptr; tTXTFile = tTXTFile->pNextSegment) {
        const tMSPMemorySegment& s = *tTXTFile;
        if (!load430_passTakes(s, "write")) {
            continue;
        }
        std::printf("Sending write @0x%x with %d bytes of data:\n", s.ui32MemoryStartAddr,
            static_cast<int>(s.ui32MemoryLength));
        // A segment of 1100 bytes at 0x14400 takes three frames: 512 bytes at 0x14400, 512 at
        // 0x14600 and the remaining 76 at 0x14800.
        for (std::uint32_t i = 0; i < load430_writeFrameCount(s); ++i) {
            const tWriteFrame frame = load430_writeFrame(s, i);
            if (verbosePrint) {
                std::printf("Send %d bytes at at 0x%x.\n", static_cast<int>(frame.size), frame.addr);
            }
            // frame.data points into the segment's own buffer, so the list has to stay allocated
            // until the pass is over.
            if (const int code = load430_sendData(frame.data, frame.addr, frame.size)) {
                std::printf("FAIL!\nERROR: Writing address 0x%x (Code 0x%x).\n", frame.addr, code);
                return code;
            }
        }
    }
    std::printf("\nTransmitted all memory locations successfully.\n");
    return LOAD430_EXIT_DONE;
}

// The record the boot loader keeps about the program: its low and high
// address and its CRC, each 32 bits, low byte first.
int sendCrcRecord(const tProgramImage& image)
{
    std::uint8_t record[BSL_CRC_RECORD_SIZE] = {};
    // high is the first address after the program, and the CRC is widened to 32 bits, so its upper
    // two bytes go out as zero.
    const std::uint32_t fields[3] = {image.low, image.high, image.crc};
    for (unsigned f = 0; f < 3; ++f) {
        for (unsigned b = 0; b < 4; ++b) {
            // Shifting by 0, 8, 16 and 24 puts the low byte first: 0x14400 becomes 00 44 01 00.
            record[f * 4 + b] = static_cast<std::uint8_t>(fields[f] >> (8 * b));
        }
    }
    // The record goes to the address where the program itself begins, so it must follow
    // writePass(). The simulated boot loader takes the same 12 bytes for program data when they
    // come right after an erase.
    if (const int code = load430_sendData(record, BSL_APP_START, sizeof record)) {
        std::printf("FAIL!\nERROR: Sending CRC (Code 0x%x).\n", code);
        return LOAD430_EXIT_CRC_RECORD;
    }
    return LOAD430_EXIT_DONE;
}

// Last step of the update, reached only once the CRC record has been accepted.
int syncAndReset()
{
    std::printf("\nNew program downloaded successfuly.\n");
    std::printf("System will shutdown and reboot in 5 seconds.\n");
    // Pushes the messages out of the stdio buffer while the system is still up; redirected output
    // would otherwise still be waiting there at the reset.
    std::fflush(stdout);
    // The reset may take the whole system down with it: the file systems
    // are flushed first.
    if (std::system("sync") != 0) {
        // A failed sync does not stop the update: the program and its record are already written,
        // and only the reset remains.
        std::printf("\33[33mWARNING: sync did not complete.\33[0m\n");
    }
    const std::uint8_t reset[8]
        = {BSL_FRAME_HEADER, 0x06, 0x00, PMCU_BOOTLOADER_CMD_REBOOT, 0x00, 0x00, 0x00, 0x00};
    // No ACK poll follows, so success means that the frame was sent, not that the microcontroller
    // has restarted.
    if (!load430_I2CWrite(reset, sizeof reset)) {
        std::printf("Write of reset failed.\n");
        return LOAD430_EXIT_TRANSFER;
    }
    std::printf("\nNew program downloaded and reset commanded.\n");
    return LOAD430_EXIT_DONE;
}

// Runs the update in a fixed order and returns the first status that is not LOAD430_EXIT_DONE. It
// expects an open bus and leaves closing it, and freeing the list, to finish() on every path.
int update(const char* firmwareFile)
{
    std::printf("Opening TI-TXT firmware file %s... ", firmwareFile);
    std::string why;
    tFirstTXTFile = load430_parseTextFile(firmwareFile, &why);
    if (tFirstTXTFile == nullptr) {
        std::printf("FAIL!\n ERROR: Could not open provided TXT file.\n");
        std::printf(" ERROR: %s: %s.\n", firmwareFile, why.c_str());
        return LOAD430_EXIT_FILE;
    }
    std::printf(" done!\n");

    // Filled by the check before any transfer and used again at the end for the size message and
    // the CRC record.
    tProgramImage image;
    int status = load430_checkImage(tFirstTXTFile, image);
    int version = 0;
    if (status == LOAD430_EXIT_DONE) {
        status = readVersion(version);
    }
    if (status != LOAD430_EXIT_DONE) {
        return status;
    }
    // Tested while the application is still running, so a unit that is too old is left as it was
    // found.
    if (version < LOAD430_MIN_VERSION) {
        std::printf("\33[33mWARNING:\nFound MSP430 code version %d.\n", version);
        std::printf("Version must be %d or greater to use this version of load430.\n", LOAD430_MIN_VERSION);
        std::printf("Units with older versions must be updated by JTAG.\33[0m\n");
        return LOAD430_EXIT_VERSION;
    }
    std::printf("  The current version is %d.  Beginning update.\n", version);

    // From here on the boot loader has taken over from the application. Each step runs only if the
    // one before it succeeded, and a failure returns without sending the record or the reset.
    status = enterBootLoader();
    if (status == LOAD430_EXIT_DONE) {
        status = erasePass();
    }
    if (status == LOAD430_EXIT_DONE) {
        status = writePass();
    }
    if (status != LOAD430_EXIT_DONE) {
        return status;
    }
    // The size is high minus low in whole erased sectors: a 4-byte program at 0x14400 reports
    // 0x200 (512), not 4.
    std::printf("Program size is 0x%x (%d), as 0x%x - 0x%x.\n", image.size, static_cast<int>(image.size),
        image.high, image.low);
    status = sendCrcRecord(image);
    return status == LOAD430_EXIT_DONE ? syncAndReset() : status;
}

} // namespace

int main(int argc, char** argv)
{
    printBanner();
    if (argc < 2) {
        std::printf("ERRO:  The name of the update text file is required.\n");
        printProgramUsage();
        return LOAD430_EXIT_USAGE;
    }
    // Used only when the arguments hold nothing but -v, since a call without arguments has already
    // ended with the usage text.
    const char* firmwareFile = kDefaultFirmwareFile;
    // Anything other than -v is taken as a file name, and the last one given wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) {
            verbosePrint = true;
            std::printf("Verbose output requested.\n");
        } else {
            firmwareFile = argv[i];
            std::printf("Firmware file %s specified\n", firmwareFile);
        }
    }
    std::printf("  Using firmware file '%s'.\n", firmwareFile);
    std::printf("  Using I2C BUS '%s'.\n", MCU430_I2C_BUS);
    std::printf("  Using I2C slave address 0x%x.\n", msp430slaveAddress);

    if (!load430_openBus()) {
        std::printf("ERROR: Could not open I2C driver. Trying running as root?\n");
        // Returns directly instead of through finish(): no bus is open and no list has been parsed
        // yet.
        return LOAD430_EXIT_USAGE;
    }
    return finish(update(firmwareFile));
}
