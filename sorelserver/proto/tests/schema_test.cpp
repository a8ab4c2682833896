// The endpoint schema is a wire contract with a calibration application we
// do not build: every message, field number, name, type and label, every
// enumeration value, the reserved numbers and names and the service's
// method table must stay exactly as the application expects. These tests
// read the compiled descriptors, so a slip in any .proto file shows here.
#include "endpoint_device.grpc.pb.h"
#include "endpoint_device.pb.h"
#include "filter.pb.h"
#include "filter_slot.pb.h"
#include "notification_info.pb.h"
#include "section_info.pb.h"
#include "speaker_info.pb.h"
#include "stimuli.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// How a field is declared, as labelOf works it out. The kinds exclude one another: a map field
// counts as Map although the descriptor also calls it repeated, and a oneof member counts as Oneof
// although it holds a single value.
enum class Label { Singular, Repeated, Oneof, Map };

// One field of the expected schema. The names carry neither package nor extension; the tests put
// "sio.endpoint." before the message and ".proto" after the file. A new field needs a row of its
// own, since the field test also compares the number of rows per message with the descriptor.
struct FieldRow {
    const char* file;
    const char* message;
    int number;
    const char* name;
    const char* type; // scalar type, message or enum name, or map<key,value>
    Label label;
};

// clang-format off
const FieldRow kFields[] = {
    {"crossover_info", "CrossoverInfo", 1, "channel_index", "int32", Label::Singular},
    {"crossover_info", "CrossoverInfo", 2, "crossover_freq", "float", Label::Singular},
    {"device_info", "DeviceInfo", 1, "manufacturer", "string", Label::Singular},
    {"device_info", "DeviceInfo", 2, "name", "string", Label::Singular},
    {"device_info", "DeviceInfo", 3, "model_name", "string", Label::Singular},
    {"device_info", "DeviceInfo", 4, "unique_device_identifier", "string", Label::Singular},
    {"device_info", "DeviceInfo", 5, "num_speakers", "int32", Label::Singular},
    {"device_info", "DeviceInfo", 6, "num_mics", "int32", Label::Singular},
    {"device_info", "DeviceInfo", 7, "num_filter_slots", "int32", Label::Singular},
    {"device_info", "DeviceInfo", 8, "system_name", "string", Label::Singular},
    {"filter", "FIRInfo", 1, "variant", "int32", Label::Singular},
    {"filter", "FIRInfo", 2, "samplerate", "float", Label::Singular},
    {"filter", "FIRInfo", 3, "num_fir_taps", "int32", Label::Singular},
    {"filter", "IIRInfo", 1, "variant", "int32", Label::Singular},
    {"filter", "IIRInfo", 2, "samplerate", "float", Label::Singular},
    {"filter", "IIRInfo", 3, "num_biquads", "int32", Label::Singular},
    {"filter", "FIIRInfo", 1, "variant", "int32", Label::Singular},
    {"filter", "FIIRInfo", 2, "samplerate", "float", Label::Singular},
    {"filter", "FIIRInfo", 3, "num_fir_taps", "int32", Label::Singular},
    {"filter", "FIIRInfo", 4, "num_biquads", "int32", Label::Singular},
    {"filter", "DelayGainInfo", 1, "variant", "int32", Label::Singular},
    {"filter", "DelayGainInfo", 2, "samplerate", "float", Label::Singular},
    {"filter", "DelayGainInfo", 3, "max_delay", "int32", Label::Singular},
    {"filter", "DelayGainInfo", 4, "max_gain", "float", Label::Singular},
    {"filter", "DRFIRInfo", 1, "variant", "int32", Label::Singular},
    {"filter", "DRFIRInfo", 2, "samplerate", "float", Label::Singular},
    {"filter", "DRFIRInfo", 3, "num_fir_taps_hi", "int32", Label::Singular},
    {"filter", "DRFIRInfo", 4, "num_fir_taps_lo", "int32", Label::Singular},
    {"filter", "DRFIRInfo", 5, "sub_sampling_factor", "int32", Label::Singular},
    {"filter", "DRFIRInfo", 6, "cascade_number", "int32", Label::Singular},
    {"filter", "DRFIRInfo", 7, "delay_hi_min", "int32", Label::Singular},
    {"filter", "DRFIRInfo", 8, "delay_hi_max", "int32", Label::Singular},
    {"filter", "DRFIRInfo", 9, "allow_individual_delays", "bool", Label::Singular},
    {"filter", "DRFIRCOMMON", 1, "info", "DRFIRInfo", Label::Singular},
    {"filter", "DRFIRCOMMON", 2, "low_pass", "FIR", Label::Singular},
    {"filter", "DRFIRCOMMON", 3, "section_index", "int32", Label::Singular},
    {"filter", "FIR", 1, "info", "FIRInfo", Label::Singular},
    {"filter", "FIR", 2, "fir_taps", "float", Label::Repeated},
    {"filter", "Biquad", 1, "a1", "float", Label::Singular},
    {"filter", "Biquad", 2, "a2", "float", Label::Singular},
    {"filter", "Biquad", 3, "b0", "float", Label::Singular},
    {"filter", "Biquad", 4, "b1", "float", Label::Singular},
    {"filter", "Biquad", 5, "b2", "float", Label::Singular},
    {"filter", "ParametricBiquad", 1, "type", "BiquadType", Label::Singular},
    {"filter", "ParametricBiquad", 2, "gain", "float", Label::Singular},
    {"filter", "ParametricBiquad", 3, "Q", "float", Label::Singular},
    {"filter", "ParametricBiquad", 4, "center_frequency", "float", Label::Singular},
    {"filter", "IIR", 1, "info", "IIRInfo", Label::Singular},
    {"filter", "IIR", 2, "biquads", "Biquad", Label::Repeated},
    {"filter", "ParametricIIR", 1, "info", "IIRInfo", Label::Singular},
    {"filter", "ParametricIIR", 2, "biquads", "ParametricBiquad", Label::Repeated},
    {"filter", "FIIR", 1, "info", "FIIRInfo", Label::Singular},
    {"filter", "FIIR", 2, "fir", "FIR", Label::Singular},
    {"filter", "FIIR", 3, "iir", "IIR", Label::Singular},
    {"filter", "DRFIR", 1, "info", "DRFIRInfo", Label::Singular},
    {"filter", "DRFIR", 2, "fir_hi", "FIR", Label::Singular},
    {"filter", "DRFIR", 3, "fir_lo", "FIR", Label::Singular},
    {"filter", "DRFIR", 4, "delay_hi", "int32", Label::Singular},
    {"filter", "DRFIR", 5, "max_gain", "float", Label::Singular},
    {"filter", "DelayGain", 1, "info", "DelayGainInfo", Label::Singular},
    {"filter", "DelayGain", 2, "delay", "int32", Label::Singular},
    {"filter", "DelayGain", 3, "gain", "float", Label::Singular},
    {"filter_slot", "FilterCell", 1, "input_idx", "int32", Label::Singular},
    {"filter_slot", "FilterCell", 2, "output_idx", "int32", Label::Singular},
    {"filter_slot", "FilterCell", 3, "iir", "IIR", Label::Oneof},
    {"filter_slot", "FilterCell", 4, "parametric_iir", "ParametricIIR", Label::Oneof},
    {"filter_slot", "FilterCell", 5, "fiir", "FIIR", Label::Oneof},
    {"filter_slot", "FilterCell", 6, "drfir", "DRFIR", Label::Oneof},
    {"filter_slot", "FilterCell", 7, "fir", "FIR", Label::Oneof},
    {"filter_slot", "FilterCell", 8, "delay_gain", "DelayGain", Label::Oneof},
    {"filter_slot", "FilterMatrix", 1, "cells", "FilterCell", Label::Repeated},
    {"filter_slot", "FilterSection", 1, "disposition", "SectionDisposition", Label::Singular},
    {"filter_slot", "FilterSection", 2, "filter_type", "FilterType", Label::Singular},
    {"filter_slot", "FilterSection", 3, "rates", "map<int32,FilterMatrix>", Label::Map},
    {"filter_slot", "FilterSlot", 1, "info", "SlotInfo", Label::Singular},
    {"filter_slot", "FilterSlot", 2, "sections", "map<int32,FilterSection>", Label::Map},
    {"filter_slot", "FilterSlot", 3, "gain_delay", "GainDelay", Label::Repeated},
    {"filter_slot_info", "UUID", 1, "low", "uint64", Label::Singular},
    {"filter_slot_info", "UUID", 2, "high", "uint64", Label::Singular},
    {"filter_slot_info", "SlotInfo", 1, "slot_index", "int32", Label::Singular},
    {"filter_slot_info", "SlotInfo", 2, "name", "string", Label::Singular},
    {"filter_slot_info", "SlotInfo", 3, "filter_type_name", "string", Label::Singular},
    {"filter_slot_info", "SlotInfo", 4, "num_inputs", "int32", Label::Singular},
    {"filter_slot_info", "SlotInfo", 5, "num_outputs", "int32", Label::Singular},
    {"filter_slot_info", "SlotInfo", 6, "max_delay", "int32", Label::Singular},
    {"filter_slot_info", "SlotInfo", 7, "min_gain", "float", Label::Singular},
    {"filter_slot_info", "SlotInfo", 8, "max_gain", "float", Label::Singular},
    {"filter_slot_info", "SlotInfo", 9, "num_sections", "int32", Label::Singular},
    {"filter_slot_info", "SlotInfo", 10, "creation_time", "int64", Label::Singular},
    {"filter_slot_info", "SlotInfo", 11, "unique_id", "UUID", Label::Singular},
    {"filter_slot_info", "SlotInfo", 12, "description", "string", Label::Singular},
    {"filter_slot_info", "SlotInfo", 13, "sub_sampling_factor", "int32", Label::Repeated},
    {"filter_slot_info", "SlotInfoUpdate", 1, "slot_index", "int32", Label::Singular},
    {"filter_slot_info", "SlotInfoUpdate", 2, "name", "string", Label::Singular},
    {"filter_slot_info", "SlotInfoUpdate", 3, "filter_type_name", "string", Label::Singular},
    {"filter_slot_info", "SlotInfoUpdate", 4, "description", "string", Label::Singular},
    {"filter_slot_info", "CellInfo", 1, "filter_type", "FilterType", Label::Singular},
    {"filter_slot_info", "CellInfo", 2, "filter_variants", "int32", Label::Repeated},
    {"gain_info", "GainInfo", 1, "min_value", "double", Label::Singular},
    {"gain_info", "GainInfo", 2, "step_size", "double", Label::Singular},
    {"gain_info", "GainInfo", 3, "max_value", "double", Label::Singular},
    {"gain_info", "GainInfo", 4, "units", "string", Label::Singular},
    {"gain_info", "Gain", 1, "gain", "double", Label::Singular},
    {"gain_info", "ScalarGain", 1, "index", "int32", Label::Singular},
    {"gain_info", "ScalarGain", 2, "gain", "double", Label::Singular},
    {"gain_delay", "GainDelay", 1, "input_idx", "int32", Label::Singular},
    {"gain_delay", "GainDelay", 2, "gain_db", "float", Label::Singular},
    {"gain_delay", "GainDelay", 3, "delay_ms", "float", Label::Singular},
    {"mic_info", "Breakpoint", 1, "frequency", "float", Label::Singular},
    {"mic_info", "Breakpoint", 2, "gain", "float", Label::Singular},
    {"mic_info", "MicInfo", 1, "name", "string", Label::Singular},
    {"mic_info", "MicInfo", 2, "mic_calibration", "Breakpoint", Label::Repeated},
    {"notification_info", "NotificationInfo", 1, "changes", "ChangeType", Label::Repeated},
    {"notification_info", "ClientNotificationInfo", 1, "changes", "ClientChangeType", Label::Repeated},
    {"operation_mode", "OperationMode", 1, "gain_enabled", "bool", Label::Singular},
    {"operation_mode", "OperationMode", 2, "delay_enabled", "bool", Label::Singular},
    {"operation_mode", "OperationMode", 3, "filtering_enabled", "bool", Label::Singular},
    {"operation_mode", "OperationMode", 4, "measure_enabled", "bool", Label::Singular},
    {"operation_mode", "OperationMode", 5, "streaming_enabled", "bool", Label::Singular},
    {"speaker_info", "SpeakerInfo", 1, "name", "string", Label::Singular},
    {"speaker_info", "SpeakerInfo", 2, "type", "SpeakerType", Label::Singular},
    {"speaker_info", "SpeakerInfo", 3, "group_id", "int32", Label::Singular},
    {"speaker_info", "SpeakerInfo", 4, "pos_x", "float", Label::Singular},
    {"speaker_info", "SpeakerInfo", 5, "pos_y", "float", Label::Singular},
    {"speaker_info", "SpeakerInfo", 6, "pos_z", "float", Label::Singular},
    {"speaker_info", "SpeakerInfo", 7, "rot_x", "float", Label::Singular},
    {"speaker_info", "SpeakerInfo", 8, "rot_y", "float", Label::Singular},
    {"speaker_info", "SpeakerInfo", 9, "rot_z", "float", Label::Singular},
    {"speaker_info", "SpeakerInfo", 10, "key_values", "map<string,string>", Label::Map},
    {"speaker_info", "SpeakerInfo", 11, "cutoffLow", "float", Label::Singular},
    {"speaker_info", "SpeakerInfo", 12, "cutoffHigh", "float", Label::Singular},
    {"speaker_info", "SpeakerInfo", 13, "associated_input", "Index", Label::Singular},
    {"stimuli", "MLSInfo", 1, "variant", "int32", Label::Singular},
    {"stimuli", "MLSInfo", 2, "samplerate", "float", Label::Singular},
    {"stimuli", "MLSInfo", 3, "length", "int32", Label::Singular},
    {"stimuli", "MLSInfo", 4, "num_periods", "int32", Label::Singular},
    {"stimuli", "PeriodicSweepInfo", 1, "variant", "int32", Label::Singular},
    {"stimuli", "PeriodicSweepInfo", 2, "samplerate", "float", Label::Singular},
    {"stimuli", "PeriodicSweepInfo", 3, "start_freq", "float", Label::Singular},
    {"stimuli", "PeriodicSweepInfo", 4, "end_freq", "float", Label::Singular},
    {"stimuli", "PeriodicSweepInfo", 5, "slope_db", "float", Label::Singular},
    {"stimuli", "PeriodicSweepInfo", 6, "length", "int32", Label::Singular},
    {"stimuli", "PeriodicSweepInfo", 7, "num_periods", "int32", Label::Singular},
    {"stimuli", "PeriodicSweepInfo", 8, "silence", "int32", Label::Singular},
    {"stimuli", "PinkNoiseInfo", 1, "variant", "int32", Label::Singular},
    {"stimuli", "PinkNoiseInfo", 2, "samplerate", "float", Label::Singular},
    {"stimuli", "LogSweepInfo", 1, "variant", "int32", Label::Singular},
    {"stimuli", "LogSweepInfo", 2, "samplerate", "float", Label::Singular},
    {"stimuli", "LogSweepInfo", 3, "start_freq", "float", Label::Singular},
    {"stimuli", "LogSweepInfo", 4, "end_freq", "float", Label::Singular},
    {"stimuli", "LogSweepInfo", 5, "length", "int32", Label::Singular},
    {"stimuli", "LogSweepInfo", 6, "silence", "int32", Label::Singular},
    {"stimuli", "LogSweepInfo", 7, "num_periods", "int32", Label::Singular},
    {"stimuli", "LogSweepInfo", 8, "fade_out_tail_hz", "double", Label::Singular},
    {"stimuli", "Stimulus", 1, "type", "StimuliType", Label::Singular},
    {"stimuli", "Stimulus", 2, "variant", "int32", Label::Singular},
    {"stimuli", "StimuliInfo", 1, "stimuli", "Stimulus", Label::Repeated},
    {"stimuli", "StimuliPrepare", 1, "stimulus", "Stimulus", Label::Singular},
    {"stimuli", "StimuliPrepare", 4, "speaker_idxs", "int32", Label::Repeated},
    {"stimuli", "StimuliPrepare", 5, "stream_recording", "bool", Label::Singular},
    {"stimuli", "StimuliStart", 1, "start_time", "uint64", Label::Singular},
    {"stimuli", "StimuliGain", 1, "index", "int32", Label::Singular},
    {"stimuli", "StimuliGain", 2, "gain", "double", Label::Singular},
    {"streaming_info", "StreamingInfo", 1, "samplerate", "float", Label::Singular},
    {"streaming_info", "StreamingInfo", 2, "buffer_size", "int32", Label::Singular},
    {"streaming_info", "StreamingInfo", 3, "supports_playback", "bool", Label::Singular},
    {"streaming_info", "StreamingInfo", 4, "supports_recording", "bool", Label::Singular},
    {"section_info", "SectionInfo", 1, "section_index", "int32", Label::Singular},
    {"section_info", "SectionInfo", 2, "name", "string", Label::Singular},
    {"section_info", "SectionInfo", 3, "num_inputs", "int32", Label::Singular},
    {"section_info", "SectionInfo", 4, "num_outputs", "int32", Label::Singular},
    {"section_info", "SectionInfo", 5, "max_num_biquads", "int32", Label::Singular},
    {"section_info", "SectionInfo", 6, "disposition", "SectionDisposition", Label::Singular},
    {"section_info", "FilterChannelInfo", 1, "channel_index", "int32", Label::Singular},
    {"section_info", "FilterChannelInfo", 2, "name", "string", Label::Singular},
    {"section_info", "FilterChannelInfo", 3, "type", "FilterChannelType", Label::Singular},
    {"recording_info", "RecordingInfo", 1, "type", "RecordingType", Label::Singular},
    {"recording_info", "RecordingInfo", 2, "measurement_positions", "int32", Label::Repeated},
    {"recording_info", "RecordingInfo", 3, "speaker", "int32", Label::Singular},
    {"measurement_info", "MeasurementInfo", 1, "measurements_available", "bool", Label::Singular},
    {"measurement_info", "MeasurementInfo", 2, "impulse_responses_available", "bool", Label::Singular},
    {"measurement_info", "MeasurementInfo", 3, "sample_rate", "float", Label::Singular},
    {"utility_messages", "Progress", 1, "progress", "float", Label::Singular},
    {"utility_messages", "Progress", 2, "message", "string", Label::Singular},
    {"utility_messages", "Boolean", 1, "value", "bool", Label::Singular},
    {"utility_messages", "Index", 1, "i", "int32", Label::Singular},
    {"utility_messages", "Variant", 1, "v", "int32", Label::Singular},
    {"utility_messages", "CellIndex", 1, "input_idx", "int32", Label::Singular},
    {"utility_messages", "CellIndex", 2, "output_idx", "int32", Label::Singular},
    {"utility_messages", "CellIndex", 3, "section_idx", "int32", Label::Singular},
};
// clang-format on

