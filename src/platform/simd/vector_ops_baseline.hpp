#pragma once

#include "platform/simd/vector_ops.hpp"

namespace brevane::platform {

// Any x86-64: SSE2 alone, too little for the kernels; the element-wise
// loops the compiler vectorizes still run.
template <>
struct VectorOps<InstructionSet::kBaseline> {
  static constexpr bool kKernels = false;
};

}  // namespace brevane::platform
