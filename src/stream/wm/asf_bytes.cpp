/*
 * Recognises ASF identifiers in raw bytes and converts file identifiers to and from text. The
 * table is built at compile time in stored byte order, so IsKnownAsfGuid compares it directly with
 * file data. The header walk relies on that answer to choose between reading an object's size and
 * moving on by one byte. The two file identifier functions are each other's reverse and, unlike
 * AsfGuid, do not reorder any group.
 */
#include "stream/wm/asf_bytes.h"

namespace {

// Every identifier the header walk steps over as an object start.
constexpr TAsfGuid KnownGuids[] = {
    // Top-level objects
    AsfHeaderObjectGuid, AsfDataObjectGuid, AsfSimpleIndexGuid,
    AsfGuid("D6E229D3-35DA-11D1-9034-00A0C90349BE"), AsfGuid("FEB103F8-12AD-4C64-840F-2A1D2F7AD48C"),
    AsfGuid("3CB73FD0-0C4A-4803-953D-EDF7B6228F0C"),
    // Header objects
    AsfFilePropertiesGuid, AsfStreamPropertiesGuid, AsfHeaderExtensionGuid,
    AsfGuid("86D15240-311D-11D0-A3A4-00A0C90348F6"), AsfGuid("1EFB1A30-0B62-11D0-A39B-00A0C90348F6"),
    AsfGuid("F487CD01-A951-11CF-8EE6-00C00C205365"), AsfGuid("D6E229DC-35DA-11D1-9034-00A0C90349BE"),
    AsfGuid("75B22635-668E-11CF-A6D9-00AA0062CE6C"), AsfGuid("75B22633-668E-11CF-A6D9-00AA0062CE6C"),
    AsfGuid("D2D0A440-E307-11D2-97F0-00A0C95EA850"), AsfGuid("2211B3FA-BD23-11D2-B4B7-00A0C955FC6E"),
    AsfStreamBitratePropertiesGuid, AsfGuid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E"),
    AsfGuid("298AE614-2622-4C17-B935-DAE07EE9289C"), AsfGuid("FF889EF1-ADEE-40DA-9E71-98704BB928CE"),
    AsfGuid("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E"), AsfGuid("1806D474-CADF-4509-A4BA-9AABCB96AAE8"),
    // Header extension objects
    AsfExtendedStreamPropertiesGuid, AsfGuid("A08649CF-4775-4670-8A16-6E35357566CD"),
    AsfGuid("D1465A40-5A79-4338-B71B-E36B8FD6C249"), AsfGuid("D4FED15B-88D3-454F-81F0-ED5C45999E24"),
    AsfGuid("A69609E6-517B-11D2-B6AF-00C04FD908E9"), AsfGuid("7C4346A9-EFE0-4BFC-B229-393EDE415C85"),
    AsfGuid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA"), AsfGuid("44231C94-9498-49D1-A141-1D134E457054"),
    AsfGuid("D6E229DF-35DA-11D1-9034-00A0C90349BE"), AsfGuid("6B203BAD-3F11-4E84-ACA8-D7613DE2CFA7"),
    AsfGuid("F55E496D-9797-4B5D-8C8B-604DFE9BFB24"), AsfGuid("26F18B5D-4584-47EC-9F5F-0E651F0452C9"),
    // Stream types
    AsfAudioMediaGuid, AsfVideoMediaGuid, AsfGuid("59DACFC0-59E6-11D0-A3AC-00A0C90348F6"),
    AsfGuid("B61BE100-5B4E-11CF-A8FD-00805F5C442B"), AsfGuid("35907DE0-E415-11CF-A917-00805F5C442B"),
    AsfGuid("91BD222C-F21C-497A-8B6D-5AA86BFC0185"), AsfGuid("3AFB65E2-47EF-40F2-AC2C-70A90D71D343"),
    // Error correction types
    AsfGuid("20FB5700-5B55-11CF-A8FD-00805F5C442B"), AsfGuid("BFC3CD50-618F-11CF-8BB2-00AA00B4E220"),
    // Reserved and other identifiers
    AsfGuid("ABD3D211-A9BA-11CF-8EE6-00C00C205365"), AsfGuid("86D15241-311D-11D0-A3A4-00A0C90348F6"),
    AsfGuid("4B1ACBE3-100B-11D0-A39B-00A0C90348F6"), AsfGuid("4CFEDB20-75F6-11CF-9C0F-00A0C90349CB"),
    AsfGuid("D6E22A00-35DA-11D1-9034-00A0C90349BE"), AsfGuid("D6E22A01-35DA-11D1-9034-00A0C90349BE"),
    AsfGuid("D6E22A02-35DA-11D1-9034-00A0C90349BE"), AsfGuid("AF6060AA-5197-11D2-B6AF-00C04FD908E9"),
    AsfGuid("AF6060AB-5197-11D2-B6AF-00C04FD908E9"),
    // Payload extension systems
    AsfGuid("399595EC-8667-4E2D-8FDB-98814CE76C1E"), AsfGuid("E165EC0E-19ED-45D7-B4A7-25CBD1E28E9B"),
    AsfGuid("D590DC20-07BC-436C-9CF7-F3BBFBF1A4DC"), AsfGuid("1B1EE554-F9EA-4BC8-821A-376B74E4C4B8"),
    AsfGuid("C6BD9450-867F-4907-83A3-C77921B733AD"),
};
// Has to be changed together with the table. An object whose identifier is not listed is not
// skipped by its size: the walk goes through its content byte by byte and may take a listed
// identifier in there for an object.
static_assert(sizeof(KnownGuids) / sizeof(KnownGuids[0]) == 58);

}  // namespace

// Reads up to 16 bytes at p and has no length to check against, so the caller makes sure that many
// remain.
bool IsKnownAsfGuid(const uint8_t* p) {
  for (const TAsfGuid& g : KnownGuids)
    if (AsfGuidAt(p, g)) return true;
  return false;
}

// Stored order differs from the usual GUID notation: the identifier written 75B22630-... is stored
// as 30 26 B2 75 and comes out as "3026B275...".
std::string AsfFileIdText(const uint8_t* p) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(32);
  for (size_t i = 0; i < 16; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

bool AsfFileIdBytes(const std::string& text, TAsfGuid& out) {
  if (text.size() != 32) return false;
  // All characters are checked before the first byte is written, so out is unchanged on failure.
  // HexByte does no check of its own and would turn any other character into a meaningless value.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  // Byte i comes from characters 2i and 2i + 1, high digit first; the last one, i = 15, reads 30
  // and 31.
  for (size_t i = 0; i < 16; ++i) out[i] = asf_detail::HexByte(text.c_str(), 2 * i);
  return true;
}