// Messages without fields do not appear in the table above.
const std::pair<const char*, const char*> kEmptyMessages[] = {{"utility_messages", "Void"}};

// One enumeration with its values in the order of declaration. Two names may share a number, as
// LARGE_SPEAKER and FULLRANGE_SPEAKER share 1, and both are listed, because the descriptor counts
// aliases as values of their own.
struct EnumRow {
    const char* file;
    const char* name;
    std::vector<std::pair<const char*, int>> values;
};

const EnumRow kEnums[] = {
    {"filter", "FilterType",
        {{"FIR_FILTER", 0}, {"IIR_FILTER", 1}, {"FIIR_FILTER", 2}, {"DUAL_RATE_FILTER", 3},
            {"PARAMETRIC_IIR_FILTER", 4}, {"DELAYGAIN_FILTER", 5}}},
    {"filter", "BiquadType",
        {{"Allpass", 0}, {"PeakNotch", 1}, {"HP", 2}, {"LP", 3}, {"HighShelf", 4}, {"LowShelf", 5}}},
    {"notification_info", "ChangeType",
        {{"DEVICE_INFO_CHANGED", 0}, {"ACTIVE_SLOT_CHANGED", 1}, {"SLOT_INFO_CHANGED", 2},
            {"MIC_GAIN_CHANGED", 3}, {"SPEAKER_GAIN_CHANGED", 4}, {"FILTERING_STATE_CHANGED", 5}}},
    {"notification_info", "ClientChangeType",
        {{"MEASUREMENT_MODE_ENTERED", 0}, {"MEASUREMENT_MODE_EXITED", 1}}},
    {"speaker_info", "SpeakerType",
        {{"UNKNOWN_SPEAKER", 0}, {"LARGE_SPEAKER", 1}, {"FULLRANGE_SPEAKER", 1}, {"MIDRANGE_SPEAKER", 2},
            {"WOOFER_SPEAKER", 3}, {"SUBWOOFER_SPEAKER", 4}, {"TWEETER_SPEAKER", 5}, {"SMALL_SPEAKER", 6},
            {"BASS_MANAGED_SPEAKER", 6}, {"DOLBY_ATMOS_SPEAKER", 101}}},
    {"stimuli", "StimuliType",
        {{"PERIODIC_SWEEP_STIMULUS", 0}, {"PINK_NOISE_STIMULUS", 1}, {"MLS_STIMULUS", 2},
            {"LOG_SWEEP_STIMULUS", 3}}},
    {"section_info", "SectionDisposition",
        {{"SECTION_DISPOSITION_UNDEFINED", 0}, {"SECTION_DISPOSITION_LIVE", 1},
            {"SECTION_DISPOSITION_BASS_MANAGEMENT", 2}, {"SECTION_DISPOSITION_INPUT_EQ", 3},
            {"SECTION_DISPOSITION_OUTPUT_EQ", 4}, {"SECTION_DISPOSITION_SPEAKER_ALIGNMENT", 5}}},
    {"section_info", "FilterChannelType", {{"CHANNEL_TYPE_DEFAULT", 0}, {"CHANNEL_TYPE_LFE", 1}}},
    {"recording_info", "RecordingType", {{"ImpulseResponse", 0}, {"FullAudio", 1}}},
};

