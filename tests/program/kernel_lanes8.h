// The generic kernel over eight emulated lanes (kernel_lanes8.cpp).
#pragma once

struct OrvaneKernel;
const OrvaneKernel* emulatedEightLaneKernel();
