// UTF-16 text as UTF-8 bytes, for the command line that Windows hands over as UTF-16. Pure
// functions: any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace tavik {

// Each code point of `text` in UTF-8. An unpaired surrogate is not Unicode, yet it is neither
// dropped nor replaced: it becomes its own three-byte form (0xED 0xA0..0xBF ...), which no
// UTF-8 validation accepts, so the caller's check refuses the text as it would refuse any
// other invalid bytes.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace tavik
