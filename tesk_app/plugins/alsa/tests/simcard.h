// A simulated sound card for one test: writes the ALSA configuration that
// makes "simcard:1,0" our playback plugin (wrapped in ALSA's file plugin,
// which captures every byte written) and "simcard:1" our control plugin
// with the listed mixer elements, and points the ALSA library at it.
#pragma once

#include <alsa/asoundlib.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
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

// The card's mixer as another program sees it: every call opens a fresh
// simple mixer, so nothing is cached between calls.
class CardMixer {
public:
    explicit CardMixer(std::string name, int index = 0)
        : name_(std::move(name))
        , index_(index)
    {
    }

    void setDb(double db) const
    {
        with([&](snd_mixer_elem_t* e) {
            EXPECT_GE(snd_mixer_selem_set_playback_dB_all(e, std::lround(db * 100), 0), 0);
        });
    }
    double db(snd_mixer_selem_channel_id_t channel = SND_MIXER_SCHN_FRONT_LEFT) const
    {
        long value = 1;
        with([&](snd_mixer_elem_t* e) { EXPECT_GE(snd_mixer_selem_get_playback_dB(e, channel, &value), 0); });
        return static_cast<double>(value) / 100;
    }
    void setStep(long step) const
    {
        with([&](snd_mixer_elem_t* e) { EXPECT_GE(snd_mixer_selem_set_playback_volume_all(e, step), 0); });
    }
    long step() const
    {
        long value = -1;
        with([&](snd_mixer_elem_t* e) {
            EXPECT_GE(snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value), 0);
        });
        return value;
    }
    void setSwitches(bool left, bool right) const
    {
        with([&](snd_mixer_elem_t* e) {
            EXPECT_GE(snd_mixer_selem_set_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, left), 0);
            EXPECT_GE(snd_mixer_selem_set_playback_switch(e, SND_MIXER_SCHN_FRONT_RIGHT, right), 0);
        });
    }
    // "left right", each 0 or 1.
    std::string switches() const
    {
        int left = -1;
        int right = -1;
        with([&](snd_mixer_elem_t* e) {
            EXPECT_GE(snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &left), 0);
            EXPECT_GE(snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_RIGHT, &right), 0);
        });
        return std::to_string(left) + " " + std::to_string(right);
    }

private:
    template <typename Use> void with(Use&& use) const
    {
        snd_mixer_t* mixer = nullptr;
        ASSERT_GE(snd_mixer_open(&mixer, 0), 0);
        ASSERT_GE(snd_mixer_attach(mixer, "simcard:1"), 0);
        ASSERT_GE(snd_mixer_selem_register(mixer, nullptr, nullptr), 0);
        ASSERT_GE(snd_mixer_load(mixer), 0);
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_name(id, name_.c_str());
        snd_mixer_selem_id_set_index(id, static_cast<unsigned>(index_));
        snd_mixer_elem_t* e = snd_mixer_find_selem(mixer, id);
        EXPECT_NE(e, nullptr) << name_;
        if (e != nullptr) {
            use(e);
        }
        snd_mixer_close(mixer);
    }

    std::string name_;
    int index_;
};

} // namespace tesktest
