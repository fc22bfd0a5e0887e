// The settings window's digit-field reader on arbitrary text: no crash, and
// the value of the rules' model, for the raw bytes and for the text as the
// field hands it over (through QString and back to UTF-8).
#include <QString>
#include <cstdint>
#include <string>

#include "fields_common.h"
#include "FuzzCheck.h"
#include "windows/Setting_Form.h"

namespace decimal_field_fuzz {

void Run(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(DecimalFieldValue(raw) == fields_fuzz::DecimalFieldModel(raw));
    const std::string field = QString::fromUtf8(raw.data(), qsizetype(raw.size())).toStdString();
    FUZZ_CHECK(DecimalFieldValue(field) == fields_fuzz::DecimalFieldModel(field));
}

}  // namespace decimal_field_fuzz

#ifndef SELVAR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    decimal_field_fuzz::Run(data, size);
    return 0;
}
#endif
