// A simulated sound card for one test: writes the ALSA configuration that
// makes "simcard:1,0" our playback plugin (wrapped in ALSA's file plugin,
// which captures every byte written) and "simcard:1" our control plugin
// with the listed mixer elements, and points the ALSA library at it.
#pragma once

#include <alsa/asoundlib.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tesktest {

// One element of the card's mixer: a stereo playback volume and/or a
// stereo playback switch.
struct MixerElement {
    std::string name;
    int index = 0;
    bool volume = true;
    bool switch_ = true;
    std::optional<std::pair<int, int>> db; // 1/100 dB at the lowest and the top step
    int steps = 0; // 0: one per 0.5 dB, or 255 without dB
};

struct SimCard {
    std::vector<MixerElement> elements; // empty: the card's own "Master", -103.5 to 0 dB
    std::string formats = "S32_LE DSD_U32_LE";
    std::string rates = "44100 48000 88200 96000 176400 192000 352800";
    std::string channels = "1 2";
    std::filesystem::path dir;

    SimCard()
    {
        char pattern[] = "/tmp/simcard.XXXXXX";
        dir = mkdtemp(pattern);
        plug(true);
    }
    ~SimCard() { std::filesystem::remove_all(dir); }
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    std::filesystem::path capture() const { return dir / "capture.raw"; }
    std::filesystem::path mixerState() const { return dir / "mixer"; }

    void plug(bool present)
    {
        if (present) {
            std::ofstream(dir / "present") << "1\n";
        } else {
            std::filesystem::remove(dir / "present");
        }
    }
    void busyOpens(int count) { std::ofstream(dir / "busy") << count << "\n"; }
    // The next count writes to the mixer fail.
    void failWrites(int count) { std::ofstream(dir / "fail") << count << "\n"; }

    // Writes the configuration; call after changing the lists.
    void install() const
    {
        std::string quoted;
        for (const char* p = formats.c_str(); *p != '\0';) {
            size_t n = std::strcspn(p, " ");
            quoted.append(1, '"').append(p, n).append("\" ");
            p += n;
            p += std::strspn(p, " ");
        }
        std::ofstream conf(dir / "asound.conf");
        conf << "pcm_type.simcard_hw { lib \"" SIMCARD_PCM_MODULE "\" }\n"
             << "ctl_type.simcard { lib \"" SIMCARD_CTL_MODULE "\" }\n"
             << "pcm.simcard {\n"
             << "  @args [ CARD DEV ]\n"
             << "  @args.CARD { type string default \"1\" }\n"
             << "  @args.DEV { type string default \"0\" }\n"
             << "  type file\n  format \"raw\"\n  file \"" << capture().string() << "\"\n"
             << "  slave.pcm { type simcard_hw formats [ " << quoted << "] rates [ " << rates << " ] channels [ "
             << channels << " ] present \"" << (dir / "present").string() << "\" busy \""
             << (dir / "busy").string() << "\" }\n"
             << "}\n"
             << "ctl.simcard {\n  @args [ CARD ]\n  @args.CARD { type string default \"1\" }\n"
             << "  type simcard\n  state \"" << mixerState().string() << "\"\n  present \""
             << (dir / "present").string() << "\"\n  fail \"" << (dir / "fail").string() << "\"\n"
             << elementList() << "}\n";
        conf.close();
        // Before any other thread of the test uses ALSA's configuration.
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1); // NOLINT(concurrency-mt-unsafe)
        snd_config_update_free_global();
    }

private:
    std::string elementList() const
    {
        if (elements.empty()) {
            return "";
        }
        std::string list = "  elements [\n";
        for (const auto& e : elements) {
            list += "    { name \"" + e.name + "\" index " + std::to_string(e.index) + " volume "
                + (e.volume ? "true" : "false") + " switch " + (e.switch_ ? "true" : "false");
            if (e.db) {
                list += " db [ " + std::to_string(e.db->first) + " " + std::to_string(e.db->second) + " ]";
            }
            if (e.steps > 0) {
                list += " steps " + std::to_string(e.steps);
            }
            list += " }\n";
        }
        return list + "  ]\n";
    }
};

} // namespace tesktest