// Base names of the schema files, without the file that holds the service. The file-level tests
// walk this list and not the tables, so rows naming a file absent from it would go uncompared
// there, and a new schema file has to be entered here as well.
const char* const kSchemaFiles[]
    = {"crossover_info", "device_info", "filter", "filter_slot", "filter_slot_info", "gain_info",
        "gain_delay", "mic_info", "notification_info", "operation_mode", "speaker_info", "stimuli",
        "streaming_info", "section_info", "recording_info", "measurement_info", "utility_messages"};

// Every descriptor lookup by name goes through here, because the generated pool knows only the
// files linked into the program and answers null for other names.
const DescriptorPool& pool()
{
    // The service's file imports every schema file, so touching it links
    // them all and registers their descriptors.
    (void)sio::endpoint::AudioBuffers::descriptor();
    return *DescriptorPool::generated_pool();
}

// Returns null for a file that is not registered, so callers assert before using the result. The
// name must match the one protoc was given, here without a directory: "filter" becomes
// "filter.proto".
const FileDescriptor* schemaFile(const std::string& base)
{
    return pool().FindFileByName(base + ".proto");
}

// Spells a field's type the way the table does. The map case comes first because a map field is,
// to the descriptor, a repeated message whose type is a generated entry: without it
// FilterSection.rates would read "RatesEntry" instead of "map<int32,FilterMatrix>". The recursion
// goes one level deep, as a map's key and value cannot be maps themselves.
std::string typeOf(const FieldDescriptor& field)
{
    if (field.is_map()) {
        const Descriptor* entry = field.message_type();
        return "map<" + typeOf(*entry->map_key()) + "," + typeOf(*entry->map_value()) + ">";
    }
    // The declared type is asked for, not the C++ type, which is the same for int32 and sint32
    // although they are encoded differently.
    switch (field.type()) {
    case FieldDescriptor::TYPE_MESSAGE:
        return field.message_type()->name();
    case FieldDescriptor::TYPE_ENUM:
        return field.enum_type()->name();
    default:
        return field.type_name();
    }
}

