// Arbitrary bytes as a patch (VCDIFF or PPF) applied to a fixed 64 KiB source: reading,
// describing and applying never read out of bounds, and a refusal is always a PatchError.
// An input starting with 0xFF is instead a target: the VCDIFF made from the source to it, and
// the PPF where it is no shorter, must give it back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "io/stream.h"
#include "patch/patch_error.h"
#include "patch/ppf.h"
#include "patch/vcdiff.h"

namespace {

const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> source = [] {
    std::vector<uint8_t> bytes(1 << 16);
    uint32_t state = 12345;
    for (size_t k = 0; k < bytes.size(); ++k) {
      state = state * 1103515245u + 12345u;
      // Runs and repeats as well as noise, so that matches exist.
      bytes[k] = k % 4096 < 1024 ? static_cast<uint8_t>(k / 512) : static_cast<uint8_t>(state >> 24);
    }
    return bytes;
  }();
  return source;
}

void RoundTrip(const uint8_t* data, size_t size) {
  using namespace binrepack;
  const std::vector<uint8_t> wanted(data, data + size);
  for (bool secondary : {false, true}) {
    MemoryStream source(Source()), target(wanted), patch, out;
    VcdiffCreateOptions options;
    options.secondary = secondary;
    options.window_size = 4096;  // several windows
    CreateVcdiff(source, target, patch, options);
    MemoryStream patch_in(patch.Bytes());
    ApplyVcdiff(patch_in, source, out, false);
    if (out.Bytes() != wanted) std::abort();
  }
  if (wanted.size() >= Source().size()) {
    MemoryStream source(Source()), target(wanted), patch, out, back;
    PpfCreateOptions options;
    options.undo = true;
    CreatePpf(source, target, patch, options);
    MemoryStream patch_in(patch.Bytes());
    PpfApplyOptions apply;
    apply.force = true;
    ApplyPpf(patch_in, source, out, apply);
    if (out.Bytes() != wanted) std::abort();
    apply.undo = true;
    MemoryStream patched(out.Bytes());
    ApplyPpf(patch_in, patched, back, apply);
    const std::vector<uint8_t> head(back.Data(), back.Data() + Source().size());
    if (head != Source()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace binrepack;
  if (size > 0 && data[0] == 0xFF) {
    if (size <= (1 << 17)) RoundTrip(data + 1, size - 1);
    return 0;
  }
  for (bool force : {false, true}) {
    try {
      MemoryView patch(data, static_cast<int64_t>(size));
      MemoryStream source(Source()), out;
      if (LooksLikeVcdiff(data, size)) {
        ReadVcdiffInfo(patch);
        ApplyVcdiff(patch, source, out, force);
      } else if (LooksLikePpf(data, size)) {
        ReadPpfInfo(patch);
        PpfApplyOptions options;
        options.force = force;
        ApplyPpf(patch, source, out, options);
        options.undo = true;
        MemoryStream undone;
        ApplyPpf(patch, out, undone, options);
      }
    } catch (const PatchError&) {
    }
  }
  return 0;
}
