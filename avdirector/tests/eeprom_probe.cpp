// Uses the EEPROM file table the way a program that starts afresh would,
// for tests that must see what a new process finds on the device:
//
//   eeprom_probe SEAM_SOCKET STEP...
//
// with the steps "restore", "fwrite NAME HEX" and "fread NAME", each
// printing its result ("fread" also the file's bytes as hex).
#include "eeprom.h"
#include "hwseam.h"
#include "qelTrace.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<UINT8> fromHex(const std::string& hex)
{
    std::vector<UINT8> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<UINT8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        (void)std::fputs("usage: eeprom_probe SEAM_SOCKET STEP...\n", stderr);
        return 2;
    }
    hwseam_configure(argv[1]);
    // The bus layer's traces are not the probe's output.
    (void)qelTrace_init("/dev/null");
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "restore") {
            std::printf("restore %d\n", eeprom_drestore());
        } else if (step == "fwrite" && i + 2 < argc) {
            const std::vector<UINT8> data = fromHex(argv[i + 2]);
            std::printf("fwrite %d\n", eeprom_fwrite(argv[i + 1], data.data()));
            i += 2;
        } else if (step == "fread" && i + 1 < argc) {
            const int index = eeprom_fgetx(argv[i + 1]);
            std::vector<UINT8> data(index < 0 ? 0 : eepromFat.eepromFile[index].num_bytes);
            std::printf("fread %d ", eeprom_fread(argv[i + 1], data.data()));
            for (const UINT8 b : data) {
                std::printf("%02X", b);
            }
            std::printf("\n");
            i += 1;
        } else {
            (void)std::fprintf(stderr, "eeprom_probe: bad step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
