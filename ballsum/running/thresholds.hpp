#pragma once

// The sizes from which a long way to the lattice-ball sum shares its work among threads, and
// from which it reports its progress.

#include <cstdint>

namespace ballsum {

// From this k*k on, a series or a closed form shares its work among the CPUs the process may
// use.
inline constexpr std::uint64_t threaded_from = std::uint64_t{1} << 18;
// From this k*k on, a series reports its progress (k = 2000: 0.4 s of work on one CPU of a
// 2-core AMD EPYC (Zen 5), 0.6 s on one of a 15-CPU EPYC 9004 (Zen 4)).
inline constexpr std::uint64_t progress_from = 4'000'000;
// From this k*k on (k = 16384: about two seconds of work on one CPU for the slowest b), a closed
// form reports its progress.
inline constexpr std::uint64_t closed_form_progress_from = std::uint64_t{1} << 28;

}  // namespace ballsum
