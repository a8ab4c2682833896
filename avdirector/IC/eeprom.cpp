/*
 * Keeps a small table of named, fixed-size files on an I2C EEPROM. The working table is the global
 * eepromFat, and its stored image is the first file on the device, starting at address 0.
 * eeprom_dinit or eeprom_drestore must fill the table before files can be created or found.
 * Creating a file changes memory only, until eeprom_dsave stores the table; reading and writing
 * look a file up by name and move its whole contents. Files lie end to end in the order of
 * creation.
 */
#include "eeprom.h"

#include "qelI2c.h"
#include "qelTimer.h"

#include <cstddef>
#include <cstring>

// An entry count of 0, as at start-up, means that no table is loaded; creating and saving refuse
// to work in that state.
eepromFat_t eepromFat {};

namespace {

constexpr char kTableName[] = "eepromFat";
// Must equal LPC_EEPROM_FNAME_MAXCHARS plus 4, for the two 16-bit numbers that follow the name.
constexpr int kEntryBytes = 36;
// This mask and the next pick out the low address bits, which is right only while both sizes are
// powers of two.
constexpr UINT16 kPageMask = PAGE_SIZE - 1;
constexpr UINT16 kAddressMask = LPC_EEPROM_TOTAL_NUMBYTES - 1;
constexpr char kForbidden[] = "\"%'*?\\";
constexpr char kFirstPrintable = 32;
constexpr char kLastPrintable = 126;

// The table as stored: numbers little-endian, entries 36 bytes each with
// no padding, whatever the host does in memory.
using Image = UINT8[EEPROM_FAT_NUMBYTES];

// Low byte first: 0x1234 is stored as 34 12.
void put16(UINT8* at, UINT16 value)
{
    at[0] = static_cast<UINT8>(value);
    at[1] = static_cast<UINT8>(value >> 8);
}

UINT16 get16(const UINT8* at)
{
    return static_cast<UINT16>(at[0] | (at[1] << 8));
}

void encode(const eepromFat_t& table, Image& out)
{
    put16(out, static_cast<UINT16>(table.nEntries));
    for (int i = 0; i < LPC_EEPROM_FILES_MAXNUM; ++i) {
        // Entries follow the 2-byte count, so entry 0 starts at byte 2 and entry 1 at byte 38.
        UINT8* e = out + 2 + static_cast<std::ptrdiff_t>(i) * kEntryBytes;
        const eepromFatEntry_t& entry = table.eepromFile[i];
        std::memcpy(e, entry.fname, LPC_EEPROM_FNAME_MAXCHARS);
        put16(e + LPC_EEPROM_FNAME_MAXCHARS, entry.start_addr);
        put16(e + LPC_EEPROM_FNAME_MAXCHARS + 2, entry.num_bytes);
    }
}

void decode(const Image& in, eepromFat_t& table)
{
    table.nEntries = static_cast<INT16>(get16(in));
    for (int i = 0; i < LPC_EEPROM_FILES_MAXNUM; ++i) {
        const UINT8* e = in + 2 + static_cast<std::ptrdiff_t>(i) * kEntryBytes;
        eepromFatEntry_t& entry = table.eepromFile[i];
        // The name field is copied whole. A name of full length has no terminating zero, so names
        // in the table must be compared with a length limit.
        std::memcpy(entry.fname, e, LPC_EEPROM_FNAME_MAXCHARS);
        entry.start_addr = get16(e + LPC_EEPROM_FNAME_MAXCHARS);
        entry.num_bytes = get16(e + LPC_EEPROM_FNAME_MAXCHARS + 2);
    }
}

bool isZero(const eepromFatEntry_t& entry)
{
    static const eepromFatEntry_t kZero {};
    return std::memcmp(&entry, &kZero, sizeof entry) == 0;
}

// Whether this driver could have written the table: the table's own entry
// first, files following one another without gaps and inside the device,
// and nothing after the last. Anything else (a blank or damaged device)
// would send lookups past the table or reads past the callers' buffers.
bool plausible(const eepromFat_t& t)
{
    // Checked first, because the loops below use the count as an index limit. It is signed: stored
    // bytes FF FF read as -1 and are refused.
    if (t.nEntries < 1 || t.nEntries > LPC_EEPROM_FILES_MAXNUM) {
        return false;
    }
    const eepromFatEntry_t& own = t.eepromFile[0];
    if (std::strncmp(own.fname, kTableName, LPC_EEPROM_FNAME_MAXCHARS) != 0 || own.start_addr != 0
        || own.num_bytes != EEPROM_FAT_NUMBYTES) {
        return false;
    }
    // Running end of the files so far, which the next one must start at exactly. It is wider than
    // the 16-bit sizes, so the sum cannot wrap before it is compared with the device size.
    unsigned end = own.num_bytes;
    for (int i = 1; i < t.nEntries; ++i) {
        const eepromFatEntry_t& e = t.eepromFile[i];
        if (e.num_bytes == 0 || e.start_addr != end) {
            return false;
        }
        end += e.num_bytes;
        if (end > LPC_EEPROM_TOTAL_NUMBYTES) {
            return false;
        }
    }
    for (int i = t.nEntries; i < LPC_EEPROM_FILES_MAXNUM; ++i) {
        if (!isZero(t.eepromFile[i])) {
            return false;
        }
    }
    return true;
}

// The checks and the new entry of eeprom_fcreate, without the demand for a
// table (eeprom_dinit makes the table's own entry through it).
INT16 addEntry(const char* fname, UINT16 num_bytes)
{
    // All checks come before the first change, so a refused file leaves the table as it was.
    if (eepromFat.nEntries > LPC_EEPROM_FILES_MAXNUM - 1) {
        return LPC_EEPROM_ERROR_FCREATE_NUMFILES_EXCEEDED;
    }
    if (num_bytes == 0) {
        return LPC_EEPROM_ERROR_FCREATE_NUMBYTES_ZERO;
    }
    // Since files have no gaps between them, the sum of their sizes is also the start address of
    // the new one. With an empty table it is 0, which puts the table's own entry at the start of
    // the device.
    UINT16 used = 0;
    for (int i = 0; i < eepromFat.nEntries; ++i) {
        used = static_cast<UINT16>(used + eepromFat.eepromFile[i].num_bytes);
    }
    if (LPC_EEPROM_TOTAL_NUMBYTES - used < num_bytes) {
        return LPC_EEPROM_ERROR_FCREATE_NUMBYTES_AVAILABLE_EXCEEDED;
    }
    const INT16 nameError = eeprom_fname_validate(fname);
    RETIF(nameError != LPC_EEPROM_ERROR_NONE, nameError);
    if (eeprom_fgetx(fname) >= 0) {
        return LPC_EEPROM_ERROR_FILENAME_ALREADY_EXISTS;
    }
    eepromFatEntry_t& entry = eepromFat.eepromFile[eepromFat.nEntries];
    // Clears what an earlier name may have left behind a shorter one. The copy after it fits
    // because the name's length has been validated.
    std::memset(entry.fname, 0, sizeof entry.fname);
    std::memcpy(entry.fname, fname, std::strlen(fname));
    entry.start_addr = used;
    entry.num_bytes = num_bytes;
    ++eepromFat.nEntries;
    return LPC_EEPROM_ERROR_NONE;
}

// The entry of a file by its name, for reading or writing it.
INT16 findFile(const char* fname, const eepromFatEntry_t*& entry)
{
    const INT16 nameError = eeprom_fname_validate(fname);
    RETIF(nameError != LPC_EEPROM_ERROR_NONE, nameError);
    const int index = eeprom_fgetx(fname);
    RETIF(index < 0, LPC_EEPROM_ERROR_FILENAME_DOES_NOT_EXIST);
    // Points into the global table, so it holds only until the table is replaced. It is set on
    // success only.
    entry = &eepromFat.eepromFile[index];
    return LPC_EEPROM_ERROR_NONE;
}

INT16 writeTable()
{
    Image image;
    encode(eepromFat, image);
    return eeprom_write(I2C_BUS, 0, image, EEPROM_FAT_NUMBYTES) == ErrorCode_NO_ERROR
        ? LPC_EEPROM_ERROR_NONE
        : LPC_EEPROM_ERROR_FWRITE_WRITE_ERROR;
}

} // namespace

