#include "module/ModuleFacts.h"

#include "module/Authenticode.h"
#include "module/PeImage.h"
#include "module/VersionResource.h"

namespace pw {
namespace {

constexpr std::uint16_t kDllCharacteristic = 0x2000;  // IMAGE_FILE_DLL
// The load configuration's CHPEMetadataPointer in its 64-bit layout: non-zero in a hybrid image
// (ARM64EC code beside x64, or ARM64X).
constexpr std::size_t kHybridMetadataField = 200;

bool HasHybridMetadata(const PeImage& image) {
  if (!image.pe32Plus) return false;
  const PeDirectory config = image.Directory(kPeLoadConfigDirectory);
  constexpr std::uint32_t kNeeded = kHybridMetadataField + 8;
  if (config.address == 0 || config.size < kNeeded) return false;
  const auto data = image.At(config.address, kNeeded);
  if (!data) return false;
  // The structure's own size says which fields it has.
  if (*ReadU32(*data, 0) < kNeeded) return false;
  return *ReadU64(*data, kHybridMetadataField) != 0;
}

ModuleMachine MachineOf(const PeImage& image) {
  switch (image.machine) {
    case 0x014c:  // IMAGE_FILE_MACHINE_I386
      return ModuleMachine::kX86;
    case 0x8664:  // AMD64; an ARM64EC image carries this machine and hybrid metadata
      return HasHybridMetadata(image) ? ModuleMachine::kArm64Ec : ModuleMachine::kX64;
    case 0xaa64:  // ARM64; ARM64X images too, whose native view is ARM64
    case 0xa64e:  // ARM64X
      return ModuleMachine::kArm64;
    case 0xa641:  // ARM64EC
      return ModuleMachine::kArm64Ec;
    case 0x01c0:  // ARM
    case 0x01c2:  // THUMB
    case 0x01c4:  // ARMNT
      return ModuleMachine::kArm;
    default:
      return ModuleMachine::kOther;
  }
}

}  // namespace

ModuleFacts ReadModuleFacts(std::string_view bytes, const TrustStore* trust) {
  ModuleFacts facts;
  std::string why;
  const auto image = ParsePeImage(bytes, &facts.warnings, &why);
  if (!image) {
    facts.signature.state = SignatureState::kUnreadable;
    facts.signature.reason = why;
    return facts;
  }
  facts.isPe = true;
  facts.machine = MachineOf(*image);
  facts.dll = (image->characteristics & kDllCharacteristic) != 0;
  facts.version = ReadVersionResource(*image, &facts.warnings);
  facts.signature = ReadSignature(*image, trust);
  return facts;
}

}  // namespace pw
