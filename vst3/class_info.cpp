/*
 * Builds the wide-character class record from the 8-bit one, copying the ID, cardinality, flags
 * and category fields unchanged and widening the remaining texts.
 */
#include "vst3/factory.h"
#include "vst3/helpers/ustring.h"

namespace Steinberg {

PClassInfoW::PClassInfoW(const PClassInfo2& info) {
    std::memset(this, 0, sizeof(*this));
    std::memcpy(cid, info.cid, sizeof(TUID));
    cardinality = info.cardinality;
    std::memcpy(category, info.category, sizeof(category));
    classFlags = info.classFlags;
    std::memcpy(subCategories, info.subCategories, sizeof(subCategories));
    // The 8-bit fields need not be terminated when full.
    auto widen = [](char16* dst, const char8* src, size_t size) {
        std::string_view text(src, strnlen(src, size));
        // The number passed with dst is the 8-bit field's length, so each wide field needs at
        // least that many char16 elements.
        Vst::StringConvert::convertTruncating(text, dst, static_cast<int32>(size));
    };
    widen(name, info.name, sizeof(info.name));
    widen(vendor, info.vendor, sizeof(info.vendor));
    widen(version, info.version, sizeof(info.version));
    widen(sdkVersion, info.sdkVersion, sizeof(info.sdkVersion));
}

}  // namespace Steinberg