// Sorts a field into one of the four kinds; the order of the tests matters. A map field also
// answers true to is_repeated, so it has to be recognized first. What passes all three tests is
// singular.
Label labelOf(const FieldDescriptor& field)
{
    if (field.is_map()) {
        return Label::Map;
    }
    if (field.is_repeated()) {
        return Label::Repeated;
    }
    // A real oneof is one written in the schema. For a proto3 optional field protoc adds a
    // synthetic one, which this call leaves out, so such a field ends as Singular and the keyword
    // check in the field test is what reports it.
    if (field.real_containing_oneof() != nullptr) {
        return Label::Oneof;
    }
    return Label::Singular;
}

// Checks the settings that hold for a whole file. The syntax decides how fields behave: under
// proto3 a repeated number is packed by default and a singular one at its default value is not
// written. The package is part of each full message name and of the path by which gRPC calls a
// method.
TEST(EndpointSchema, EveryFileIsProto3InPackageWithGoPackage)
{
    for (const char* base : kSchemaFiles) {
        const FileDescriptor* file = schemaFile(base);
        // An assertion ends the whole test at the first file not found, since the lines below use
        // the pointer; the expectations after it report and go on.
        ASSERT_NE(file, nullptr) << base;
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3) << base;
        EXPECT_EQ(file->package(), "sio.endpoint") << base;
        EXPECT_EQ(file->options().go_package(), "endpoint") << base;
        EXPECT_EQ(file->service_count(), 0) << base << " must hold messages only";
    }
}

