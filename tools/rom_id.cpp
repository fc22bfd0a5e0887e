// ROM code -> the number Setting.ini stores for it (key ID_n): the eight
// code bytes in bus order read as one signed little-endian 64-bit integer.
// A code of 14 hex digits gets its CRC byte appended, as owsim does.
//
//   $ build/tools/selvar_romid 28C0FFEE160303 10A1B2C3040801
//   28C0FFEE16030338 4036073088087998504
//   10A1B2C30408015B 6557531348984307984
#include <cstdio>

#include "ConstStruct.h"
#include "OwSimBus.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROM...  (14 or 16 hex digits, family first)\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const auto rom = owsim::ParseRom(argv[i]);
        if (!rom) {
            std::fprintf(stderr, "%s: not a ROM code: %s\n", argv[0], argv[i]);
            return 2;
        }
        OW_SN sn;
        sn.Type = (*rom)[0];
        for (int b = 0; b < 6; ++b) sn.Number[b] = (*rom)[1 + b];
        sn.CRC = (*rom)[7];
        std::printf("%s %lld\n", owsim::RomText(*rom).c_str(), static_cast<long long>(SnToId(sn)));
    }
    return 0;
}
