#pragma once

// Every form of the series' sweeps that the tests can run: each tier's own (where the
// processor has the tier), each tier's loops with plain C++ primitives at the tier's vector
// width (on any processor), and the AVX2 and AVX-512 units built against SIMDe's portable
// intrinsics (on any processor, where SIMDe was found at configure time).

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ballsum/series/kernel.hpp"
#include "common/simd.hpp"

namespace ballsum::tests {

struct kernel_form {
  std::string name;  // as the tests' names show it, e.g. "AVX512_through_SIMDe"
  kernel::sweep_function sweep;
  kernel::exact_function exact;
  std::optional<common::simd::tier> native;  // the tier the processor must have to run it
  std::string missing;                       // why it cannot run in this build at all, if it cannot
};

const std::vector<kernel_form>& kernel_forms();

// Shown by name in test output.
inline void PrintTo(const kernel_form& form, std::ostream* out) {
  *out << form.name;
}

}  // namespace ballsum::tests
