// osd_ctrl_class: the fixed pictures of the simple on-screen display that
// the VRX module draws (second generation), and its font.
//
// Each picture loads its boxes one by one, then its strings, the text and
// box enable masks, and last the command that shows it; it stops at the
// first load that fails and returns that result, so a module that stays
// busy costs one wait, not one per load. The module holds what is drawn;
// the class keeps nothing of it. One object, from get_instance; main
// thread only.
#pragma once

#include "avxioToStr.h"
#include "VrxDevice.h"
#include "qelErrors.h"
#include "qelTypes.h"

class osd_ctrl_class {
public:
    static osd_ctrl_class* get_instance();
    // The name the menus have always used.
    static osd_ctrl_class* getInstance() { return get_instance(); }
    virtual ~osd_ctrl_class();
    osd_ctrl_class(const osd_ctrl_class&) = delete;
    osd_ctrl_class& operator=(const osd_ctrl_class&) = delete;

    // Keeps the number of outputs; the mode selects nothing in this version.
    void init_osd(UINT8 mode, UINT8 num_out_ports);
    // Sends the display mode, any value.
    ErrorCode_t set_sosd_mode(UINT8 mode);
    void set_osd_resolution(UINT8 timing) { (void)timing; }

    ErrorCode_t osd_off();
    // The 256 characters, then the metrics: 257 loads.
    ErrorCode_t download_font();
    ErrorCode_t draw_longinfo4v2();
    ErrorCode_t draw_longinfodialog();
    ErrorCode_t draw_fontdemo();
    ErrorCode_t draw_input();
    ErrorCode_t draw_vol1();
    ErrorCode_t draw_vol2();
    ErrorCode_t draw_vol3();

private:
    osd_ctrl_class();

    struct Picture;
    ErrorCode_t draw(const Picture& picture);

    static osd_ctrl_class* _osd_ctrl_class_instance;

    UINT8 _num_out_ports = 1;
    AvxioToStrClass* _pDisp;
    VrxDeviceClass* _pAvxio;
};