// Takes the table row by row: the message is looked up by its full name, the field by its number,
// and the rest is compared with what was found. Each row thus catches a missing, renumbered,
// renamed or retyped field. The reverse, a field in the schema without a row, shows only in the
// counts gathered along the way and compared at the end.
TEST(EndpointSchema, EveryFieldHasItsNumberNameTypeAndLabel)
{
    std::map<std::string, int> fieldsPerMessage;
    for (const FieldRow& row : kFields) {
        SCOPED_TRACE(std::string(row.message) + "." + row.name);
        const Descriptor* message = pool().FindMessageTypeByName(std::string("sio.endpoint.") + row.message);
        ASSERT_NE(message, nullptr);
        // The lookup by full name finds the message in whichever file declares it, so its file
        // needs a check of its own.
        EXPECT_EQ(message->file()->name(), std::string(row.file) + ".proto");
        // The number is what identifies a field in the encoded bytes, so it serves as the key. If
        // two fields swapped numbers, both rows would still find a field and fail on the name.
        const FieldDescriptor* field = message->FindFieldByNumber(row.number);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->name(), row.name);
        EXPECT_EQ(typeOf(*field), row.type);
        EXPECT_EQ(labelOf(*field), row.label);
        // An optional field would pass the label check, as labelOf calls it Singular, yet once set
        // it would be written even at its default value.
        EXPECT_FALSE(field->has_optional_keyword()) << "singular fields have no explicit presence";
        ++fieldsPerMessage[row.message];
    }
    // No message has a field beyond those listed.
    for (const auto& [name, count] : fieldsPerMessage) {
        // field_count covers oneof members and counts a map as one field, so it matches the rows
        // one to one: 8 for FilterCell, 3 for StimuliPrepare with its numbers 1, 4 and 5. A row
        // entered twice fails here too. The pointer needs no test, since the loop above has
        // asserted each of these messages.
        EXPECT_EQ(pool().FindMessageTypeByName("sio.endpoint." + name)->field_count(), count) << name;
    }
}

// Compares names in both directions: the expected sets come from the tables, the found ones from
// the descriptors, so a type missing on either side makes the sets differ. Types nested in
// messages are checked separately, as the file's own lists hold top-level types only.
TEST(EndpointSchema, FilesHoldExactlyTheListedMessagesAndEnums)
{
    std::map<std::string, std::set<std::string>> expectedMessages;
    for (const FieldRow& row : kFields) {
        expectedMessages[row.file].insert(row.message);
    }
    // Without this step Void, which has no field and so no row, would appear as an unexpected
    // message in utility_messages.
    for (const auto& [file, message] : kEmptyMessages) {
        expectedMessages[file].insert(message);
    }
    std::map<std::string, std::set<std::string>> expectedEnums;
    for (const EnumRow& row : kEnums) {
        expectedEnums[row.file].insert(row.name);
    }

    int messages = 0;
    int mapEntries = 0;
    int enums = 0;
    for (const char* base : kSchemaFiles) {
        const FileDescriptor* file = schemaFile(base);
        ASSERT_NE(file, nullptr) << base;
        std::set<std::string> foundMessages;
        for (int i = 0; i < file->message_type_count(); ++i) {
            const Descriptor* message = file->message_type(i);
            foundMessages.insert(message->name());
            // An enumeration declared inside a message would not appear in the file's own list and
            // so would escape the set comparison below.
            EXPECT_EQ(message->enum_type_count(), 0) << message->name();
            for (int j = 0; j < message->nested_type_count(); ++j) {
                // protoc generates a nested message for each map field and marks it as a map
                // entry. Any other nested message would be a type that the tables do not describe.
                EXPECT_TRUE(message->nested_type(j)->options().map_entry())
                    << message->nested_type(j)->full_name();
                ++mapEntries;
            }
        }
        std::set<std::string> foundEnums;
        for (int i = 0; i < file->enum_type_count(); ++i) {
            foundEnums.insert(file->enum_type(i)->name());
        }
        EXPECT_EQ(foundMessages, expectedMessages[base]) << base;
        // The subscript creates an empty set for a file without an entry, so device_info, which
        // has no enumeration in the table, is compared with an empty set.
        EXPECT_EQ(foundEnums, expectedEnums[base]) << base;
        messages += file->message_type_count();
        enums += file->enum_type_count();
    }
    // The 54 are the 53 messages named in the field table and Void; the 3 map entries belong to
    // rates, sections and key_values; the 9 are the rows of the enumeration table. Fixed numbers
    // also catch a message dropped from schema and table together, which leaves the sets equal. A
    // wanted addition has to raise them.
    EXPECT_EQ(messages, 54);
    EXPECT_EQ(mapEntries, 3);
    EXPECT_EQ(enums, 9);
}