ErrorCode_t eeprom_write(UINT8 bus, UINT16 start_addr, const UINT8* p_data, UINT16 num_bytes)
{
    // A write of 0 bytes passes this check, skips the loop and succeeds without touching the bus.
    if (static_cast<unsigned>(start_addr) + num_bytes > LPC_EEPROM_TOTAL_NUMBYTES) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // Pieces end at page boundaries: the device wraps a write inside its
    // page.
    UINT16 address = start_addr;
    UINT16 left = num_bytes;
    while (left > 0) {
        // With a PAGE_SIZE of 64, for example, address 100 is 36 bytes into its page and leaves
        // room for 28, so 50 bytes would go out as 28 and 22.
        const UINT16 room = static_cast<UINT16>(PAGE_SIZE - (address & kPageMask));
        const UINT16 piece = left < room ? left : room;
        // The device address is sent high byte first, the opposite of the order used inside the
        // stored table.
        const UINT8 control[2] = {static_cast<UINT8>(address >> 8), static_cast<UINT8>(address)};
        const ErrorCode_t err
            = qelI2c_WriteDataAndWait(bus, I2C_ADDR, control, sizeof control, p_data, piece);
        // The device ignores everything during its write cycle, which may
        // have begun even when the write was not acknowledged to the end.
        TIMER_Wait_ms(WRITE_TIME);
        // Pieces already written stay on the device, so a failure can leave a range partly new and
        // partly old.
        RETIF(err != ErrorCode_NO_ERROR, err);
        address = static_cast<UINT16>((address + piece) & kAddressMask);
        p_data += piece;
        left = static_cast<UINT16>(left - piece);
    }
    return ErrorCode_NO_ERROR;
}

