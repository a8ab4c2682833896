/*
 * Defines two constant strings, a JSON text and a device UUID, that exist before any code runs and
 * are never freed. The header has to be included here: a const pointer at namespace scope is
 * private to its source file unless an extern declaration comes first, and other files would then
 * fail to link. Inside the JSON the sections form a chain in which each one's outputs match the
 * next one's inputs: 2 to 3, 3, 6, 6, 4 and 4. It starts at the two entries of inputInfo and ends
 * at the four of speakerInfo, so a change to either list affects the sections too.
 */
#include "common/BuiltinConfiguration.h"

namespace endpoint {

// The configuration describes a placeholder system of two inputs and four
// speakers; the real layout comes from the controller once the calibration
// application asks for it. The UUID here must stay equal to
// builtinDeviceUuid.
const char* const builtinConfiguration = R"json({
    "deviceInfo": {
        "manufacturer": "Torvane",
        "name": "Room Correction",
        "model_name": "AVQ-1 Ombrel",
        "unique_device_identifier": "3f9b2c1e-8a47-4d62-b5e0-7c1d9a3e6f24",
        "num_speakers": 16,
        "num_mics": 0,
        "num_filter_slots": 6,
        "system_name": "AVQ-1 Ombrel"
    },
    "streamingInfo": {
        "supports_recording": false,
        "supports_playback": false,
        "samplerate": 48000,
        "buffer_size": 512
    },
    "inputInfo": [
        {"name": "Left"},
        {"name": "Right"}
    ],
    "speakerInfo": [
        {"name": "Left", "group_id": 0, "associated_input": {"i": 0}},
        {"name": "Right", "group_id": 0, "associated_input": {"i": 1}},
        {"name": "Subwoofer 1", "group_id": 1, "associated_input": {"i": 0}},
        {"name": "Subwoofer 2", "group_id": 1, "associated_input": {"i": 1}}
    ],
    "gainLimits": {
        "speaker": {"min_value": -999, "max_value": -999, "step_size": 0.5},
        "stimuli": {"min_value": -12.0, "max_value": 0.0, "step_size": 0.5}
    },
    "micInfo": [],
    "topology": {
        "fiirInfo": [
            {"variant": 0, "samplerate": 44100.0, "num_fir_taps": 1000, "num_biquads": 30},
            {"variant": 1, "samplerate": 48000.0, "num_fir_taps": 1000, "num_biquads": 30}
        ],
        "iirInfo": [
            {"variant": 0, "samplerate": 44100.0, "num_biquads": 3},
            {"variant": 1, "samplerate": 48000.0, "num_biquads": 3}
        ],
        "delayGainInfo": [
            {"variant": 0, "samplerate": 44100.0, "max_delay": 150, "max_gain": 1},
            {"variant": 1, "samplerate": 48000.0, "max_delay": 150, "max_gain": 1}
        ],
        "sections": [
            {"section_index": 0, "num_inputs": 2, "num_outputs": 3, "disposition": "SECTION_DISPOSITION_BASS_MANAGEMENT"},
            {"section_index": 1, "num_inputs": 3, "num_outputs": 3, "disposition": "SECTION_DISPOSITION_BASS_MANAGEMENT"},
            {"section_index": 2, "num_inputs": 3, "num_outputs": 6, "disposition": "SECTION_DISPOSITION_BASS_MANAGEMENT"},
            {"section_index": 3, "num_inputs": 6, "num_outputs": 6, "disposition": "SECTION_DISPOSITION_BASS_MANAGEMENT"},
            {"section_index": 4, "num_inputs": 6, "num_outputs": 4, "disposition": "SECTION_DISPOSITION_BASS_MANAGEMENT"},
            {"section_index": 5, "num_inputs": 4, "num_outputs": 4, "disposition": "SECTION_DISPOSITION_LIVE"}
        ]
    },
    "upnp": {
        "icons": [
            {
                "path": "/opt/verdane/sorel/ombrel-logo-black.svg",
                "url": "/img/ombrel-logo-black.svg",
                "height": 254,
                "width": 254
            }
        ]
    }
})json";

// This is a second copy of unique_device_identifier, typed out so that it can be used without
// parsing the JSON. The compiler doesn't compare the two, so a change to one has to be made by
// hand in the other.
const char* const builtinDeviceUuid = "3f9b2c1e-8a47-4d62-b5e0-7c1d9a3e6f24";

} // namespace endpoint
