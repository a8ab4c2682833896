// An 8 KiB serial EEPROM on I2C with a flat file table on top: up to 128
// named files, each a run of bytes, listed in a table kept in the EEPROM's
// first 4610 bytes and mirrored in memory. Carried by some board variants;
// nothing on this unit calls it.
//
// The table in memory is empty until eeprom_dinit makes a new one or
// eeprom_drestore loads one; eeprom_fcreate changes only the copy in memory
// until eeprom_dsave writes it back. Meant for one thread.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 I2C_ADDR = 0xA0;
constexpr int I2C_BUS = 1;
constexpr UINT16 LPC_EEPROM_TOTAL_NUMBYTES = 8192;
constexpr UINT16 PAGE_SIZE = 32;
constexpr UINT32 WRITE_TIME = 10; // ms
constexpr int LPC_EEPROM_FILES_MAXNUM = 128;
constexpr int LPC_EEPROM_FNAME_MAXCHARS = 32;

// One file: its name (NUL-padded; 32 characters fill the field with no
// terminator), its first byte and its length. Stored as these 36 bytes,
// numbers little-endian.
struct eepromFatEntry_t {
    char fname[LPC_EEPROM_FNAME_MAXCHARS];
    UINT16 start_addr;
    UINT16 num_bytes;
};
// The table: entry 0 is the table itself ("eepromFat", at 0, 4610 bytes).
struct eepromFat_t {
    INT16 nEntries;
    eepromFatEntry_t eepromFile[LPC_EEPROM_FILES_MAXNUM];
};
constexpr UINT16 EEPROM_FAT_NUMBYTES = 2 + 36 * LPC_EEPROM_FILES_MAXNUM; // as stored: 4610
// The one table in memory.
extern eepromFat_t eepromFat;

// Results of the file operations.
constexpr INT16 LPC_EEPROM_ERROR_NONE = 0x00;
constexpr INT16 LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST = 0x01;
constexpr INT16 LPC_EEPROM_ERROR_FILENAME_INVALID_CHARACTER = 0x02;
constexpr INT16 LPC_EEPROM_ERROR_FILENAME_TOO_LONG = 0x03;
constexpr INT16 LPC_EEPROM_ERROR_FILENAME_ALREADY_EXISTS = 0x04;
constexpr INT16 LPC_EEPROM_ERROR_FILENAME_DOES_NOT_EXIST = 0x05;
constexpr INT16 LPC_EEPROM_ERROR_FCREATE_NUMBYTES_ZERO = 0x11;
constexpr INT16 LPC_EEPROM_ERROR_FCREATE_NUMBYTES_AVAILABLE_EXCEEDED = 0x12;
constexpr INT16 LPC_EEPROM_ERROR_FCREATE_NUMFILES_EXCEEDED = 0x13;
constexpr INT16 LPC_EEPROM_ERROR_FREAD_READ_ERROR = 0x21;
constexpr INT16 LPC_EEPROM_ERROR_FWRITE_WRITE_ERROR = 0x31;

// Writes page by page, each piece followed by the device's 10 ms write
// cycle (also after a failed piece); the first failed piece ends the write.
// A write past the end of the device sends nothing and gives
// ErrorCode_INVALID_PARAMETER.
ErrorCode_t eeprom_write(UINT8 bus, UINT16 start_addr, const UINT8* p_data, UINT16 num_bytes);
// One combined transfer: the address, high byte first, then the bytes.
ErrorCode_t eeprom_read(UINT8 bus, UINT16 start_addr, UINT8* p_data, UINT16 num_bytes);

// A new, empty table, written out.
[[nodiscard]] INT16 eeprom_dinit();
// Loads the table. Contents this driver could not have written (a blank or
// damaged device) are refused with LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST;
// a refused or failed load leaves the table in memory as it was.
[[nodiscard]] INT16 eeprom_drestore();
// Writes the table; LPC_EEPROM_ERROR_DIRECTORY_DOES_NOT_EXIST when there is
// none.
[[nodiscard]] INT16 eeprom_dsave();
// Adds a file after the last one, in memory; there must be a table.
[[nodiscard]] INT16 eeprom_fcreate(const char* fname, UINT16 num_bytes);
// At most 32 characters, each printable ASCII but " % ' * ? and \.
[[nodiscard]] INT16 eeprom_fname_validate(const char* fname);
// The index of the file's entry, or -1.
[[nodiscard]] int eeprom_fgetx(const char* fname);
// The whole file; p_data holds its length.
[[nodiscard]] INT16 eeprom_fread(const char* fname, UINT8* p_data);
[[nodiscard]] INT16 eeprom_fwrite(const char* fname, const UINT8* p_data);