// Reads go out as one transfer, without the page splitting or the wait that writes need.
ErrorCode_t eeprom_read(UINT8 bus, UINT16 start_addr, UINT8* p_data, UINT16 num_bytes)
{
    const UINT8 control[2] = {static_cast<UINT8>(start_addr >> 8), static_cast<UINT8>(start_addr)};
    return qelI2c_ReadDataAndWait(bus, I2C_ADDR, control, sizeof control, p_data, num_bytes);
}

INT16 eeprom_fname_validate(const char* fname)
{
    if (std::strlen(fname) > LPC_EEPROM_FNAME_MAXCHARS) {
        return LPC_EEPROM_ERROR_FILENAME_TOO_LONG;
    }
    for (const char* c = fname; *c != '\0'; ++c) {
        // Bytes above 126 are refused whether char is signed or not: they are either negative, and
        // so below 32, or too large.
        if (*c < kFirstPrintable || *c > kLastPrintable || std::strchr(kForbidden, *c) != nullptr) {
            return LPC_EEPROM_ERROR_FILENAME_INVALID_CHARACTER;
        }
    }
    return LPC_EEPROM_ERROR_NONE;
}

// Compares case-sensitively and returns -1 when nothing matches, as it does with no table loaded.
int eeprom_fgetx(const char* fname)
{
    for (int i = 0; i < eepromFat.nEntries; ++i) {
        if (std::strncmp(eepromFat.eepromFile[i].fname, fname, LPC_EEPROM_FNAME_MAXCHARS) == 0) {
            return i;
        }
    }
    return -1;
}

INT16 eeprom_fcreate(const char* fname, UINT16 num_bytes)
{
    // Without a table the new file would start at 0, over the table itself.
    if (eepromFat.nEntries == 0) {
        return LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST;
    }
    return addEntry(fname, num_bytes);
}

INT16 eeprom_dinit()
{
    // Forgets every file, though only the table's area on the device is rewritten; the old
    // contents remain there without an entry.
    eepromFat = eepromFat_t {};
    const INT16 err = addEntry(kTableName, EEPROM_FAT_NUMBYTES);
    RETIF(err != LPC_EEPROM_ERROR_NONE, err);
    return writeTable();
}

INT16 eeprom_drestore()
{
    Image image;
    if (eeprom_read(I2C_BUS, 0, image, EEPROM_FAT_NUMBYTES) != ErrorCode_NO_ERROR) {
        return LPC_EEPROM_ERROR_FREAD_READ_ERROR;
    }
    // Decoded into a local copy, so a failed read or an implausible image leaves the current table
    // in use.
    eepromFat_t loaded;
    decode(image, loaded);
    if (!plausible(loaded)) {
        return LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST;
    }
    eepromFat = loaded;
    return LPC_EEPROM_ERROR_NONE;
}

INT16 eeprom_dsave()
{
    if (eepromFat.nEntries == 0) {
        return LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST;
    }
    return writeTable();
}

// No length is passed: `p_data` must have room for the size the file was created with.
INT16 eeprom_fread(const char* fname, UINT8* p_data)
{
    const eepromFatEntry_t* e = nullptr;
    const INT16 err = findFile(fname, e);
    RETIF(err != LPC_EEPROM_ERROR_NONE, err);
    return eeprom_read(I2C_BUS, e->start_addr, p_data, e->num_bytes) == ErrorCode_NO_ERROR
        ? LPC_EEPROM_ERROR_NONE
        : LPC_EEPROM_ERROR_FREAD_READ_ERROR;
}

// Writes the file's full created size, so `p_data` must supply that many bytes; a file cannot be
// updated in part.
INT16 eeprom_fwrite(const char* fname, const UINT8* p_data)
{
    const eepromFatEntry_t* e = nullptr;
    const INT16 err = findFile(fname, e);
    RETIF(err != LPC_EEPROM_ERROR_NONE, err);
    return eeprom_write(I2C_BUS, e->start_addr, p_data, e->num_bytes) == ErrorCode_NO_ERROR
        ? LPC_EEPROM_ERROR_NONE
        : LPC_EEPROM_ERROR_FWRITE_WRITE_ERROR;
}