// Pins the encoding of maps. On the wire a map is a repeated message with the key as field 1 and
// the value as field 2. The entry's name is made from the field's: key_values in SpeakerInfo gives
// SpeakerInfo.KeyValuesEntry.
TEST(EndpointSchema, MapEntriesHaveKeyOneAndValueTwo)
{
    for (const char* name : {"sio.endpoint.FilterSection.RatesEntry", "sio.endpoint.FilterSlot.SectionsEntry",
             "sio.endpoint.SpeakerInfo.KeyValuesEntry"}) {
        const Descriptor* entry = pool().FindMessageTypeByName(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_TRUE(entry->options().map_entry()) << name;
        ASSERT_EQ(entry->field_count(), 2) << name;
        EXPECT_EQ(entry->FindFieldByName("key")->number(), 1) << name;
        EXPECT_EQ(entry->FindFieldByName("value")->number(), 2) << name;
    }
}

// Compares each enumeration with its row, value by value and in order. The order matters where two
// names share a number: the JSON printer takes the name declared first, so swapping LARGE_SPEAKER
// and FULLRANGE_SPEAKER would leave the binary form as it is and change the JSON text.
TEST(EndpointSchema, EnumerationsHaveTheirValuesInOrder)
{
    for (const EnumRow& row : kEnums) {
        SCOPED_TRACE(row.name);
        const EnumDescriptor* type = pool().FindEnumTypeByName(std::string("sio.endpoint.") + row.name);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->file()->name(), std::string(row.file) + ".proto");
        // An assertion, because i also indexes the row's values below and a longer enumeration
        // would run past their end.
        ASSERT_EQ(type->value_count(), static_cast<int>(row.values.size()));
        for (int i = 0; i < type->value_count(); ++i) {
            EXPECT_EQ(type->value(i)->name(), row.values[i].first);
            EXPECT_EQ(type->value(i)->number(), row.values[i].second);
        }
        // protoc accepts a repeated number only with allow_alias. SpeakerType needs it for 1 and
        // 6, each carried by two names; in the other enumerations its absence keeps a number from
        // being given twice.
        EXPECT_EQ(type->options().allow_alias(), std::string(row.name) == "SpeakerType");
    }
}

// Compares reserved numbers and names as sets, so their order and grouping in the schema do not
// matter. protoc refuses a reserved number or name for a new field; without the reservation a
// later field could take a number that older peers still send with another meaning.
TEST(EndpointSchema, ReservedNumbersAndNamesAreKept)
{
    struct Reserved {
        const char* message;
        std::set<int> numbers;
        std::set<std::string> names;
    };
    // Messages outside this table are not examined here, so a reservation added to another message
    // needs a row to be checked.
    const Reserved table[] = {
        {"PinkNoiseInfo", {3}, {"length"}},
        {"StimuliPrepare", {2, 3}, {"marker", "silence_length"}},
        {"StimuliStart", {2}, {"loop_mode"}},
        {"FilterChannelInfo", {4}, {}},
    };
    for (const Reserved& row : table) {
        SCOPED_TRACE(row.message);
        const Descriptor* message = pool().FindMessageTypeByName(std::string("sio.endpoint.") + row.message);
        ASSERT_NE(message, nullptr);
        std::set<int> numbers;
        for (int i = 0; i < message->reserved_range_count(); ++i) {
            // The end of a range is exclusive. Whether the schema says "2, 3", giving the ranges 2
            // to 3 and 3 to 4, or "2 to 3", giving 2 to 4, the loop collects 2 and 3.
            for (int n = message->reserved_range(i)->start; n < message->reserved_range(i)->end; ++n) {
                numbers.insert(n);
            }
        }
        std::set<std::string> names;
        for (int i = 0; i < message->reserved_name_count(); ++i) {
            names.insert(message->reserved_name(i));
        }
        EXPECT_EQ(numbers, row.numbers);
        EXPECT_EQ(names, row.names);
    }
}

// Looks at the oneof twice: through the descriptor for its name and members, then through the
// generated class for its behaviour. The members come in declaration order, which is also the
// order of their field numbers, 3 to 8.
TEST(EndpointSchema, FilterCellOneofHoldsTheSixFilterKinds)
{
    const Descriptor* cell = sio::endpoint::FilterCell::descriptor();
    // An assertion, as the next line needs at least one oneof. The count leaves out synthetic
    // ones, which the descriptor places after the real ones, so index 0 is the real one.
    ASSERT_EQ(cell->real_oneof_decl_count(), 1);
    const auto* oneof = cell->oneof_decl(0);
    EXPECT_EQ(oneof->name(), "filter");
    std::vector<std::string> members;
    for (int i = 0; i < oneof->field_count(); ++i) {
        members.push_back(oneof->field(i)->name());
    }
    EXPECT_EQ(
        members, (std::vector<std::string> {"iir", "parametric_iir", "fiir", "drfir", "fir", "delay_gain"}));

    // Setting one member clears the one set before; a cell may carry none.
    sio::endpoint::FilterCell value;
    value.set_input_idx(1);
    value.set_output_idx(2);
    EXPECT_EQ(value.filter_case(), sio::endpoint::FilterCell::FILTER_NOT_SET);
    value.mutable_fir()->add_fir_taps(1.0f);
    // Asking for the mutable delay_gain makes it the active member and discards the fir with its
    // tap, so a pointer to the old member must not be used after this.
    value.mutable_delay_gain()->set_delay(3);
    EXPECT_EQ(value.filter_case(), sio::endpoint::FilterCell::kDelayGain);
    EXPECT_FALSE(value.has_fir());
}

// One method of the service, with request and response types named without the package. The flags
// give the gRPC kind: both false is a unary call, serverStreaming alone a stream of responses as
// in StartStimuli, both true a stream each way as in StartStreaming. The rows stand in declaration
// order, because the test pairs them by index.
struct MethodRow {
    const char* name;
    const char* input;
    const char* output;
    bool clientStreaming;
    bool serverStreaming;
};

