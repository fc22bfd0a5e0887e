// The LPT window's address reader on arbitrary text: no crash, and the
// value of the rules' model, for the raw bytes and for the text as the
// window's field hands it over (through QString and back to UTF-8).
#include <QString>
#include <cstdint>
#include <string>

#include "fields_common.h"
#include "FuzzCheck.h"
#include "windows/WinFunct_Lpt.h"

namespace lpt_address_fuzz {

void Run(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(ReadLptAddress(raw) == fields_fuzz::LptAddressModel(raw));
    const std::string field = QString::fromUtf8(raw.data(), qsizetype(raw.size())).toStdString();
    FUZZ_CHECK(ReadLptAddress(field) == fields_fuzz::LptAddressModel(field));
}

}  // namespace lpt_address_fuzz

#ifndef SELVAR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lpt_address_fuzz::Run(data, size);
    return 0;
}
#endif
