// The drivers that are nothing but one register write or read.
#include "cs3308.h"
#include "cs8416.h"
#include "icRegister.h"
#include "unusedRegisterChips.h"

// Bus, chip address and register go through as given, here and in the other calls below; keeping
// them in range is up to the caller.
ErrorCode_t cs3308_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

// The value is filled in only on success, so the result must be checked before *data is used.
ErrorCode_t cs3308_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}

ErrorCode_t cs8416_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

ErrorCode_t cs8416_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}

ErrorCode_t cs4385_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

// The argument order is the same for all four chips: bus, address, register, data.
ErrorCode_t cs4385_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}

ErrorCode_t cs5368_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

ErrorCode_t cs5368_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}
