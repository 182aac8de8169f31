#pragma once
// Model outputs that hold NaN or infinities (an fp16 model overflowing, a broken export) must
// not reach the PLY file: such Gaussians are dropped between the stages.
#include <cstddef>

#include "pipeline/records.h"

namespace quorvel {

// Removes every Gaussian with a non-finite value, keeping the order of the others; returns the
// number removed.
std::size_t DropNonFiniteGaussians(GaussianSet& set);

// DropNonFiniteGaussians, with a trace line when any were dropped. Throws ConversionFailure
// "The model produced no usable Gaussians" when none is left (also for an empty output).
void KeepUsableGaussians(GaussianSet& set);

}  // namespace quorvel