// clang-format off
const MethodRow kMethods[] = {
    {"GetDeviceInfo", "Void", "DeviceInfo", false, false},
    {"GetMicInfo", "Index", "MicInfo", false, false},
    {"GetMicFilter", "Index", "FIR", false, false},
    {"GetSpeakerInfo", "Index", "SpeakerInfo", false, false},
    {"GetSpeakerFilter", "Index", "FIR", false, false},
    {"GetStimuliInfo", "Void", "StimuliInfo", false, false},
    {"GetPeriodicSweepInfo", "Variant", "PeriodicSweepInfo", false, false},
    {"GetPinkNoiseInfo", "Variant", "PinkNoiseInfo", false, false},
    {"GetMLSInfo", "Variant", "MLSInfo", false, false},
    {"GetLogSweepInfo", "Variant", "LogSweepInfo", false, false},
    {"GetSlotInfo", "Index", "SlotInfo", false, false},
    {"GetSectionInfo", "Index", "SectionInfo", false, false},
    {"GetFilterInputInfo", "Index", "FilterChannelInfo", false, false},
    {"GetCellInfo", "CellIndex", "CellInfo", false, false},
    {"GetFIRInfo", "Variant", "FIRInfo", false, false},
    {"GetIIRInfo", "Variant", "IIRInfo", false, false},
    {"GetFIIRInfo", "Variant", "FIIRInfo", false, false},
    {"GetDRFIRInfo", "Variant", "DRFIRInfo", false, false},
    {"GetDelayGainInfo", "Variant", "DelayGainInfo", false, false},
    {"GetSpeakerGainInfo", "Void", "GainInfo", false, false},
    {"GetMicGainInfo", "Void", "GainInfo", false, false},
    {"GetStimuliGainInfo", "Void", "GainInfo", false, false},
    {"GetSpeakerGain", "Void", "Gain", false, false},
    {"GetMicGain", "Void", "Gain", false, false},
    {"GetStimuliGain", "Index", "StimuliGain", false, false},
    {"SetSpeakerGain", "Gain", "Void", false, false},
    {"SetMicGain", "Gain", "Void", false, false},
    {"SetStimuliGain", "StimuliGain", "Void", false, false},
    {"GetOperationMode", "Void", "OperationMode", false, false},
    {"SetOperationMode", "OperationMode", "Void", false, false},
    {"PrepareStimuli", "StimuliPrepare", "Void", false, false},
    {"StartStimuli", "StimuliStart", "Progress", false, true},
    {"StartRecordingStimuli", "StimuliStart", "AudioBuffers", false, true},
    {"GetStreamingInfo", "Void", "StreamingInfo", false, false},
    {"StartStreaming", "AudioBuffers", "AudioBuffers", true, true},
    {"GetActiveSlot", "Void", "Index", false, false},
    {"SetActiveSlot", "Index", "Void", false, false},
    {"BeginFilterTransfer", "SlotInfo", "Void", false, false},
    {"SetTransferCell", "CellIndex", "Void", false, false},
    {"SetCellFIR", "FIR", "Void", false, false},
    {"SetCellFIIR", "FIIR", "Void", false, false},
    {"SetCommonDRFIR", "DRFIRCOMMON", "Void", false, false},
    {"SetCellDRFIR", "DRFIR", "Void", false, false},
    {"SetCellIIR", "IIR", "Void", false, false},
    {"SetCellParametricIIR", "ParametricIIR", "Void", false, false},
    {"SetCellDelayGain", "DelayGain", "Void", false, false},
    {"SetInputGainDelay", "GainDelay", "Void", false, false},
    {"ClearSection", "Index", "Void", false, false},
    {"SetInputCrossoverInfo", "CrossoverInfo", "Void", false, false},
    {"EndFilterTransfer", "Index", "Progress", false, true},
    {"UpdateSlotInfo", "SlotInfoUpdate", "Void", false, false},
    {"DeleteSlot", "Index", "Void", false, false},
    {"GetRecordingTransferInfo", "Void", "MeasurementInfo", false, false},
    {"TransferRecording", "RecordingInfo", "AudioBuffers", false, true},
    {"Notifications", "ClientNotificationInfo", "NotificationInfo", true, true},
};
// clang-format on

TEST(EndpointService, MethodsAreRegisteredInOrderWithTheirStreamingKinds)
{
    // The full name is the first part of each call's path: a client asks for
    // /sio.endpoint.EndpointDevice/GetDeviceInfo. Renaming the package, the service or a method
    // would leave clients calling a path the server does not know.
    const auto* service = pool().FindServiceByName("sio.endpoint.EndpointDevice");
    ASSERT_NE(service, nullptr);
    EXPECT_STREQ(sio::endpoint::EndpointDevice::service_full_name(), "sio.endpoint.EndpointDevice");
    // Keeps kMethods[i] in range. A method inserted in the middle without a row stops the test
    // here, rather than making every later method report a mismatch.
    ASSERT_EQ(service->method_count(), static_cast<int>(std::size(kMethods)));
    for (int i = 0; i < service->method_count(); ++i) {
        const MethodRow& row = kMethods[i];
        const auto* method = service->method(i);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(method->name(), row.name);
        EXPECT_EQ(method->input_type()->full_name(), std::string("sio.endpoint.") + row.input);
        EXPECT_EQ(method->output_type()->full_name(), std::string("sio.endpoint.") + row.output);
        // The streaming kind decides how many messages each side may send, and the encoded
        // messages do not reveal it, so client and server have to agree on it beforehand.
        EXPECT_EQ(method->client_streaming(), row.clientStreaming);
        EXPECT_EQ(method->server_streaming(), row.serverStreaming);
    }
}

// Fixes the bytes of a repeated float. proto3 writes it packed: tag 0x12 is field 2 with wire type
// 2, (2 << 3) | 2, then comes the length 8 for two 4-byte floats. 1.0f is 0x3f800000 and goes out
// low byte first as 00 00 80 3f, 0.5f as 00 00 00 3f. Parsers have to take the unpacked form as
// well, with one tag per value, which the second half checks.
TEST(EndpointWire, FirTapsAreWrittenPackedAndReadEitherWay)
{
    sio::endpoint::FIR fir;
    fir.add_fir_taps(1.0f);
    fir.add_fir_taps(0.5f);
    const std::string packed = fir.SerializeAsString();
    // The length 10 is passed because the bytes include zeros: without it the string would end at
    // the first one, after two bytes.
    EXPECT_EQ(packed, std::string("\x12\x08\x00\x00\x80\x3f\x00\x00\x00\x3f", 10));

    // The same taps as two unpacked fixed32 fields (tag 0x15).
    const std::string unpacked("\x15\x00\x00\x80\x3f\x15\x00\x00\x00\x3f", 10);
    sio::endpoint::FIR parsed;
    ASSERT_TRUE(parsed.ParseFromString(unpacked));
    ASSERT_EQ(parsed.fir_taps_size(), 2);
    EXPECT_EQ(parsed.fir_taps(0), 1.0f);
    EXPECT_EQ(parsed.fir_taps(1), 0.5f);
}

