// The series' loops (series_kernel.inl) with plain C++ primitives at every tier's vector width
// and sub-row count, and the list of every form of the sweeps (kernel_forms.hpp).
#include "ballsum/tests/kernel_forms.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace ballsum::kernel {

#if defined(HAVE_SIMDE_FORMS)
// The units of the tiers past the portable one built through SIMDe (cmake/simde.cmake).
#define BALLSUM_SIMDE_DECLARATIONS(id, name, features, width, emulated) \
  void sweep_##id##_through_simde(const sweep_range& r);                \
  void exact_##id##_through_simde(const exact_range& r);
COMMON_SIMD_SIMDE_TIERS(BALLSUM_SIMDE_DECLARATIONS)
#undef BALLSUM_SIMDE_DECLARATIONS
#endif

namespace {

template <int bytes>
struct plain_vectors {
  typedef std::uint64_t u64 __attribute__((vector_size(bytes)));
};
using u64x2 = plain_vectors<16>::u64;
using u64x4 = plain_vectors<32>::u64;
using u64x8 = plain_vectors<64>::u64;

// The primitives as their definitions state them, lane by lane.
template <class V>
V plain_mul_low(V a, V b) {
  return (a & 0xffff'ffff) * (b & 0xffff'ffff);
}
u64x2 mul_low(u64x2 a, u64x2 b) {
  return plain_mul_low(a, b);
}
u64x4 mul_low(u64x4 a, u64x4 b) {
  return plain_mul_low(a, b);
}
u64x8 mul_low(u64x8 a, u64x8 b) {
  return plain_mul_low(a, b);
}

template <class V>
V plain_widened(const std::uint32_t* p) {
  V v{};
  for (std::size_t i = 0; i < sizeof(V) / 8; ++i)
    v[i] = p[i];
  return v;
}

constexpr std::size_t register_bytes = 0;  // none to hold a load in: see in_register

// One namespace a width (widened is the unit's one way to load), each as a tier's unit has
// it: 16 bytes as the x86-64 baseline (no unsigned 32-bit minimum) and as AArch64, 32 bytes as
// AVX2, 64 bytes as AVX-512.
namespace plain_16 {
constexpr bool unsigned_min = false;
u64x2 widened(const std::uint32_t* p) {
  return plain_widened<u64x2>(p);
}
#include "ballsum/series/kernel.inl"
}  // namespace plain_16

namespace plain_16_with_min {
constexpr bool unsigned_min = true;
u64x2 widened(const std::uint32_t* p) {
  return plain_widened<u64x2>(p);
}
#include "ballsum/series/kernel.inl"
}  // namespace plain_16_with_min

namespace plain_32 {
constexpr bool unsigned_min = true;
u64x4 widened(const std::uint32_t* p) {
  return plain_widened<u64x4>(p);
}
#include "ballsum/series/kernel.inl"
}  // namespace plain_32

namespace plain_64 {
constexpr bool unsigned_min = true;
u64x8 widened(const std::uint32_t* p) {
  return plain_widened<u64x8>(p);
}
#include "ballsum/series/kernel.inl"
}  // namespace plain_64

// The sub-row counts of the tiers' units (series_kernel*.cpp).
void sweep_plain_16(const sweep_range& r) {
  plain_16::sweep_rows<16, 4>(r);
}
void exact_plain_16(const exact_range& r) {
  plain_16::exact_rows<16, 4>(r);
}
void sweep_plain_16_with_min(const sweep_range& r) {
  plain_16_with_min::sweep_rows<16, 4>(r);
}
void exact_plain_16_with_min(const exact_range& r) {
  plain_16_with_min::exact_rows<16, 4>(r);
}
void sweep_plain_32(const sweep_range& r) {
  plain_32::sweep_rows<32, 4>(r);
}
void exact_plain_32(const exact_range& r) {
  plain_32::exact_rows<32, 4>(r);
}
void sweep_plain_64(const sweep_range& r) {
  plain_64::sweep_rows<64, 8>(r);
}
void exact_plain_64(const exact_range& r) {
  plain_64::exact_rows<64, 8>(r);
}

}  // namespace
}  // namespace ballsum::kernel

namespace ballsum::tests {
namespace {

// "AVX-512" through SIMDe: "AVX512_through_SIMDe".
std::string simde_form_name(std::string_view tier_name) {
  std::string name;
  for (const char c : tier_name) {
    if (c != '-') name += c;
  }
  return name + "_through_SIMDe";
}

[[maybe_unused]] const char* const no_simde =
    "SIMDe (libsimde-dev) was not found when the build was configured";

}  // namespace

const std::vector<kernel_form>& kernel_forms() {
  static const std::vector<kernel_form> forms = [] {
    std::vector<kernel_form> list;
    for (const common::simd::tier t : common::simd::built_tiers()) {
      std::string name;
      for (const char c : common::simd::name(t)) {
        if (c != '-') name += c;
      }
      list.push_back({name + "_native", kernel::sweep_for(t), kernel::exact_for(t), t, ""});
    }
    list.push_back({"plain_16_bytes", kernel::sweep_plain_16, kernel::exact_plain_16, {}, ""});
    list.push_back({"plain_16_bytes_with_unsigned_min",
                    kernel::sweep_plain_16_with_min,
                    kernel::exact_plain_16_with_min,
                    {},
                    ""});
    list.push_back({"plain_32_bytes", kernel::sweep_plain_32, kernel::exact_plain_32, {}, ""});
    list.push_back({"plain_64_bytes", kernel::sweep_plain_64, kernel::exact_plain_64, {}, ""});
    // Every tier past the portable one, through SIMDe.
#if defined(HAVE_SIMDE_FORMS)
#define BALLSUM_SIMDE_FORM(id, name, features, width, emulated) \
  list.push_back({simde_form_name(name),                        \
                  kernel::sweep_##id##_through_simde,           \
                  kernel::exact_##id##_through_simde,           \
                  {},                                           \
                  ""});
#else
#define BALLSUM_SIMDE_FORM(id, name, features, width, emulated) \
  list.push_back({simde_form_name(name), nullptr, nullptr, {}, no_simde});
#endif
    COMMON_SIMD_SIMDE_TIERS(BALLSUM_SIMDE_FORM)
#undef BALLSUM_SIMDE_FORM
    return list;
  }();
  return forms;
}

}  // namespace ballsum::tests
