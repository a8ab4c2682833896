// CHexRecord: decodes one Intel-HEX record (":" count address type data
// checksum, upper-case hexadecimal) of a VRX firmware file.
//
// The decoder keeps the upper address that the last extended-address record
// set and adds it to every data record's 16-bit address. A record is taken
// only when it is whole and well formed: its text holds every field its
// count announces, every field is upper-case hexadecimal, its type is one of
// the six the format defines, an extended-address record carries a 2-byte
// value, and a data record's bytes all lie within its 16-bit address range
// (none past 0xFFFF). Anything else is INVALID_RECORD and changes nothing, so a
// record never writes more than its own data bytes into the caller's buffer
// (at most CHEXRECORD_MAX_DATA).
#pragma once

#include <cstddef>

// The most data bytes a record can carry (its count field is one byte).
constexpr unsigned CHEXRECORD_MAX_DATA = 255;

class CHexRecord {
public:
    enum RecordType {
        DATA_RECORD = 0,
        END_OF_FILE_RECORD = 1,
        EXTENDED_SEGMENT_RECORD = 2,
        START_SEGMENT_RECORD = 3,
        EXTENDED_LINEAR_ADDRESS_RECORD = 4,
        START_LINEAR_ADDRESS_RECORD = 5,
    };
    enum RecordStatus {
        VALID_DATA = 0,
        NEW_ADDRESS = 1,
        IGNORE_RECORD = 2,
        INVALID_RECORD = 3,
        INVALID_CHECKSUM = 4,
        DOWNLOAD_DONE = 5,
    };

    CHexRecord() = default;

    // Forgets the upper address (0).
    void Initialize();
    // Decodes the zero-terminated record `inRecord`. VALID_DATA: byteCount
    // data bytes are in outBuffer (room for CHEXRECORD_MAX_DATA) and
    // address is their flash address. NEW_ADDRESS: address is the new upper
    // address. byteCount and address are left alone otherwise.
    RecordStatus ProcessRecord(
        const unsigned char* inRecord, unsigned int& byteCount, unsigned int& address, unsigned char* outBuffer);
    // The value of `length` hexadecimal characters; 'A'-'F' count 10-15.
    // The characters must have been checked (HexField).
    static unsigned int ConvertField(const unsigned char* pp, int length);

private:
    unsigned int m_baseAddress = 0;
};