// Shows two rules of proto3 encoding: a field at its default value takes no bytes, and a field
// whose number the message does not know is kept and written again. The second matters for peers
// that still send a reserved number.
TEST(EndpointWire, DefaultsCarryNoBytesAndReservedNumbersStayUnknown)
{
    EXPECT_EQ(sio::endpoint::Void().ByteSizeLong(), 0u);
    EXPECT_EQ(sio::endpoint::DeviceInfo().ByteSizeLong(), 0u);

    // Field 2 (the retired "marker") as varint 7, then speaker_idxs [1].
    const std::string bytes("\x10\x07\x22\x01\x01", 5);
    // 0x10 is (2 << 3) | 0, field 2 as a varint; 0x22 is (4 << 3) | 2, field 4 with a length, here
    // 1, since speaker_idxs is packed.
    sio::endpoint::StimuliPrepare prepare;
    ASSERT_TRUE(prepare.ParseFromString(bytes));
    ASSERT_EQ(prepare.speaker_idxs_size(), 1);
    EXPECT_EQ(prepare.speaker_idxs(0), 1);
    // The input had field 2 first and the output has it last, so parsing and writing again need
    // not give back the same bytes.
    EXPECT_EQ(prepare.SerializeAsString(), std::string("\x22\x01\x01\x10\x07", 5))
        << "the unknown field is carried along, after the known ones";
}

// A map arrives as repeated entry messages, and the wire may repeat a key. Tag 0x52 is (10 << 3) |
// 2, field 10 with a length, here 6: 0a 01 k is the key with its own tag and length, 12 01 a the
// value. With the outer tag and length byte that makes the 8 bytes given to the string.
TEST(EndpointWire, RepeatedMapKeyKeepsTheLastEntry)
{
    // key_values {"k": "a"} then {"k": "b"}.
    const std::string entry1("\x52\x06\x0a\x01k\x12\x01"
                             "a",
        8);
    // The literal is split before the "b" because a hexadecimal escape takes in each hexadecimal
    // digit that follows it. The k is no such digit and may stay.
    const std::string entry2("\x52\x06\x0a\x01k\x12\x01"
                             "b",
        8);
    sio::endpoint::SpeakerInfo info;
    // Two encoded messages joined together parse as one message with the fields of both, so the
    // entries arrive in this order.
    ASSERT_TRUE(info.ParseFromString(entry1 + entry2));
    ASSERT_EQ(info.key_values().size(), 1u);
    EXPECT_EQ(info.key_values().at("k"), "b");
}

// Covers the JSON form, which uses names where the binary form uses numbers. Renaming an
// enumeration value or a field therefore changes the JSON while the binary encoding stays the
// same. Each speaker type is parsed, compared as a number and printed again; after that, four
// messages built in code are printed and compared as text.
TEST(EndpointJson, EnumValuesUseTheirSchemaNamesAndAliasesPrintTheFirstName)
{
    using google::protobuf::util::JsonStringToMessage;
    using google::protobuf::util::MessageToJsonString;

    // One round trip: the text to parse, the number it must yield and the text printed for it,
    // which differs from the input for a later alias or a numeric value.
    struct Case {
        const char* json;
        int value;
        const char* printed;
    };
    // FULLRANGE_SPEAKER parses to 1 and prints as LARGE_SPEAKER, the first name declared for 1;
    // BASS_MANAGED_SPEAKER goes through 6 to SMALL_SPEAKER in the same way. The last row shows
    // that the parser also takes a number for an enumeration, and that the printer turns 4 back
    // into its name.
    const Case speakers[] = {
        {R"({"type":"LARGE_SPEAKER"})", 1, R"({"type":"LARGE_SPEAKER"})"},
        {R"({"type":"FULLRANGE_SPEAKER"})", 1, R"({"type":"LARGE_SPEAKER"})"},
        {R"({"type":"BASS_MANAGED_SPEAKER"})", 6, R"({"type":"SMALL_SPEAKER"})"},
        {R"({"type":"DOLBY_ATMOS_SPEAKER"})", 101, R"({"type":"DOLBY_ATMOS_SPEAKER"})"},
        {R"({"type":4})", 4, R"({"type":"SUBWOOFER_SPEAKER"})"},
    };
    for (const Case& c : speakers) {
        sio::endpoint::SpeakerInfo info;
        ASSERT_TRUE(JsonStringToMessage(c.json, &info).ok()) << c.json;
        EXPECT_EQ(info.type(), c.value) << c.json;
        std::string out;
        ASSERT_TRUE(MessageToJsonString(info, &out).ok());
        // The whole text is compared, which also shows that the fields left at their defaults are
        // not printed.
        EXPECT_EQ(out, c.printed);
    }

    sio::endpoint::SectionInfo section;
    section.set_disposition(sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT);
    std::string out;
    ASSERT_TRUE(MessageToJsonString(section, &out).ok());
    EXPECT_EQ(out, R"({"disposition":"SECTION_DISPOSITION_BASS_MANAGEMENT"})");

    sio::endpoint::ParametricBiquad biquad;
    biquad.set_type(sio::endpoint::HighShelf);
    // The schema calls the field Q, and the JSON keeps that capital, while the generated C++
    // accessor is in lower case.
    biquad.set_q(0.5f);
    out.clear();
    ASSERT_TRUE(MessageToJsonString(biquad, &out).ok());
    EXPECT_EQ(out, R"({"type":"HighShelf","Q":0.5})");

    sio::endpoint::NotificationInfo note;
    note.add_changes(sio::endpoint::SPEAKER_GAIN_CHANGED);
    out.clear();
    ASSERT_TRUE(MessageToJsonString(note, &out).ok());
    EXPECT_EQ(out, R"({"changes":["SPEAKER_GAIN_CHANGED"]})");

    sio::endpoint::SpeakerInfo speaker;
    // Having no underscore, cutoffLow is its own JSON name; the accessor again is in lower case.
    // The float 80 prints without a decimal point.
    speaker.set_cutofflow(80.0f);
    out.clear();
    ASSERT_TRUE(MessageToJsonString(speaker, &out).ok());
    EXPECT_EQ(out, R"({"cutoffLow":80})");
}

} // namespace
