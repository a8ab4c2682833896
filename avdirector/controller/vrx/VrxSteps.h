// The sequence pattern of the record readers and writers: a fixed list of
// item reads or writes that stops at the first failing step. Each step is
// skipped once one has failed; result() is the failure, or 0.
#pragma once

#include "VrxDevice.h"

class VrxDeviceClass::Steps {
public:
    Steps(VrxDeviceClass& device, UINT8 page)
        : _device(device)
        , _page(page)
    {
    }

    template<int width> Steps& get(UINT8 item, VrxValue<width>& field)
    {
        if (_err == ErrorCode_NO_ERROR) {
            _err = _device.getItem<width>(_page, item, field);
        }
        return *this;
    }
    Steps& get(UINT8 item, UINT8& field) { return get<8>(item, field); }
    Steps& get16(UINT8 item, UINT16& field) { return get<16>(item, field); }
    Steps& get32(UINT8 item, UINT32& field) { return get<32>(item, field); }

    template<int width> Steps& set(UINT8 item, VrxValue<width> value)
    {
        if (_err == ErrorCode_NO_ERROR) {
            _err = _device.setItem<width>(_page, item, value);
        }
        return *this;
    }
    Steps& set(UINT8 item, UINT8 value) { return set<8>(item, value); }
    Steps& set16(UINT8 item, UINT16 value) { return set<16>(item, value); }

    // A step of its own: runs `step` unless an earlier one failed.
    template<typename Step> Steps& then(Step step)
    {
        if (_err == ErrorCode_NO_ERROR) {
            _err = step();
        }
        return *this;
    }

    Steps& page(UINT8 page)
    {
        _page = page;
        return *this;
    }
    ErrorCode_t result() const { return _err; }

private:
    VrxDeviceClass& _device;
    UINT8 _page;
    ErrorCode_t _err = ErrorCode_NO_ERROR;
};
